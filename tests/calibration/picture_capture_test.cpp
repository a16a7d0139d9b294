/*
 * Runs the saving, naming, moving-on and counting of calibration pictures against real files in a
 * temporary working folder. Pictures go in as RGB and are read back with OpenCV, which returns
 * BGR, so the colour order is tested along with the file format. Saving to a given path replaces
 * what is there, while saving a new picture looks for a free name; the tests hold the two apart.
 * Failures are checked by their message, since that text is part of the expected result.
 */
#include "calibration/picture_capture.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "work_dir.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::WorkDir;

// The name keeps one decimal even for a whole number, and large counters are written out without
// an exponent.
TEST(PictureCaptureTest, FileNameIsTheCounterAsARealNumber) {
  EXPECT_EQ(PictureFileName(1.0), "1.0.jpg");
  EXPECT_EQ(PictureFileName(57.0), "57.0.jpg");
  EXPECT_EQ(PictureFileName(123456.0), "123456.0.jpg");
}

// The data is what the ending says: other programs trust the name.
TEST(PictureCaptureTest, SavesTheFormatTheEndingNamesInTrueColourAndReplaces) {
  // `magic` holds the first bytes of the format, so the test looks at the data itself and not just
  // at the name. JPEG loses a little in a round trip and may differ by 8 per channel; PNG must
  // match exactly.
  struct Case {
    const char* path;
    std::string magic;
    // Largest difference per channel after a round trip.
    int tolerance;
  };
  const Case cases[] = {
      {"Cal_Images/57.0.jpg", "\xFF\xD8\xFF", 8},
      {"Cal_Images/57.0.JPEG", "\xFF\xD8\xFF", 8},
      {"Cal_Images/57.0.png", "\x89PNG\r\n\x1a\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    WorkDir wd;
    // RGB pixels as the preview holds them: a red left half, a blue right half.
    cv::Mat rgb(48, 64, CV_8UC3, cv::Scalar(255, 0, 0));
    // Two pure colours at opposite ends of the channel order make a missing swap of red and blue
    // show up as a difference of 255.
    rgb(cv::Rect(32, 0, 32, 48)).setTo(cv::Scalar(0, 0, 255));
    std::string error;
    ASSERT_TRUE(SavePicture(c.path, rgb, &error)) << error;
    EXPECT_EQ(WorkDir::ReadText(c.path).substr(0, c.magic.size()), c.magic);
    cv::Mat bgr = cv::imread(c.path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(bgr.size(), cv::Size(64, 48));
    ASSERT_EQ(bgr.type(), CV_8UC3);
    // Red is (0, 0, 255) in BGR. Columns 5 and 60 lie far from the border at column 32, where JPEG
    // may blend the halves.
    EXPECT_LE(cv::norm(bgr.at<cv::Vec3b>(10, 5), cv::Vec3b(0, 0, 255), cv::NORM_INF), c.tolerance);
    EXPECT_LE(cv::norm(bgr.at<cv::Vec3b>(10, 60), cv::Vec3b(255, 0, 0), cv::NORM_INF), c.tolerance);

    // 10 rows by 20 columns, a different size from the first picture, so reading back 20 x 10
    // proves that the file was replaced.
    cv::Mat other(10, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(SavePicture(c.path, other, &error));
    EXPECT_EQ(cv::imread(c.path).size(), cv::Size(20, 10));
  }
  WorkDir wd;
  cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  std::string error;
  // An empty picture must fail without leaving a file under the requested name.
  EXPECT_FALSE(SavePicture("Cal_Images/empty.jpg", cv::Mat(), &error));
  EXPECT_FALSE(fs::exists("Cal_Images/empty.jpg"));
  EXPECT_FALSE(SavePicture("Nowhere/1.0.jpg", rgb, &error));
  EXPECT_EQ(error, "the folder Nowhere is missing");
}

TEST(PictureCaptureTest, NewPicturesTakeTheFirstFreeNameAndNeverReplace) {
  WorkDir wd;
  cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
  WorkDir::WriteText("Cal_Images/3.0.jpg", "kept");
  fs::create_directory("Cal_Images/4.0.jpg");  // a folder blocks the name as well
  std::string path, error;
  // Counting starts at 3: the file 3.0.jpg and the folder 4.0.jpg are taken, which leaves 5. The
  // next call starts at 3 again and finds 5 taken as well, so it gets 6.
  ASSERT_TRUE(SaveNewPngPicture("./Cal_Images", 3, rgb, &path, &error)) << error;
  EXPECT_EQ(path, "./Cal_Images/5.0.jpg");
  ASSERT_TRUE(SaveNewPngPicture("./Cal_Images", 3, rgb, &path, &error)) << error;
  EXPECT_EQ(path, "./Cal_Images/6.0.jpg");
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/3.0.jpg"), "kept");
  EXPECT_EQ(cv::imread("Cal_Images/6.0.jpg").size(), cv::Size(8, 8));
  // "Take Picture" names its files .jpg: they hold JPEG data.
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/6.0.jpg").substr(0, 3), "\xFF\xD8\xFF");

  EXPECT_FALSE(SaveNewPngPicture("./Nowhere", 1, rgb, &path, &error));
  EXPECT_EQ(error, "the folder ./Nowhere is missing");
  EXPECT_FALSE(SaveNewPngPicture("./Cal_Images", 1, cv::Mat(), &path, &error));
  EXPECT_EQ(error, "no camera picture to save");
}

TEST(PictureCaptureTest, CountsFilesOfAnyNameButNoFolders) {
  WorkDir wd;
  for (const char* name : {"1.0.jpg", "notes.txt", ".hidden"}) {
    WorkDir::WriteText(std::string("Cal_Images/") + name, "x");
  }
  fs::create_directory("Cal_Images/old");
  WorkDir::WriteText("Cal_Images/old/2.0.jpg", "x");
  FileCount c = CountFiles("./Cal_Images");
  // The three files directly in the folder count, the hidden one included. The folder "old" and
  // the picture inside it do not.
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(PictureCountText(c, "./Cal_Images"), "Pictures: 3");

  // A missing folder and a path that is a file give different texts, so neither can be mistaken
  // for an empty folder.
  EXPECT_EQ(PictureCountText(CountFiles("./Missing"), "./Missing"),
            "Pictures: none, the folder ./Missing is missing");
  EXPECT_EQ(PictureCountText(CountFiles("./Cal_Images/1.0.jpg"), "./Cal_Images/1.0.jpg"),
            "Pictures: none, the folder ./Cal_Images/1.0.jpg is not a folder");
}

}  // namespace
}  // namespace cvpos
