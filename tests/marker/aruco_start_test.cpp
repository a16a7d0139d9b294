// What "Aruco Start" reads from the panel: entries, dictionary list and calibration files, with
// their backgrounds, printed lines and fallbacks.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calibration_file.h"
#include "fakes.h"
#include "marker/aruco.h"
#include "ui/marker_entries.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::FakeView;

// Three lines of three comma-separated values, read row by row: focal lengths 600 and principal
// point (319.5, 239.5). UsesTheCalibrationFiles compares these numbers exactly, and the demo test
// recognises the working folder's own file by its 600, so a change here must be made there too.
const char kMatrixText[] =
    "6.000000000000000000e+02,0.000000000000000000e+00,3.195000000000000000e+02\n"
    "0.000000000000000000e+00,6.000000000000000000e+02,2.395000000000000000e+02\n"
    "0.000000000000000000e+00,0.000000000000000000e+00,1.000000000000000000e+00\n";
// The two literals join into one line of five values. The long digits read back as exactly the
// doubles -0.1 and 0.05, which is why a test can compare them with == instead of a tolerance.
const char kDistortionText[] =
    "-1.000000000000000056e-01,5.000000000000000278e-02,0.000000000000000000e+00,"
    "0.000000000000000000e+00,0.000000000000000000e+00\n";

