/*
 * Checks a calibration run from its arguments to the files it leaves behind. The small rules come
 * first (argument reading, picture listing, error rounding), then whole runs of RunCalibration on
 * rendered or real chessboard pictures. Each run works in its own WorkDir, because the code under
 * test uses relative paths such as ./Cal_Images and ./Calibration. Recorder supplies the hooks,
 * collects what the run reports and can cancel it. SyntheticViews holds one rendered set that the
 * tests share and must leave unchanged.
 */
#include "calibration/calibration_run.h"

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/calibration_file.h"
#include "calibration/previous_calibration.h"
#include "calibration/picture_capture.h"
#include "chessboard_scene.h"
#include "work_dir.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::ChessboardViews;
using testing::SceneCamera;
using testing::WorkDir;
using testing::WritePictures;

// Tests that read this folder fail with a message when the pictures are absent; they do not skip.
const std::string kDataDir = "/usr/share/doc/opencv-doc/examples/data/";

// ---------------------------------------------------------------------------------------------
// Settings from the command line

struct SettingsCase {
  // The whole command line with the program name at index 0, so "argument 3" in an error is
  // args[3].
  std::vector<std::string> args;
  // True when fewer than five entries follow the program name. That is no error: the error text
  // stays empty and the expected settings are the defaults, even for the entries that were given.
  bool notEnough;
  std::string errorMentions;  // empty: valid
  // Compared only when errorMentions is empty; the refused rows leave it at its defaults.
  CalibrationSettings expected;
};

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// A refused entry needs only its argument number in the error text, so the wording can change
// without touching the table.
TEST_P(SettingsTest, ReadsOverridesOrExplains) {
  const SettingsCase& c = GetParam();
  SettingsReading r = ReadCalibrationSettings(c.args);
  EXPECT_EQ(r.notEnoughInputs, c.notEnough);
  if (c.errorMentions.empty()) {
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.settings.workingFolder, c.expected.workingFolder);
    EXPECT_EQ(r.settings.imageType, c.expected.imageType);
    EXPECT_EQ(r.settings.nRows, c.expected.nRows);
    EXPECT_EQ(r.settings.nCols, c.expected.nCols);
    EXPECT_EQ(r.settings.dimension, c.expected.dimension);
  } else {
    EXPECT_NE(r.error.find(c.errorMentions), std::string::npos) << r.error;
  }
}

CalibrationSettings Settings(std::string folder, std::string type, int rows, int cols, double d) {
  return CalibrationSettings{std::move(folder), std::move(type), rows, cols, d};
}

// Each refused row has a single bad entry among good ones, so the argument number in the error
// shows which check fired. The accepted rows show how lenient the reading is: " 8 " gives 8, "+4"
// gives 4, "1e2" gives 100, and a sixth entry is ignored. "7.0" is refused, as the rows must be
// written as a whole number.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTest,
    ::testing::Values(
        SettingsCase{{"cvpos"}, true, "", CalibrationSettings{}},
        SettingsCase{{"cvpos", "pics", "png", "7", "5"}, true, "", CalibrationSettings{}},
        // Help switches are answered at program start; here they are ordinary entries.
        SettingsCase{{"cvpos", "-h"}, true, "", CalibrationSettings{}},
        SettingsCase{{"cvpos", "pics", "png", "7", "5", "2.5"},
                     false,
                     "",
                     Settings("pics", "png", 7, 5, 2.5)},
        SettingsCase{{"cvpos", "a", "b", " 8 ", "+4", "1e2", "extra"},
                     false,
                     "",
                     Settings("a", "b", 8, 4, 100)},
        SettingsCase{{"cvpos", "a", "b", "x", "5", "1"}, false, "argument 3", {}},
        SettingsCase{{"cvpos", "a", "b", "7.0", "5", "1"}, false, "argument 3", {}},
        SettingsCase{{"cvpos", "a", "b", "2", "5", "1"}, false, "argument 3", {}},
        SettingsCase{{"cvpos", "a", "b", "7", "5.5", "1"}, false, "argument 4", {}},
        SettingsCase{{"cvpos", "a", "b", "7", "99999999", "1"}, false, "argument 4", {}},
        SettingsCase{{"cvpos", "a", "b", "7", "5", "abc"}, false, "argument 5", {}},
        SettingsCase{{"cvpos", "a", "b", "7", "5", "0.5"}, false, "argument 5", {}},
        SettingsCase{{"cvpos", "a", "b", "7", "5", "1001"}, false, "argument 5", {}},
        SettingsCase{{"cvpos", "a", "b", "7", "5", "nan"}, false, "argument 5", {}}));

// Entry five serves as the iteration limit of the corner refinement: 2.5 gives 2 iterations, while
// the epsilon stays at 0.001. Without settings the limit is 33.
TEST(CalibrationSettingsTest, RefinementFollowsEntryFiveAndObjectPointsThePattern) {
  cv::TermCriteria c = RefinementCriteria();
  EXPECT_EQ(c.type, cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER);
  EXPECT_EQ(c.maxCount, 33);
  EXPECT_EQ(c.epsilon, 0.001);

  CalibrationSettings s = ReadCalibrationSettings({"p", "pics", "png", "7", "5", "2.5"}).settings;
  EXPECT_EQ(RefinementCriteria(s).maxCount, 2);
  EXPECT_EQ(RefinementCriteria(s).epsilon, 0.001);
  // cv::Size takes the width first, so 7 rows and 5 columns become Size(5, 7). Swapping them would
  // search for a different board.
  EXPECT_EQ(PatternSize(s), cv::Size(5, 7));
  EXPECT_EQ(PicturePattern(s), "pics/*.png");
  // The points run along a row first, so index = row * columns + column. With 5 columns, index 34
  // is row 6, column 4, which is the point (4, 6, 0). The unit is one square, not millimetres.
  std::vector<cv::Point3f> objp = MakeObjectPoints(s.nRows, s.nCols);
  ASSERT_EQ(objp.size(), 35u);
  EXPECT_EQ(objp[4], cv::Point3f(4, 0, 0));
  EXPECT_EQ(objp[5], cv::Point3f(0, 1, 0));
  EXPECT_EQ(objp[34], cv::Point3f(4, 6, 0));

  std::vector<cv::Point3f> def = MakeObjectPoints(9, 6);
  ASSERT_EQ(def.size(), 54u);
  EXPECT_EQ(def[1], cv::Point3f(1, 0, 0));
  EXPECT_EQ(def[6], cv::Point3f(0, 1, 0));
  EXPECT_EQ(def[53], cv::Point3f(5, 8, 0));
}

