// The program's own folders and temporary names are never followed through a symbolic link:
// a link planted there must not let "Restore previous", a calibration or "Remove picture"
// write, replace or move anything outside the working folder.

#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "calibration/picture_capture.h"
#include "calibration/previous_calibration.h"
#include "work_dir.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::WorkDir;

// Both focal entries take `f` and the rest stays fixed, so the text of a matrix file tells which
// call wrote it: 500 for the pair in use, 700 for the planted one, 800 for a new one.
cv::Mat Matrix(double f) {
  return (cv::Mat_<double>(3, 3) << f, 0, 320, 0, f, 240, 0, 0, 1);
}
// Only the first coefficient varies, so it marks a distortion file the way `f` marks a matrix
// file.
cv::Mat Distortion(double k1) {
  return (cv::Mat_<double>(1, 5) << k1, 0.01, 0, 0, -0.002);
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  // Keyed by path, so comparing two of these maps shows a file that was added, removed or renamed
  // as well as one whose bytes changed.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().string()] = WorkDir::ReadText(e.path().string());
  }
  return out;
}

// Each case gets a fresh working folder. An operation that needs the linked folder itself must
// refuse and name it, while one that merely meets a link at its temporary name must still succeed.
// Either way the files outside have to stay as planted.
TEST(OwnFoldersTest, NothingIsWrittenOrMovedThroughASymbolicLink) {
  struct Case {
    const char* name;
    // Plants the link; `outside` is a folder beyond the working folder.
    std::function<void(const fs::path& outside)> plant;
    // The operation; false with the line it would show.
    std::function<bool(std::string*)> act;
    // What the line of a refusal must say; empty: the operation works, around the link.
    std::string says;
    // What must be unchanged in the working folder afterwards.
    std::function<void()> expectHere;
  };
  const std::string current = "current pair";
  const Case cases[] = {
      {"Restore previous, Calibration/previous a link",
       [](const fs::path& outside) {
         // The pair in use must exist first, so that a restore from the link would have something
         // to overwrite. As a first calibration it leaves nothing at Calibration/previous, and the
         // name is free for the link. ASSERT_TRUE needs a function returning void, which is why
         // `plant` returns nothing.
         ASSERT_TRUE(ReplaceCalibration(Matrix(500), Distortion(-0.2)));
         // The outside pair is well formed and carries the file names of a kept pair, so the
         // refusal has to come from the link and not from unusable contents.
         WorkDir::WriteText((outside / "cameraMatrix.txt").string(), CalibrationText(Matrix(700)));
         WorkDir::WriteText((outside / "cameraDistortion.txt").string(),
                            CalibrationText(Distortion(0.3)));
         fs::create_directory_symlink(outside, "Calibration/previous");
       },
       [](std::string* error) { return RestorePrevious(error); },
       "Calibration/previous is a symbolic link",
       [] {
         // 500 and not 700 shows that the pair behind the link was not taken over.
         EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), CalibrationText(Matrix(500)));
         EXPECT_FALSE(HasPreviousCalibration());
       }},
      {"a calibration, Calibration/previous a link",
       [](const fs::path& outside) {
         // With a pair already in use, the next calibration has to keep it in Calibration/previous
         // and so runs into the link. A first calibration would have nothing to keep.
         ASSERT_TRUE(ReplaceCalibration(Matrix(500), Distortion(-0.2)));
         fs::create_directory_symlink(outside, "Calibration/previous");
       },
       [](std::string* error) { return ReplaceCalibration(Matrix(800), Distortion(0.1), error); },
       "Calibration/previous is a symbolic link",
       [] { EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), CalibrationText(Matrix(500))); }},
      {"a calibration, a link at the temporary name",
       [](const fs::path& outside) {
         // Opening the temporary name for writing would follow the link and overwrite victim.txt,
         // so its text is the evidence.
         WorkDir::WriteText((outside / "victim.txt").string(), "outside file");
         fs::create_symlink(outside / "victim.txt", kCameraMatrixFile + ".tmp");
       },
       [](std::string* error) { return ReplaceCalibration(Matrix(800), Distortion(0.1), error); },
       "",
       [] { EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), CalibrationText(Matrix(800))); }},
      {"a calibration, a hard link at the temporary name",
       [](const fs::path& outside) {
         // A hard link is no symbolic link and looks like an ordinary file, but it shares its data
         // with victim.txt. Truncating and rewriting it in place would change the outside file
         // too.
         WorkDir::WriteText((outside / "victim.txt").string(), "outside file");
         fs::create_hard_link(outside / "victim.txt", kDistortionFile + ".tmp");
       },
       [](std::string* error) { return ReplaceCalibration(Matrix(800), Distortion(0.1), error); },
       "",
       [] { EXPECT_EQ(WorkDir::ReadText(kDistortionFile), CalibrationText(Distortion(0.1))); }},
      {"Remove picture, Cal_Images/removed a link",
       [](const fs::path& outside) {
         WorkDir::WriteText("Cal_Images/3.0.jpg", "picture");
         fs::create_directory_symlink(outside, "Cal_Images/removed");
       },
       [](std::string* error) {
         std::string to;
         return MovePictureToRemoved("./Cal_Images", "3.0.jpg", &to, error);
       },
       "Cal_Images/removed is a symbolic link",
       [] { EXPECT_EQ(WorkDir::ReadText("Cal_Images/3.0.jpg"), "picture"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir wd;
    // The path is absolute because a relative link target is resolved from the folder holding the
    // link, not from the current folder. The process id keeps test programs running at the same
    // time apart.
    const fs::path outside = fs::absolute("../outside-" + std::to_string(::getpid()));
    // A run that was cut short may have left this folder behind, and its files would end up in the
    // comparison.
    fs::remove_all(outside);
    fs::create_directories(outside);
    c.plant(outside);
    // Taken after `plant`, which writes into the outside folder itself.
    const auto before = Contents(outside);
    std::string error;
    // An empty `says` stands for success, so the result must be true exactly when no refusal text
    // is expected.
    EXPECT_EQ(c.act(&error), c.says.empty()) << error;
    if (!c.says.empty()) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_EQ(Contents(outside), before);
    c.expectHere();
    fs::remove_all(outside);
  }
}

TEST(OwnFoldersTest, RemovedPicturesGoIntoARealFolderAndNeverReplaceOne) {
  WorkDir wd;
  WorkDir::WriteText("Cal_Images/3.0.jpg", "first");
  std::string to, error;
  ASSERT_TRUE(MovePictureToRemoved("./Cal_Images", "3.0.jpg", &to, &error)) << error;
  EXPECT_EQ(to, "./Cal_Images/removed/3.0.jpg");
  WorkDir::WriteText("Cal_Images/3.0.jpg", "second");
  // The name 3.0.jpg is now taken in the removed folder, so the second picture gets "-2" before
  // its ending and both texts survive.
  ASSERT_TRUE(MovePictureToRemoved("./Cal_Images", "3.0.jpg", &to, &error)) << error;
  EXPECT_EQ(to, "./Cal_Images/removed/3.0-2.jpg");
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/removed/3.0.jpg"), "first");
  EXPECT_EQ(WorkDir::ReadText("Cal_Images/removed/3.0-2.jpg"), "second");
  // A picture that does not exist is reported as a failure with its path in the message.
  EXPECT_FALSE(MovePictureToRemoved("./Cal_Images", "gone.jpg", &to, &error));
  EXPECT_NE(error.find("Cal_Images/gone.jpg cannot be moved"), std::string::npos) << error;
}

}  // namespace
}  // namespace cvpos