// Runs each test in a working directory of its own holding Calibration/ with good files.
class ArucoStartTest : public ::testing::Test {
 protected:
  // The order matters: the old directory is noted before the switch, and the files are written
  // after it, because their paths are relative to the working directory.
  void SetUp() override {
    old_ = fs::current_path();
    // The process id keeps runs going on at the same time apart, and the test name keeps the tests
    // of one process apart.
    dir_ = fs::temp_directory_path() /
           ("cvpos-marker-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, so a test never starts
    // with stray files.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Calibration");
    fs::current_path(dir_);
    WriteFile(kCameraMatrixFile, kMatrixText);
    WriteFile(kDistortionFile, kDistortionText);
    // A panel that is valid in these three fields, so a test overwrites just the field it is
    // about. The target list is left unset here; the tests that need it fill it themselves.
    view.texts["entry_aruco_id"] = "1";
    view.texts["entry_aruco_size"] = "10";
    view.texts["aruco_lib_drop"] = "4x4_100";
  }
  void TearDown() override {
    // Leave the directory before deleting it: the working directory belongs to the whole process,
    // and the next SetUp could not ask for the current path if it had been removed.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and a
  // Read() right after it sees the whole text. An existing file is replaced, but the directory
  // must exist already. Binary mode keeps "\r\n" as given.
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Reads the panel as "Aruco Start" does, collecting the printed lines.
  std::optional<ArucoSettings> Read() {
    // Lines are appended and never cleared here, so a test that reads more than once has to empty
    // the vector itself before it checks the next round.
    return ReadArucoSettings(view, [this](const std::string& line) { lines.push_back(line); });
  }

  // Works in both directions: tests put the panel's contents into texts, and Read() leaves its
  // verdict on an entry in backgrounds, white for accepted and pink for refused.
  FakeView view;
  std::vector<std::string> lines;
  fs::path old_, dir_;
};

TEST_F(ArucoStartTest, EmptyEntriesTakeTheDefaultsQuietly) {
  view.texts["entry_aruco_id"] = "";
  // A lone blank counts as empty. The values used are the same as for a refused entry, 1 and 10;
  // the white background and the missing line tell the two situations apart.
  view.texts["entry_aruco_size"] = " ";
  std::optional<ArucoSettings> s = Read();
  EXPECT_EQ(lines, std::vector<std::string>{}) << "nothing is wrong: no fault line";
  EXPECT_EQ(view.backgrounds["entry_aruco_id"], "white");
  EXPECT_EQ(view.backgrounds["entry_aruco_size"], "white");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->id_to_find, 1);
  EXPECT_EQ(s->marker_size, 10.0);
  // The opt-in options are the caller's to set.
  EXPECT_FALSE(s->precision || s->poseFilter || s->smoothing || s->fastDetection);
}

TEST_F(ArucoStartTest, SizeEntryTakesACommaAsTheDecimalMark) {
  // One comma or one point may serve as the decimal mark. A text holding both, or two commas, is
  // refused instead of being taken as thousands grouping: "1,000.5" gives the default 10, not
  // 1000.5.
  const struct {
    const char* text;
    double size;  // 0: refused, the default 10 is used and the fault line printed
  } cases[] = {{"15,5", 15.5},   {"15.5", 15.5}, {"", 10.0},    {"abc", 0},
               {"1e3", 1000.0},  {" 2,25 ", 2.25}, {",5", 0.5}, {"1,000.5", 0},
               {"1.000,5", 0},   {"1,2,3", 0},   {"-1,5", 0},   {"0,0", 0},
               {"15,5 cm", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("size \"") + c.text + "\"");
    lines.clear();
    view.texts["entry_aruco_size"] = c.text;
    std::optional<ArucoSettings> s = Read();
    ASSERT_TRUE(s.has_value());
    // Zero is free to mean "refused" in the table because a size of zero is itself refused, as the
    // row "0,0" shows.
    const bool refused = c.size == 0;
    EXPECT_EQ(s->marker_size, refused ? 10.0 : c.size);
    // The view is not reset between rounds, so the white expected for "1e3", straight after the
    // pink of "abc", also shows that a good entry takes the mark away again.
    EXPECT_EQ(view.backgrounds["entry_aruco_size"], refused ? "pink" : "white");
    EXPECT_EQ(lines, refused ? std::vector<std::string>{"Invalid entry size aruco marker"}
                             : std::vector<std::string>{});
    // The parser gives nullopt both for a blank text and for a bad one. Telling them apart is left
    // to ReadArucoSettings, which stays quiet for the first and prints the fault line for the
    // second.
    EXPECT_EQ(ParseMarkerSizeEntry(c.text), refused || !*c.text
                                                ? std::nullopt
                                                : std::optional<double>(c.size));
  }
}

TEST_F(ArucoStartTest, EntriesAreReadAndCheckedAtEachStart) {
  struct Case {
    const char* id_text;
    const char* size_text;
    int id;
    double size;
    bool id_ok, size_ok;
  };
  // Id and size are judged separately: "4" with "1e-60" keeps id 4 and falls back to size 10. Ids
  // may carry a sign but must be whole decimal numbers that fit an int, so 99999999999 and "0x10"
  // become 1. Sizes must be positive and finite, and also within limits, since 1e-60 and 1e300 are
  // refused.
  const Case cases[] = {
      {" 7 ", " 12.5 ", 7, 12.5, true, true}, {"+3", "1e1", 3, 10.0, true, true},
      {"-2", "0.5", -2, 0.5, true, true},     {"1.5", "0", 1, 10.0, false, false},
      {"12abc", "-4", 1, 10.0, false, false}, {"99999999999", "nan", 1, 10.0, false, false},
      {"0x10", "inf", 1, 10.0, false, false}, {"4", "1e-60", 4, 10.0, true, false},
      {"5", "1e300", 5, 10.0, true, false},   {"6", "12 cm", 6, 10.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("id \"") + c.id_text + "\", size \"" + c.size_text + "\"");
    lines.clear();
    view.texts["entry_aruco_id"] = c.id_text;
    view.texts["entry_aruco_size"] = c.size_text;
    std::optional<ArucoSettings> s = Read();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->id_to_find, c.id);
    EXPECT_EQ(s->marker_size, c.size);
    EXPECT_EQ(view.backgrounds["entry_aruco_id"], c.id_ok ? "white" : "pink");
    EXPECT_EQ(view.backgrounds["entry_aruco_size"], c.size_ok ? "white" : "pink");
    // The id's line comes before the size's, and the vectors are compared whole, so a changed
    // order or an extra line fails too. The row "1.5" with "0" expects both lines.
    std::vector<std::string> expected;
    if (!c.id_ok) expected.push_back("Invalid entry id");
    if (!c.size_ok) expected.push_back("Invalid entry size aruco marker");
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(ArucoStartTest, DictionaryListChoosesTheDictionary) {
  struct Case {
    const char* text;
    const char* chosen;
    int marker_bits;
    int markers;
  };
  const Case cases[] = {{"4x4_100", "4x4_100", 4, 100},
                        {"5x5_100", "5x5_100", 5, 100},
                        {"Classic", "Classic", 5, 1024},
                        {"6x6_250", "4x4_100", 4, 100},
                        {"", "4x4_100", 4, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    lines.clear();
    view.texts["aruco_lib_drop"] = c.text;
    std::optional<ArucoSettings> s = Read();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->dictionary, c.chosen);
    // Building the estimator shows that the chosen name leads to the right OpenCV dictionary,
    // beyond the string being passed on. The bytesList has one row per marker, so "Classic" must
    // give 1024 rows of 5x5 markers.
    Aruco estimator(*s);
    EXPECT_EQ(estimator.dictionary().markerSize, c.marker_bits);
    EXPECT_EQ(estimator.dictionary().bytesList.rows, c.markers);
    // A text was recognised exactly when it comes back as the chosen name. "6x6_250" comes back as
    // "4x4_100", so it expects pink and the line naming both.
    bool known = std::string(c.text) == c.chosen;
    EXPECT_EQ(view.backgrounds["aruco_lib_drop"], known ? "white" : "pink");
    if (known) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{std::string("Invalid aruco dictionary \"") +
                                                c.text + "\": using 4x4_100"});
    }
  }
}