// ---------------------------------------------------------------------------------------------
// Listing and the error texts

TEST(PictureListingTest, MatchesTheEndingLikeAShellWildcard) {
  WorkDir wd;
  // Only the first two names match. The others each fail one rule: the case of the ending, a
  // leading dot, text after the ending, another ending, and no dot before "jpg".
  for (const char* name :
       {"a.jpg", "57.0.jpg", "b.JPG", ".hidden.jpg", "c.jpg.txt", "d.png", "ejpg"}) {
    WorkDir::WriteText(std::string("Cal_Images/") + name, "x");
  }
  // A folder whose name matches the pattern must not be listed as a picture.
  fs::create_directory("Cal_Images/sub.jpg");
  PictureListing l = ListPictureFiles("./Cal_Images", "jpg");
  EXPECT_EQ(l.error, "");
  // Compared as sets, because the listing keeps whatever order the file system gives.
  EXPECT_EQ(std::set<std::string>(l.files.begin(), l.files.end()),
            (std::set<std::string>{"./Cal_Images/a.jpg", "./Cal_Images/57.0.jpg"}));

  PictureListing missing = ListPictureFiles("./nowhere", "jpg");
  EXPECT_TRUE(missing.files.empty());
  EXPECT_NE(missing.error, "");
}

struct ErrorTextCase {
  double mean;
  std::string shown;
  std::string status;
};

class ErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

// The limit of 0.1 is strict and applies to the rounded value. 0.09996 rounds to 0.1 and is "Not
// OK", while 0.09994 rounds to 0.0999 and is " OK ". So the status cannot contradict the number on
// the screen.
TEST_P(ErrorTextTest, RoundsToFourDecimalsThenShowsTheShortestForm) {
  const ErrorTextCase& c = GetParam();
  double printError = RoundToFourDecimals(c.mean);
  // A whole number keeps one decimal: 2 is shown as "2.0" and 0.00004, rounded to zero, as "0.0".
  EXPECT_EQ(ShortestDecimal(printError), c.shown) << c.mean;
  EXPECT_EQ(ErrorStatusValue(printError), c.status) << c.mean;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTextTest,
    ::testing::Values(ErrorTextCase{0.02344, "0.0234", " OK "}, ErrorTextCase{0.1, "0.1", "Not OK"},
                      ErrorTextCase{0.09996, "0.1", "Not OK"},
                      ErrorTextCase{0.09994, "0.0999", " OK "}, ErrorTextCase{1.5, "1.5", "Not OK"},
                      ErrorTextCase{0.0, "0.0", " OK "}, ErrorTextCase{0.00004, "0.0", " OK "},
                      ErrorTextCase{0.00012, "0.0001", " OK "}, ErrorTextCase{2.0, "2.0", "Not OK"},
                      // exact binary halves go to the even digit
                      ErrorTextCase{0.03125, "0.0312", " OK "},
                      ErrorTextCase{0.09375, "0.0938", " OK "}));

// Qt sets the user's locale at start; a comma locale must change none of these texts.
TEST(CalibrationNumbersTest, IgnoreACommaLocale) {
  // Copied into a string at once, since a later setlocale call may overwrite the text behind this
  // pointer.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string restore = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "de_DE.utf8")) GTEST_SKIP() << "no de_DE.utf8 locale";
  EXPECT_EQ(ShortestDecimal(RoundToFourDecimals(0.02344)), "0.0234");
  EXPECT_EQ(RoundToFourDecimals(0.09996), 0.1);
  EXPECT_EQ(PictureFileName(57.0), "57.0.jpg");
  EXPECT_EQ(ReadCalibrationSettings({"p", "a", "b", "7", "5", "2.5"}).settings.dimension, 2.5);
  // The locale belongs to the whole process, so leaving it set would reach the tests that run
  // after this one.
  std::setlocale(LC_ALL, restore.c_str());
}

// ---------------------------------------------------------------------------------------------
// Runs

// Rendering is the slow part; every test takes its pictures from one set.
const std::vector<cv::Mat>& SyntheticViews() {
  // Rendered at the first call and kept until the program ends. Copies of a cv::Mat share their
  // pixels, so drawing into one of these views, even through a copied vector, would change the
  // input of later tests.
  static const std::vector<cv::Mat> views = ChessboardViews(SceneCamera{}, 25);
  return views;
}

// Stands in for the window during a run: it keeps the printed lines and progress reports, counts
// the pictures shown, and answers the cancel question.
struct Recorder {
  std::vector<std::string> lines;
  int shown = 0;
  std::vector<CalibrationProgress> progress;
  // Answer "cancelled" once this many progress reports have come (-1: never).
  int cancelAfter = -1;
  // The hooks capture this object by pointer, so the Recorder must stay alive and in place for as
  // long as the run may call them.
  CalibrationHooks Hooks() {
    CalibrationHooks h;
    h.print = [this](const std::string& l) { lines.push_back(l); };
    h.showFound = [this](const cv::Mat& m) {
      EXPECT_FALSE(m.empty());
      ++shown;
    };
    h.progress = [this](const CalibrationProgress& p) { progress.push_back(p); };
    // The answer depends on how many reports have arrived, not on time, so a cancel lands at the
    // same step in every run. With cancelAfter = 10 it turns true once the tenth report is stored.
    h.cancelled = [this] {
      return cancelAfter >= 0 && static_cast<int>(progress.size()) >= cancelAfter;
    };
    return h;
  }
  // Counts lines that contain the text, not occurrences, so a line naming it twice counts once.
  long Count(const std::string& part) const {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

// Files with the right ending but no picture data: they count in the listing and then fail to
// decode, which tests the file count without rendering anything.
void WriteJunk(const std::string& folder, int count, const std::string& ending) {
  for (int i = 0; i < count; ++i) {
    WorkDir::WriteText(folder + "/" + std::to_string(i) + ".0." + ending, "not a picture");
  }
}

// Looks at the result picture and the usual calibration pair only, not at the "-notok" files.
bool NothingWritten() {
  return !fs::exists(kResultPicture) && !fs::exists(kCameraMatrixFile) &&
         !fs::exists(kDistortionFile);
}

// Two limits apply in turn: at least 9 listed files for the run to start, then 25 found boards to
// calibrate. Eight files stop at the first limit; nine pass it and stop at the second, since none
// of them holds a board.
TEST(CalibrationRunTest, FewerThanNineFilesStopWithAMessageNineGoOn) {
  struct Case {
    int files;
    std::string message;
  };
  for (const Case& c :
       {Case{8,
             "Cannot calibrate: 8 files in ./Cal_Images match ./Cal_Images/*.jpg: 25 or more "
             "pictures with a board are needed (no run starts below 9 files)"},
        Case{9, kNeedMorePictures}}) {
    SCOPED_TRACE(c.files);
    WorkDir wd;
    WriteJunk("Cal_Images", c.files, "jpg");
    Recorder rec;
    CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
    EXPECT_EQ(out.message, c.message);
    EXPECT_FALSE(out.errorText);
    EXPECT_FALSE(out.statusText);
    // With only the program name the defaults are used, and the run says so once.
    EXPECT_EQ(rec.Count("Not enough inputs"), 1);
    // Below nine nothing is read; from nine on each unreadable file is named once.
    EXPECT_EQ(rec.Count("skipped"), c.files >= 9 ? c.files : 0);
    EXPECT_TRUE(NothingWritten());
  }
}

TEST(CalibrationRunTest, MissingFolderAndBadArgumentsAreExplained) {
  // Without the default folders, so ./Cal_Images does not exist here. The message must tell this
  // apart from a folder that is merely empty.
  WorkDir wd(false);
  Recorder rec;
  CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
  ASSERT_TRUE(out.message);
  EXPECT_NE(out.message->find("0 files in ./Cal_Images (the folder cannot be read"),
            std::string::npos)
      << *out.message;

  Recorder bad;
  fs::create_directory("pics");
  // Nine files are enough to start a run, so only the bad argument can be what stops it.
  WriteJunk("pics", 9, "png");
  out = RunCalibration({"cvpos", "pics", "png", "seven", "5", "1"}, bad.Hooks());
  ASSERT_TRUE(out.message);
  EXPECT_NE(out.message->find("argument 3"), std::string::npos);
  EXPECT_TRUE(out.files.empty());  // stopped before listing
  EXPECT_EQ(bad.Count("Not enough inputs"), 0);
  EXPECT_EQ(bad.Count("argument 3"), 1);
}

// The first picture read by content although its name says JPEG, as "Take Picture" saves them.
TEST(CalibrationRunTest, PngDataUnderAJpgNameIsFoundByItsEnding) {
  WorkDir wd;
  // WritePictures returns the paths it wrote, in the order of the pictures given.
  std::string path = WritePictures({SyntheticViews()[0]}, "Cal_Images", "", "jpg")[0];
  // The eight bytes every PNG file starts with. They prove that the data is not JPEG, whatever the
  // name says.
  EXPECT_EQ(WorkDir::ReadText(path).substr(0, 8), "\x89PNG\r\n\x1a\n");
  PictureResult r = ProcessPicture(path, cv::Size(6, 9), RefinementCriteria());
  EXPECT_EQ(r.kind, PictureKind::Found);
  // 6 x 9 inner corners make 54.
  EXPECT_EQ(r.corners.size(), 54u);
  EXPECT_EQ(r.size, cv::Size(640, 480));
}

// Runs the same steps on both sides of the limit. 24 boards are searched and shown like 25, but
// end with a message and no files.
TEST(CalibrationRunTest, TwentyFourFoundViewsAreNotEnoughTwentyFiveCalibrate) {
  for (int found : {24, 25}) {
    SCOPED_TRACE(found);
    WorkDir wd;
    std::vector<cv::Mat> views(SyntheticViews().begin(), SyntheticViews().begin() + found);
    WritePictures(views, "Cal_Images", "view", "jpg");
    Recorder rec;
    CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
    EXPECT_EQ(out.nPatternFound, found);
    EXPECT_EQ(rec.shown, found);
    // Every picture is counted as searched, then the calibration step follows.
    ASSERT_GE(rec.progress.size(), static_cast<size_t>(found) + 1);
    // The first report is "0 of n", so the report at index n is the one after the last picture.
    // For 25 pictures that is index 25, and index 26 is the calibration step.
    EXPECT_EQ(ProgressText(rec.progress[found]),
              "Pictures searched: " + std::to_string(found) + " of " + std::to_string(found));
    if (found < 25) {
      EXPECT_EQ(out.message, kNeedMorePictures);
      EXPECT_FALSE(out.errorText);
      EXPECT_FALSE(out.statusText);
      EXPECT_TRUE(NothingWritten());
      continue;
    }
    EXPECT_TRUE(out.written);
    // A successful run also sets the message, so a message alone does not mean failure; `written`
    // tells the two apart.
    EXPECT_EQ(out.message, kEnoughPictures);
    // Every pattern found: the sample is the second file of the listing.
    EXPECT_EQ(out.imgNotGood, out.files[1]);
    EXPECT_EQ(out.imageSize, cv::Size(640, 480));

    // Rendered without distortion by a known camera: the intrinsics come back within 1 %.
    SceneCamera cam;
    // The camera matrix holds fx at (0,0), fy at (1,1), cx at (0,2) and cy at (1,2), stored as
    // doubles.
    const cv::Mat& m = out.calibration.mtx;
    EXPECT_NEAR(m.at<double>(0, 0), cam.fx, 0.01 * cam.fx);
    EXPECT_NEAR(m.at<double>(1, 1), cam.fy, 0.01 * cam.fy);
    EXPECT_NEAR(m.at<double>(0, 2), cam.cx, 0.01 * cam.cx);
    EXPECT_NEAR(m.at<double>(1, 2), cam.cy, 0.01 * cam.cy);

    // Sharp rendered corners reproject far below the limit.
    EXPECT_LT(out.Print_Error, 0.1);
    EXPECT_EQ(out.errorText, "Total error:\n" + ShortestDecimal(out.Print_Error));
    EXPECT_EQ(out.statusText, "Error Status:\n OK ");

    // Each view's error, named by its picture: together they make the overall RMS error.
    ASSERT_EQ(out.viewFiles.size(), static_cast<size_t>(found));
    ASSERT_EQ(out.viewErrors.size(), static_cast<size_t>(found));
    EXPECT_EQ(std::set<std::string>(out.viewFiles.begin(), out.viewFiles.end()),
              std::set<std::string>(out.files.begin(), out.files.end()));
    double squares = 0;
    for (double e : out.viewErrors) {
      EXPECT_GT(e, 0.0);
      squares += e * e;
    }
    // The overall error is the root of the mean of the squared view errors, not their plain mean.
    // Two views at 0.3 and 0.4 would give sqrt(0.25 / 2) = 0.354.
    EXPECT_NEAR(out.rmsError, std::sqrt(squares / found), 1e-9);
    EXPECT_FALSE(out.previousKept);  // there was no pair to keep

    // The result picture: the sample undistorted and cropped to its valid region.
    cv::Mat result = cv::imread(kResultPicture, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(result.empty());
    cv::Mat sample = cv::imread(out.imgNotGood);
    cv::Rect roi;
    // Repeats the crop independently. With alpha 1 every source pixel is kept, and roi receives
    // the rectangle that holds valid pixels only; the written picture must have exactly that size.
    cv::getOptimalNewCameraMatrix(m, out.calibration.dist, sample.size(), 1, sample.size(), &roi);
    EXPECT_EQ(result.size(), roi.size());
    // Skips the first byte, which is not text, and reads the letters after it.
    EXPECT_EQ(WorkDir::ReadText(kResultPicture).substr(1, 3), "PNG");
  }
}

// The second half of the sample-picture rule needs pictures without a board; their order in
// the folder listing is whatever the file system gives.
TEST(CalibrationRunTest, SampleIsTheLastListedMiss) {
  WorkDir wd;
  WritePictures(SyntheticViews(), "Cal_Images", "view", "jpg");
  cv::Mat blank(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  WritePictures({blank, blank}, "Cal_Images", "blank", "jpg");
  WorkDir::WriteText("Cal_Images/broken.jpg", "not a picture");
  // A header that claims 20000 x 20000 pixels: skipped without being decoded.
  WorkDir::WriteText(
      "Cal_Images/huge.jpg",
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02", 26) +
          std::string(100, '\0'));
  Recorder rec;
  CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
  // 25 views, two blanks, the broken file and the huge one make 29. Skipped files stay in the list
  // although they add no view.
  ASSERT_EQ(out.files.size(), 29u);
  EXPECT_EQ(out.nPatternFound, 25);
  EXPECT_EQ(rec.Count("skipped ./Cal_Images/broken.jpg"), 1);
  EXPECT_EQ(rec.Count("Calibration: skipped ./Cal_Images/huge.jpg: the picture is 20000x20000 "
                      "pixels, over the bound of 8192 on a side or 40 megapixels"),
            1);
  std::string lastMiss;
  // Each match overwrites the one before, so the last blank in listing order remains. The broken
  // and huge files are left out because a picture that was not decoded cannot serve as the sample.
  for (const std::string& f : out.files) {
    if (f.find("blank") != std::string::npos) lastMiss = f;
  }
  EXPECT_EQ(out.imgNotGood, lastMiss);
  EXPECT_EQ(out.statusText, "Error Status:\n OK ");
}

// A picture of the wrong size would calibrate a camera that does not exist; whichever comes
// first in the listing, the odd ones are named and left out.
TEST(CalibrationRunTest, PicturesOfAnotherSizeAreNamedAndLeftOut) {
  WorkDir wd;
  std::vector<cv::Mat> views = SyntheticViews();
  // The 26th view is added so that the pictures of the usual size still pass the limit of 25 by
  // themselves.
  views.push_back(ChessboardViews(SceneCamera{}, 26).back());
  WritePictures(views, "Cal_Images", "view", "jpg");
  SceneCamera big;
  // Twice the picture size with twice the focal lengths and centre is the same camera at double
  // resolution. Its boards are found just as well, so only the size can be the reason for leaving
  // them out.
  big.fx *= 2, big.fy *= 2, big.cx *= 2, big.cy *= 2;
  big.size = cv::Size(1280, 960);
  std::vector<std::string> odd = WritePictures(ChessboardViews(big, 5), "Cal_Images", "big", "jpg");
  Recorder rec;
  CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
  EXPECT_EQ(out.files.size(), 31u);
  // 26 of the 31 files count. The five large boards do not add to the number of patterns found.
  EXPECT_EQ(out.nPatternFound, 26);
  EXPECT_EQ(out.imageSize, cv::Size(640, 480));
  std::vector<std::string> skipped = out.sizeSkipped;
  std::sort(skipped.begin(), skipped.end());
  // The run's paths start with the folder as it was configured, "./Cal_Images", so the prefix is
  // added before comparing.
  for (std::string& p : odd) p = "./" + p;
  std::sort(odd.begin(), odd.end());
  EXPECT_EQ(skipped, odd);
  for (const std::string& p : odd) {
    EXPECT_EQ(rec.Count("Calibration: skipped " + p + ": its size 1280x960 is not the 640x480"), 1);
  }
  EXPECT_EQ(out.statusText, "Error Status:\n OK ");
  // If the large pictures had been mixed in, fx would be pulled towards their doubled value.
  EXPECT_NEAR(out.calibration.mtx.at<double>(0, 0), SceneCamera{}.fx, 0.01 * SceneCamera{}.fx);
}

// The quick check keeps a picture without a board from costing the full search (seconds for
// dark noise; see bench/calibration_steps), and changes nothing for the pictures with one.
TEST(CalibrationRunTest, ADarkNoisePictureIsAMissAndChangesNoResult) {
  cv::Mat noise(480, 640, CV_8UC3);
  // The fixed seed gives the same noise every time: a mean grey level of 20 with a deviation of
  // 10.
  cv::RNG(3).fill(noise, cv::RNG::NORMAL, 20, 10);
  // The same 25 views are calibrated twice, once alone and once with the noise picture beside
  // them.
  CalibrationOutcome without, with;
  {
    WorkDir wd;
    WritePictures(SyntheticViews(), "Cal_Images", "view", "jpg");
    Recorder rec;
    without = RunCalibration({"cvpos"}, rec.Hooks());
  }
  WorkDir wd;
  WritePictures(SyntheticViews(), "Cal_Images", "view", "jpg");
  std::string noisePath = "./" + WritePictures({noise}, "Cal_Images", "noise", "jpg")[0];
  EXPECT_EQ(ProcessPicture(noisePath, cv::Size(6, 9), RefinementCriteria()).kind,
            PictureKind::NotFound);
  Recorder rec;
  with = RunCalibration({"cvpos"}, rec.Hooks());
  EXPECT_EQ(with.nPatternFound, 25);
  // The noise picture still has one effect: as the only miss it becomes the sample for the result
  // picture.
  EXPECT_EQ(with.imgNotGood, noisePath);
  EXPECT_TRUE(with.written);
  // Compared with zero tolerance, because a miss adds no points to the calibration and the numbers
  // must not move at all.
  EXPECT_EQ(cv::norm(with.calibration.mtx, without.calibration.mtx, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(with.calibration.dist, without.calibration.dist, cv::NORM_INF), 0.0);
  EXPECT_EQ(with.Print_Error, without.Print_Error);
}

// 26 pictures of one view reproject perfectly and say nothing about the lens: "Not OK", and
// the calibration that was there stays where the marker reads it.
TEST(CalibrationRunTest, OneViewManyTimesIsNotOkAndKeepsTheEarlierFiles) {
  // With an earlier pair the result goes to the "-notok" files; without one it takes the usual
  // names. Both ways it is written and reported as "Not OK".
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier);
    WorkDir wd;
    // 26 copies pass the limit of 25 found boards, so only the check for distinct views can
    // object.
    WritePictures(std::vector<cv::Mat>(26, SyntheticViews()[3]), "Cal_Images", "copy", "jpg");
    if (earlier) {
      // Plain text instead of a matrix, so any rewrite of the file would show in the comparison.
      WorkDir::WriteText(kCameraMatrixFile, "earlier matrix\n");
      WorkDir::WriteText(kDistortionFile, "earlier coefficients\n");
    }
    Recorder rec;
    CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
    EXPECT_EQ(out.nPatternFound, 26);
    EXPECT_EQ(out.distinctViews, 1);
    EXPECT_EQ(out.statusText, "Error Status:\nNot OK");
    ASSERT_TRUE(out.message);
    EXPECT_EQ(out.message->rfind("Not OK: the pictures show only 1 different view of the board", 0),
              0u)
        << *out.message;
    EXPECT_EQ(rec.Count(*out.message), 1);
    // `written` means that a result reached the disk, not that it replaced the calibration in use;
    // matrixPath and distortionPath tell where it went.
    EXPECT_TRUE(out.written);
    if (earlier) {
      EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), "earlier matrix\n");
      EXPECT_EQ(WorkDir::ReadText(kDistortionFile), "earlier coefficients\n");
      EXPECT_EQ(out.matrixPath, "./Calibration/cameraMatrix-notok.txt");
      EXPECT_EQ(out.distortionPath, "./Calibration/cameraDistortion-notok.txt");
      EXPECT_NE(out.message->find("The calibration files are kept; this result is in "
                                  "./Calibration/cameraMatrix-notok.txt and "
                                  "./Calibration/cameraDistortion-notok.txt"),
                std::string::npos);
    } else {
      // Nothing to keep: the usual files, so the operator has a calibration at all.
      EXPECT_EQ(out.matrixPath, kCameraMatrixFile);
      EXPECT_NE(out.message->find("This result is in " + kCameraMatrixFile), std::string::npos);
    }
    EXPECT_EQ(Read_calibration_file(out.matrixPath).size(), cv::Size(3, 3));
    // cv::Size is width by height, so this is one row of five coefficients.
    EXPECT_EQ(Read_calibration_file(out.distortionPath).size(), cv::Size(5, 1));
    // Only an " OK " run replaces a pair, so only one keeps the earlier pair aside.
    EXPECT_FALSE(std::filesystem::exists(kPreviousFolder));
    EXPECT_FALSE(out.previousKept);
  }
}

// Builds the calibration by hand, so that one uncertainty can be changed at a time without running
// OpenCV.
TEST(CalibrationRunTest, UncertainIntrinsicsAreNotOk) {
  CameraCalibration cal;
  cal.mtx = (cv::Mat_<double>(3, 3) << 600, 0, 320, 0, 600, 240, 0, 0, 1);
  // In OpenCV's order the first four deviations belong to fx, fy, cx and cy, so index 2 is cx. The
  // values 3 of 600 and 2 of 320 are well below 1 % and pass.
  cal.stdDevIntrinsics = (cv::Mat_<double>(1, 9) << 3, 3, 2, 2, 0, 0, 0, 0, 0);
  // Exactly kMinDistinctViews is enough; the limit itself counts as varied.
  EXPECT_TRUE(VarietyProblems(kMinDistinctViews, cal).empty());
  cal.stdDevIntrinsics.at<double>(0, 2) = 40;  // cx 320 +- 40
  std::vector<std::string> p = VarietyProblems(kMinDistinctViews, cal);
  ASSERT_EQ(p.size(), 1u);
  // 40 of 320 is 12.5 %. The text gives the value, its deviation and the share, so the operator
  // can see which number is in doubt.
  EXPECT_EQ(p[0], "cx 320.0 is uncertain by 40.0 (12.5 %): the views do not vary enough");
  // Comparisons with NaN are false, so a plain "greater than the limit" would let it pass. It has
  // to count as uncertain.
  cal.stdDevIntrinsics.at<double>(0, 2) = std::nan("");
  EXPECT_EQ(VarietyProblems(kMinDistinctViews, cal).size(), 1u);
  // An empty calibration must not be read as a matrix. Too few views give one problem, and the
  // empty matrices add none.
  EXPECT_EQ(VarietyProblems(2, CameraCalibration{}).size(), 1u);
}

TEST(CalibrationRunTest, TheIterationLimitOfArgumentFiveRefinesTheCorners) {
  std::string path = kDataDir + "left01.jpg";
  ASSERT_TRUE(fs::exists(path)) << "opencv-doc's sample pictures are missing";
  // The last entry, 1, allows a single refinement iteration, against 33 in the default criteria.
  CalibrationSettings one = ReadCalibrationSettings({"p", "a", "jpg", "9", "6", "1"}).settings;
  PictureResult few = ProcessPicture(path, cv::Size(6, 9), RefinementCriteria(one));
  PictureResult many = ProcessPicture(path, cv::Size(6, 9), RefinementCriteria());
  ASSERT_EQ(few.kind, PictureKind::Found);
  ASSERT_EQ(many.kind, PictureKind::Found);
  // The two results must differ by more than 0.001 pixel somewhere; equal corners would mean that
  // the argument never reaches the refinement.
  EXPECT_GT(cv::norm(few.corners, many.corners, cv::NORM_INF), 1e-3);
}

TEST(CalibrationRunTest, FilesNamedCalibresultCountButAreNeverProcessed) {
  {
    // Eight pictures and an old result: nine files, so the run goes on, but only eight are read.
    WorkDir wd;
    WriteJunk("Cal_Images", 8, "jpg");
    WritePictures({SyntheticViews()[0]}, "Cal_Images", "calibresult", "jpg");
    Recorder rec;
    CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
    EXPECT_EQ(out.files.size(), 9u);
    EXPECT_EQ(out.nPatternFound, 0);
    EXPECT_EQ(out.message, kNeedMorePictures);
    // The file named calibresult is passed over silently: it counts in the listing but is not
    // reported as skipped, although it holds a real board.
    EXPECT_EQ(rec.Count("skipped"), 8);
  }
  {
    // A folder part counts as well.
    WorkDir wd;
    fs::create_directory("calibresult_set");
    WritePictures(SyntheticViews(), "calibresult_set", "view", "png");
    Recorder rec;
    // Rows, columns and iterations match what the default run uses, so the folder name alone keeps
    // these 25 good boards from being found.
    CalibrationOutcome out =
        RunCalibration({"cvpos", "calibresult_set", "png", "9", "6", "33"}, rec.Hooks());
    EXPECT_EQ(out.files.size(), 25u);
    EXPECT_EQ(out.nPatternFound, 0);
    EXPECT_EQ(out.message, kNeedMorePictures);
    EXPECT_EQ(rec.shown, 0);
  }
}

TEST(CalibrationRunTest, FiveArgumentsChooseFolderEndingAndBoard) {
  WorkDir wd;
  fs::create_directory("pics");
  SceneCamera cam;
  // Boards with 7 x 5 inner corners, matching the rows and columns given on the command line
  // below.
  WritePictures(ChessboardViews(cam, 25, 7, 5), "pics", "board", "png");
  // Default-size boards in the default folder must not be used.
  WritePictures(std::vector<cv::Mat>(SyntheticViews().begin(), SyntheticViews().begin() + 9),
                "Cal_Images", "view", "jpg");
  Recorder rec;
  CalibrationOutcome out = RunCalibration({"cvpos", "pics", "png", "7", "5", "2.5"}, rec.Hooks());
  EXPECT_EQ(rec.Count("Not enough inputs"), 0);
  EXPECT_EQ(out.settings.dimension, 2.5);
  // Exactly the 25 files of pics; the nine in Cal_Images would show up here if both folders were
  // listed.
  EXPECT_EQ(out.files.size(), 25u);
  EXPECT_EQ(out.nPatternFound, 25);
  EXPECT_TRUE(out.written);
  EXPECT_NEAR(out.calibration.mtx.at<double>(0, 0), cam.fx, 0.01 * cam.fx);
}

// A real chessboard set shipped with OpenCV (9x6 inner corners, 13 pictures, left10 missing),
// each picture twice under another name to reach 26 views.
TEST(CalibrationRunTest, RealPictureSetGivesItsKnownIntrinsicsAndWritesBothFiles) {
  WorkDir wd;
  std::vector<std::string> originals;
  for (int n = 1; n <= 14; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "left%02d.jpg", n);
    // A number without a file is passed over here; the count of 13 below catches a set that is
    // incomplete or absent.
    if (!fs::exists(kDataDir + name)) continue;
    originals.push_back(kDataDir + name);
    // Two copies under different names give 26 files, enough for the limit of 25, while the 13
    // distinct views satisfy the variety check.
    fs::copy_file(kDataDir + name, std::string("Cal_Images/a_") + name);
    fs::copy_file(kDataDir + name, std::string("Cal_Images/b_") + name);
  }
  ASSERT_EQ(originals.size(), 13u) << "opencv-doc's sample pictures are missing";
  WorkDir::WriteText(kCameraMatrixFile, "old\n");