TEST_F(ArucoStartTest, UsesTheCalibrationFiles) {
  std::optional<ArucoSettings> s = Read();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->camera_matrix, cv::Matx33d(600, 0, 319.5, 0, 600, 239.5, 0, 0, 1));
  EXPECT_EQ(s->camera_distortion, (std::vector<double>{-0.1, 0.05, 0, 0, 0}));

  // A calibration written between two starts is used by the second.
  cv::Mat K = (cv::Mat_<double>(3, 3) << 812.25, 0, 300, 0, 811.5, 250, 0, 0, 1);
  // Replaces the files through the program's own writer. The exact comparisons below therefore
  // also require that writing and reading back lose no digits.
  ASSERT_TRUE(Write_calibration_file(kCameraMatrixFile, K));
  ASSERT_TRUE(Write_calibration_file(kDistortionFile,
                                     (cv::Mat_<double>(1, 5) << 0.01, -0.02, 0.003, 0.004, 0.5)));
  s = Read();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->camera_matrix, cv::Matx33d(812.25, 0, 300, 0, 811.5, 250, 0, 0, 1));
  EXPECT_EQ(s->camera_distortion, (std::vector<double>{0.01, -0.02, 0.003, 0.004, 0.5}));
}

TEST_F(ArucoStartTest, TheDemoSceneFallsBackToItsInstalledCalibrationOnly) {
  // The installed demo calibration: another camera than the working folder's.
  fs::create_directories(dir_ / "installed");
  // Only the focal length tells which calibration was used, 812.25 here against 600 in the working
  // folder; the distortion text is the same in both.
  WriteFile("installed/cameraMatrix.txt", "812.25,0,300\n0,811.5,250\n0,0,1\n");
  WriteFile("installed/cameraDistortion.txt", kDistortionText);
  const std::string installed = (dir_ / "installed").string();
  struct Case {
    const char* what;
    bool ownFiles;
    const char* folder;  // the demo folder set; "" for a real camera
    double fx;           // 0: no settings
    bool told;
  };
  const Case cases[] = {
      {"demo, own calibration: the own one wins", true, "installed", 600, false},
      {"demo, none of its own: the installed one", false, "installed", 812.25, true},
      {"real camera, none of its own: refused", false, "", 0, false},
      {"demo, installed folder missing: refused", false, "missing", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts the round with an empty folder, as the files of the round before would otherwise pass
    // for the scene's own calibration.
    fs::remove_all("Calibration");
    fs::create_directories("Calibration");
    if (c.ownFiles) {
      WriteFile(kCameraMatrixFile, kMatrixText);
      WriteFile(kDistortionFile, kDistortionText);
    }
    SetDemoCalibrationFolder(*c.folder ? (dir_ / c.folder).string() : std::string());
    lines.clear();
    std::optional<ArucoSettings> s = Read();
    // The demo folder outlives the Read() call, so it is reset at once. This has to stand before
    // the ASSERT below, which leaves the test on failure and would let the setting leak into later
    // tests.
    SetDemoCalibrationFolder("");
    ASSERT_EQ(s.has_value(), c.fx != 0) << (lines.empty() ? "" : lines.back());
    if (s) {
      EXPECT_EQ(s->camera_matrix(0, 0), c.fx);
    }
    // Looks for the full installed path in the first line, so the user learns that a calibration
    // other than the folder's own is in use. The "missing" case fails without naming that path.
    const bool told = !lines.empty() && lines.front().find(installed) != std::string::npos;
    EXPECT_EQ(told, c.told) << (lines.empty() ? "" : lines.front());
  }
}

TEST_F(ArucoStartTest, OtherModelsAndLayoutsOfTheDistortionAreAccepted) {
  const char* texts[] = {
      "1e-1\n2e-2\n0\n0\n1e-3\n",               // one value per line
      "1e-1,2e-2,0,0\r\n",                      // four, "\r\n"
      "1e-1,2e-2,0,0,0,1e-2,0,0\n",             // eight
      "1e-1,2e-2,0,0,0,0,0,0,0,0,0,0,0,0\n\n",  // fourteen, a blank line at the end
  };
  // Runs parallel to texts: entry i is the number of values in text i. A new layout needs an entry
  // in both arrays and a higher loop bound.
  const size_t counts[] = {5, 4, 8, 14};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(texts[i]);
    WriteFile(kDistortionFile, texts[i]);
    std::optional<ArucoSettings> s = Read();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->camera_distortion.size(), counts[i]);
    EXPECT_EQ(s->camera_distortion[0], 0.1);
  }
}