  Recorder rec;
  CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
  ASSERT_EQ(out.nPatternFound, 26);
  ASSERT_TRUE(out.written) << out.message.value_or("");

  // The same calibration computed here, straight from OpenCV.
  std::vector<std::vector<cv::Point3f>> objpoints;
  std::vector<std::vector<cv::Point2f>> imgpoints;
  std::vector<cv::Point3f> objp;
  // The same grid as MakeObjectPoints(9, 6), written out here so that the reference does not
  // depend on the code under test. k = 53 gives (5, 8).
  for (int k = 0; k < 54; ++k) objp.emplace_back(float(k % 6), float(k / 6), 0.f);
  // The views are added in a fixed order, while the run follows the folder listing. The solver's
  // sums may then differ in their last digits, which is why the comparison below allows a small
  // tolerance.
  for (int copy = 0; copy < 2; ++copy) {
    for (const std::string& path : originals) {
      cv::Mat gray = cv::imread(path, cv::IMREAD_GRAYSCALE);
      std::vector<cv::Point2f> corners;
      ASSERT_TRUE(cv::findChessboardCorners(gray, cv::Size(6, 9), corners));
      cv::cornerSubPix(
          gray, corners, cv::Size(11, 11), cv::Size(-1, -1),
          cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 33, 0.001));
      objpoints.push_back(objp);
      imgpoints.push_back(corners);
    }
  }
  cv::Mat K, D;
  std::vector<cv::Mat> rvecs, tvecs;
  cv::calibrateCamera(objpoints, imgpoints, cv::Size(640, 480), K, D, rvecs, tvecs);
  const cv::Mat& mtx = out.calibration.mtx;
  for (int i = 0; i < 9; ++i) {
    // The tolerance is 0.0006 pixel, about a millionth of the focal length.
    EXPECT_NEAR(mtx.at<double>(i / 3, i % 3), K.at<double>(i / 3, i % 3), 1e-6 * 600) << i;
  }
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(out.calibration.dist.at<double>(0, i), D.at<double>(i), 1e-6);

  // What this set is known for (OpenCV's own left_intrinsics.yml, fixed aspect ratio there):
  // focal length about 536 px, principal point about (342, 236); within 0.5 %.
  EXPECT_NEAR(mtx.at<double>(0, 0), 535.9, 0.005 * 535.9);
  EXPECT_NEAR(mtx.at<double>(1, 1), 535.9, 0.005 * 535.9);
  EXPECT_NEAR(mtx.at<double>(0, 2), 342.3, 0.005 * 342.3);
  EXPECT_NEAR(mtx.at<double>(1, 2), 235.6, 0.005 * 235.6);

  // Both files in their text form, reading back to exactly the run's numbers.
  std::string matrixText = WorkDir::ReadText(kCameraMatrixFile);
  // One line per matrix row, the last one ended as well.
  EXPECT_EQ(std::count(matrixText.begin(), matrixText.end(), '\n'), 3);
  EXPECT_NE(matrixText.find("\n0.000000000000000000e+00,0.000000000000000000e+00,"
                            "1.000000000000000000e+00\n"),
            std::string::npos);
  cv::Mat readMatrix = Read_calibration_file(kCameraMatrixFile);
  ASSERT_EQ(readMatrix.size(), cv::Size(3, 3));
  // A double needs 17 significant digits to survive as text. The files write 19, so zero
  // difference is a fair demand.
  EXPECT_EQ(cv::norm(readMatrix, mtx, cv::NORM_INF), 0.0);
  std::string distText = WorkDir::ReadText(kDistortionFile);
  EXPECT_EQ(std::count(distText.begin(), distText.end(), '\n'), 1);
  // Four commas separate five coefficients on the single line.
  EXPECT_EQ(std::count(distText.begin(), distText.end(), ','), 4);
  cv::Mat readDist = Read_calibration_file(kDistortionFile);
  ASSERT_EQ(readDist.size(), cv::Size(5, 1));
  EXPECT_EQ(cv::norm(readDist, out.calibration.dist, cv::NORM_INF), 0.0);

  // Real pictures: the error is real too, and its texts follow the rounded value.
  EXPECT_GT(out.Print_Error, 0.0);
  EXPECT_EQ(out.errorText, "Total error:\n" + ShortestDecimal(out.Print_Error));
  // The status is not fixed to " OK " here, since it depends on the error these real pictures
  // give.
  EXPECT_EQ(out.statusText, "Error Status:\n" + ErrorStatusValue(out.Print_Error));
  EXPECT_FALSE(cv::imread(kResultPicture).empty());
}

// A cancel between any two steps, the calibration step included, writes nothing at all.
TEST(CalibrationRunTest, CancelAtAnyStepWritesNothing) {
  // 25 pictures give 26 search reports, from "0 of 25" to "25 of 25", and the calibration step
  // gives the 27th. So these values cancel before the first picture, in the middle, after the last
  // picture, and once the calibration step has been announced.
  for (int after : {1, 10, 26, 27}) {
    SCOPED_TRACE(after);
    WorkDir wd;
    WritePictures(SyntheticViews(), "Cal_Images", "view", "jpg");
    WorkDir::WriteText(kCameraMatrixFile, "earlier matrix\n");
    Recorder rec;
    rec.cancelAfter = after;
    CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
    EXPECT_TRUE(out.cancelled);
    EXPECT_FALSE(out.written);
    // A cancelled run is no failure: the message stays unset and the printed line is the only
    // notice.
    EXPECT_FALSE(out.message);
    EXPECT_FALSE(out.errorText);
    EXPECT_EQ(rec.Count(kRunCancelled), 1);
    EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), "earlier matrix\n");
    EXPECT_FALSE(fs::exists(kDistortionFile));
    EXPECT_FALSE(fs::exists(kResultPicture));
    // Reports stop where the cancel was seen.
    EXPECT_EQ(static_cast<int>(rec.progress.size()), after);
  }
  // The last report is the calibration step.
  WorkDir wd;
  WritePictures(SyntheticViews(), "Cal_Images", "view", "jpg");
  Recorder rec;
  RunCalibration({"cvpos"}, rec.Hooks());
  ASSERT_EQ(rec.progress.size(), 27u);
  EXPECT_EQ(ProgressText(rec.progress.front()), "Pictures searched: 0 of 25");
  EXPECT_EQ(ProgressText(rec.progress.back()), "Calibrating with 25 views");
}