// A calibration that cannot serve: one line naming the file and the fault, no settings, and the
// entries and the list untouched (they are read first).
TEST_F(ArucoStartTest, BadCalibrationFilesGiveNoSettings) {
  struct Case {
    const char* what;
    const char* matrix;      // nullptr: no file
    const char* distortion;  // nullptr: no file
    const char* file;
    const char* fault;
  };
  // Each row spoils one file and leaves the other good, so the file named in the line can only be
  // the spoiled one. The fault is a fragment of the message, which leaves the rest of the wording
  // free to change.
  const Case cases[] = {
      {"no camera matrix", nullptr, kDistortionText, "cameraMatrix.txt", "cannot be read"},
      {"no distortion", kMatrixText, nullptr, "cameraDistortion.txt", "cannot be read"},
      {"a word", "600,0,319.5\n0,600,abc\n0,0,1\n", kDistortionText, "cameraMatrix.txt",
       "not a real number"},
      {"two lines", "600,0,319.5\n0,600,239.5\n", kDistortionText, "cameraMatrix.txt", "3 lines"},
      {"four columns", "600,0,319.5,0\n0,600,239.5,0\n0,0,1,0\n", kDistortionText,
       "cameraMatrix.txt", "3 lines of 3 values"},
      {"zero focal length", "0,0,319.5\n0,600,239.5\n0,0,1\n", kDistortionText, "cameraMatrix.txt",
       "focal lengths"},
      {"focal lengths 1e300", "1e300,0,319.5\n0,1e300,239.5\n0,0,1\n", kDistortionText,
       "cameraMatrix.txt", "focal length of 1.0e+300"},
      {"focal length 1e-3", "600,0,319.5\n0,1e-3,239.5\n0,0,1\n", kDistortionText,
       "cameraMatrix.txt", "focal length of 1.0e-03"},
      {"principal point 1e300", "600,0,1e300\n0,600,239.5\n0,0,1\n", kDistortionText,
       "cameraMatrix.txt", "principal point"},
      {"principal point -1e8", "600,0,319.5\n0,600,-1e8\n0,0,1\n", kDistortionText,
       "cameraMatrix.txt", "principal point"},
      {"six coefficients", kMatrixText, "0,0,0,0,0,0\n", "cameraDistortion.txt",
       "6 distortion coefficients"},
      {"infinite", kMatrixText, "0,0,inf,0,0\n", "cameraDistortion.txt", "not a finite"},
      {"coefficients 1e300", kMatrixText, "1e300,1e300,1e300,1e300,1e300\n", "cameraDistortion.txt",
       "coefficient of 1.0e+300"},
      {"one coefficient -2e5", kMatrixText, "0.1,0,0,0,-2e5\n", "cameraDistortion.txt",
       "coefficient of -2.0e+05"},
      {"empty", kMatrixText, "", "cameraDistortion.txt", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go first, because a nullptr row means "no file" and the one from the round before
    // would still be there.
    fs::remove(kCameraMatrixFile);
    fs::remove(kDistortionFile);
    if (c.matrix) WriteFile(kCameraMatrixFile, c.matrix);
    if (c.distortion) WriteFile(kDistortionFile, c.distortion);
    lines.clear();

    EXPECT_FALSE(Read().has_value());

    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // rfind with start position 0 can match only at the beginning, so this checks a prefix, for
    // example "Aruco Start: ./Calibration/cameraMatrix.txt: ".
    EXPECT_EQ(line.rfind(std::string("Aruco Start: ./Calibration/") + c.file + ": ", 0), 0u)
        << line;
    EXPECT_NE(line.find(c.fault), std::string::npos) << line;
    const std::string tail = "; marker mode not started";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  }
}

// Generous bounds: real calibrations, extreme but possible ones included, pass.
TEST_F(ArucoStartTest, ExtremeButRealCalibrationsAreAccepted) {
  const char* matrices[] = {
      "600,0,319.5\n0,600,239.5\n0,0,1\n",
      "2.5e5,0,4000\n0,2.5e5,3000\n0,0,1\n",     // a long telephoto on a big sensor
      "80,0,-500\n0,80,1200\n0,0,1\n",           // a principal point off the picture
      "1e9,0,1048576\n0,1e9,-1048576\n0,0,1\n",  // at the bounds
  };
  // Five, eight and four coefficients, each tried with every matrix, twelve pairs in all. The
  // value 1e5 must pass while the test above has -2e5 refused, so the limit lies between them in
  // magnitude.
  const char* distortions[] = {"-0.4,0.2,0.001,-0.002,-0.05\n",
                               "12,-340,0.01,0,5000,12,-330,4800\n", "1e5,-1e5,0,0\n"};
  for (const char* m : matrices) {
    for (const char* d : distortions) {
      SCOPED_TRACE(std::string(m) + d);
      WriteFile(kCameraMatrixFile, m);
      WriteFile(kDistortionFile, d);
      lines.clear();
      EXPECT_TRUE(Read().has_value());
      // The message after << is evaluated only when the check fails, and then there is a first
      // line to show; on success lines[0] is not touched.
      EXPECT_TRUE(lines.empty()) << lines[0];
    }
  }
}

}  // namespace
}  // namespace cvpos