// Anything that keeps the calibration from being stored says so in the message line, shows no
// error or status, and never leaves a new camera matrix beside old coefficients, nor a result
// picture that the files do not match.
TEST(CalibrationRunTest, FailedWritesAreReportedAndLeaveTheOldFilesAlone) {
  struct Case {
    const char* name;
    // Called inside the prepared WorkDir, after the pictures and the earlier files are in place,
    // so it can remove or block them by relative path.
    std::function<void()> breakIt;
    std::string messageMentions;
  };
  const Case cases[] = {
      {"no Calibration folder", [] { fs::remove_all("Calibration"); },
       "./Calibration/cameraMatrix.txt: cannot be written"},
      {"result picture blocked",
       [] {
         // A folder takes the file's name, so writing a file there fails whatever rights the user
         // has.
         fs::remove(kResultPicture);
         fs::create_directory(kResultPicture);
       },
       "calibresult.png: cannot be written"},
      {"distortion file blocked", [] { fs::create_directory(kDistortionFile); },
       "./Calibration/cameraDistortion.txt: cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir wd;
    WritePictures(SyntheticViews(), "Cal_Images", "view", "jpg");
    WorkDir::WriteText(kCameraMatrixFile, "previous matrix\n");
    WorkDir::WriteText(kResultPicture, "previous picture");
    // Must come after the files are written, as it removes or replaces some of them.
    c.breakIt();
    Recorder rec;
    CalibrationOutcome out = RunCalibration({"cvpos"}, rec.Hooks());
    ASSERT_TRUE(out.message);
    // The message names the path that could not be written, which shows that the run stopped at
    // the intended place.
    EXPECT_NE(out.message->find(c.messageMentions), std::string::npos) << *out.message;
    EXPECT_EQ(out.message->rfind("Calibration not saved: ", 0), 0u);
    EXPECT_EQ(rec.Count(*out.message), 1);
    EXPECT_FALSE(out.written);
    EXPECT_FALSE(out.errorText);
    EXPECT_FALSE(out.statusText);
    // The earlier picture still goes with the earlier files.
    if (fs::is_regular_file(kResultPicture)) {
      EXPECT_EQ(WorkDir::ReadText(kResultPicture), "previous picture");
    }
    // The first case removes the whole folder, so there is no earlier matrix to compare in it.
    if (fs::exists("Calibration")) {
      EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), "previous matrix\n");
    }
  }
}

// UndistortSample returns the cropped picture together with its rectangle. The two must agree in
// size, also when both are empty.
TEST(CalibrationRunTest, UndistortionCropsToTheValidRegionWhichMayBeEmpty) {
  cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat mtx = (cv::Mat_<double>(3, 3) << 600, 0, 320, 0, 600, 240, 0, 0, 1);
  const cv::Rect whole(0, 0, 640, 480);
  // The coefficients are in OpenCV's order: k1, k2, p1, p2, k3. A negative k1 is barrel
  // distortion, which leaves borders without valid pixels, so the crop must be smaller than the
  // whole picture.
  cv::Mat barrel = (cv::Mat_<double>(1, 5) << -0.3, 0.1, 0, 0, 0);
  UndistortedSample u = UndistortSample(picture, mtx, barrel);
  EXPECT_FALSE(u.picture.empty());
  EXPECT_EQ(u.picture.size(), u.roi.size());
  EXPECT_LT(u.roi.area(), whole.area());
  // The intersection equals roi only if roi lies completely inside the picture, so cropping with
  // it cannot reach past the edge.
  EXPECT_EQ(whole & u.roi, u.roi);

  // Wild coefficients leave no valid pixel: nothing to write, and no crash.
  cv::Mat wild = (cv::Mat_<double>(1, 5) << 1, 0, 5, 0, 0);
  // An empty rectangle is a normal result here, so a caller has to test for an empty picture
  // before writing it.
  UndistortedSample none = UndistortSample(picture, mtx, wild);
  EXPECT_TRUE(none.roi.empty());
  EXPECT_TRUE(none.picture.empty());
}

}  // namespace
}  // namespace cvpos