namespace cvpos {
namespace {

TEST_F(ArucoStartTest, TheTargetListIsReadAndABadTargetOrMapIsRefusedNamingWhy) {
  WriteFile("wall.txt", "# id side x y z roll pitch yaw\n1 10 0 0 0 0 0 0\n5 10 30 0 0 0 0\n");
  WriteFile("room.txt", "1 10 0 0 0 0 0 0\n2 8 30 0 0 0 0 90\n");
  struct Case {
    const char* text;
    bool starts;
    const char* line;  // the printed line, or a part of it
  };
  // The refused rows cover a board shape that is not allowed, a missing gap, a malformed map and
  // an absent map file. Map names are resolved in the working directory, where WriteFile put them.
  const Case cases[] = {
      {"single", true, ""},
      {"grid,4x3,2", true, ""},
      {"map,room.txt", true, ""},
      {"charuco,5x6,7", false, "odd number of rows"},
      {"grid,4x3", false, "grid,COLSxROWS,GAP"},
      {"map,wall.txt", false, "map wall.txt line 3 (id 5): 7 fields"},
      {"map,none.txt", false, "map none.txt: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    lines.clear();
    view.texts[kTargetList] = c.text;
    std::optional<ArucoSettings> s = Read();
    EXPECT_EQ(s.has_value(), c.starts);
    EXPECT_EQ(view.backgrounds[kTargetList], c.starts ? "white" : "pink");
    if (c.starts) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("Aruco Start: ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("; marker mode not started"), std::string::npos) << lines[0];
    }
  }
  // The loop ended on a refused target, so a good map is read once more to look at its contents.
  // Index 1 is the second line of room.txt, whose last field is the yaw of 90.
  view.texts[kTargetList] = "map,room.txt";
  std::optional<ArucoSettings> s = Read();
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->target.map.size(), 2u);
  EXPECT_EQ(s->target.map[1].yaw, 90.0);
}

TEST_F(ArucoStartTest, ABoardPartlyBeyondTheDictionaryStartsWithALine) {
  // The id entry is the board's first marker id. A 4x3 grid from 95 takes ids 95 to 106, and
  // 4x4_100 holds 0 to 99: five can be seen and seven, 100 to 106, cannot. The line is a notice
  // here, and settings are still returned.
  view.texts["entry_aruco_id"] = "95";
  view.texts[kTargetList] = "grid,4x3,2";
  std::optional<ArucoSettings> s = Read();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(lines, std::vector<std::string>{"Aruco Start: 7 of the grid 4x3's markers are not in "
                                            "dictionary 4x4_100 and cannot be seen"});
  // Beyond it altogether: nothing to measure.
  lines.clear();
  // From 100 the twelve ids run to 111, all outside the dictionary, so the notice turns into a
  // refusal.
  view.texts["entry_aruco_id"] = "100";
  EXPECT_FALSE(Read().has_value());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("none of its marker ids is in dictionary 4x4_100"), std::string::npos);
}

}  // namespace
}  // namespace cvpos
