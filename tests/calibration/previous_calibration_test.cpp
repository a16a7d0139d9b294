/*
 * Exercises replacing the calibration in use, keeping the one before it and swapping the two back,
 * all on real files in a temporary working folder. Matrix and distortion are treated as one pair,
 * and the tests compare the exact texts of both pairs after an operation. Each calibration gets
 * its own focal length and first coefficient, so the texts tell which one landed where. Failures
 * are provoked by obstacles on disk; after them both pairs must be as before, with no temporary
 * file left.
 */
#include "calibration/previous_calibration.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "work_dir.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;
using testing::WorkDir;

// `f` serves as the label of a calibration; the other entries are the same in each matrix.
cv::Mat Matrix(double f) {
  return (cv::Mat_<double>(3, 3) << f, 0, 320, 0, f, 240, 0, 0, 1);
}
cv::Mat Distortion(double k1) {
  return (cv::Mat_<double>(1, 5) << k1, 0.01, 0, 0, -0.002);
}

// The texts of a pair of files; an absent file reads as "<none>".
struct PairText {
  std::string matrix, distortion;
  // Both halves must match, so a matrix from one calibration beside a distortion from another
  // counts as a difference.
  bool operator==(const PairText& o) const {
    return matrix == o.matrix && distortion == o.distortion;
  }
};

// The marker keeps an absent file distinct from an empty one, which would read as an empty text.
std::string TextOrNone(const std::string& path) {
  return fs::exists(path) ? WorkDir::ReadText(path) : "<none>";
}
PairText Current() {
  return {TextOrNone(kCameraMatrixFile), TextOrNone(kDistortionFile)};
}
PairText Kept() {
  return {TextOrNone(kPreviousCameraMatrixFile), TextOrNone(kPreviousDistortionFile)};
}
// Goes through CalibrationText, the same text form the files are expected to hold, so the
// comparison is exact and needs no tolerance.
PairText Texts(double f, double k1) {
  return {CalibrationText(Matrix(f)), CalibrationText(Distortion(k1))};
}

// Nothing half-written lies around after any operation, failed or not.
void ExpectNoTemporaries() {
  for (const std::string& folder : {calib_path, kPreviousFolder}) {
    // The kept folder does not exist before a second calibration, and iterating over a missing
    // folder would throw.
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // A folder of that name is what a test put in the way.
      if (entry.is_directory()) continue;
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

// GoogleTest prints a PairText through this operator when a comparison fails; without it the
// message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const PairText& p) {
  return os << "{" << p.matrix << " | " << p.distortion << "}";
}

TEST(PreviousCalibrationTest, FirstCalibrationHasNothingToKeep) {
  WorkDir dir;
  std::string error;
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1), &error)) << error;
  EXPECT_EQ(Current(), Texts(600, -0.1));
  EXPECT_EQ(Kept(), (PairText{"<none>", "<none>"}));
  EXPECT_FALSE(HasPreviousCalibration());
  // The marker estimator reads them back to the same numbers.
  EXPECT_EQ(cv::norm(Read_calibration_file(kCameraMatrixFile), Matrix(600), cv::NORM_INF), 0);
  ExpectNoTemporaries();
}

TEST(PreviousCalibrationTest, ReplacingKeepsTheOldPairByteForByte) {
  WorkDir dir;
  // Written by hand, with "\r\n": kept exactly as it was, not rewritten.
  WorkDir::WriteText(kCameraMatrixFile, "1,0,2\r\n0,1,3\r\n0,0,1\r\n");
  WorkDir::WriteText(kDistortionFile, "0.1,0,0,0,0\r\n");
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1)));
  // The new pair is in CalibrationText's form while the kept one still has its "\r\n", which shows
  // that the old files were not parsed and written again.
  EXPECT_EQ(Current(), Texts(600, -0.1));
  EXPECT_EQ(Kept(), (PairText{"1,0,2\r\n0,1,3\r\n0,0,1\r\n", "0.1,0,0,0,0\r\n"}));
  EXPECT_TRUE(HasPreviousCalibration());
  ExpectNoTemporaries();
}

// After 600, 610 and 620 the pair in use is 620 and the kept one 610; 600 is gone.
TEST(PreviousCalibrationTest, OnlyOneGenerationIsKept) {
  WorkDir dir;
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1)));
  ASSERT_TRUE(ReplaceCalibration(Matrix(610), Distortion(-0.2)));
  ASSERT_TRUE(ReplaceCalibration(Matrix(620), Distortion(-0.3)));
  EXPECT_EQ(Current(), Texts(620, -0.3));
  EXPECT_EQ(Kept(), Texts(610, -0.2));
}

TEST(PreviousCalibrationTest, RestoreSwapsThePairsSoItCanBeUndone) {
  WorkDir dir;
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1)));
  ASSERT_TRUE(ReplaceCalibration(Matrix(610), Distortion(-0.2)));
  std::string error;
  // The restore exchanges the pairs: 600 comes back into use and 610 becomes the kept one. A
  // second restore therefore leads back to the start.
  ASSERT_TRUE(RestorePrevious(&error)) << error;
  EXPECT_EQ(Current(), Texts(600, -0.1));
  EXPECT_EQ(Kept(), Texts(610, -0.2));
  ASSERT_TRUE(RestorePrevious(&error)) << error;
  EXPECT_EQ(Current(), Texts(610, -0.2));
  EXPECT_EQ(Kept(), Texts(600, -0.1));
  ExpectNoTemporaries();
}

TEST(PreviousCalibrationTest, AnIncompletePairDoesNotReplaceTheKeptOne) {
  WorkDir dir;
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1)));
  ASSERT_TRUE(ReplaceCalibration(Matrix(610), Distortion(-0.2)));
  // Now the pair in use is a lone matrix of 610. Keeping it would put that matrix beside the
  // distortion of 600, or lose the last complete pair, so the kept pair has to stay at 600.
  fs::remove(kDistortionFile);
  ASSERT_TRUE(ReplaceCalibration(Matrix(620), Distortion(-0.3)));
  EXPECT_EQ(Current(), Texts(620, -0.3));
  EXPECT_EQ(Kept(), Texts(600, -0.1));
}

TEST(PreviousCalibrationTest, RestoreNeedsAUsableKeptPair) {
  WorkDir dir;
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1)));
  std::string error;
  // A single calibration has no predecessor, so there is nothing to restore yet.
  EXPECT_FALSE(RestorePrevious(&error));
  EXPECT_NE(error.find("No earlier calibration"), std::string::npos) << error;

  fs::create_directory(kPreviousFolder);
  WorkDir::WriteText(kPreviousCameraMatrixFile, "1,2\n3,4\n");  // not a camera matrix
  WorkDir::WriteText(kPreviousDistortionFile, "0,0,0,0,0\n");
  error.clear();
  // Both kept files exist here, so the answer depends on what they contain and not just on their
  // presence.
  EXPECT_FALSE(HasPreviousCalibration());
  EXPECT_FALSE(RestorePrevious(&error));
  EXPECT_NE(error.find("3 x 3"), std::string::npos) << error;
  EXPECT_EQ(Current(), Texts(600, -0.1));
}

TEST(PreviousCalibrationTest, RefusesSomethingThatIsNoCalibration) {
  WorkDir dir;
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1)));
  std::string error;
  // One unusable half is enough to refuse the pair: first a 2 x 2 matrix with a good distortion,
  // then a good matrix with an empty distortion.
  EXPECT_FALSE(ReplaceCalibration(cv::Mat::eye(2, 2, CV_64F), Distortion(0), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ReplaceCalibration(Matrix(610), cv::Mat(), &error));
  EXPECT_EQ(Current(), Texts(600, -0.1));
  // Still nothing kept: a refused call must not have moved the pair in use aside before it looked
  // at its input.
  EXPECT_EQ(Kept(), (PairText{"<none>", "<none>"}));
}

// Ways a write can fail; each must leave both pairs as they were. (Tests may run as root, who
// writes into read-only folders, so the failures are made with things in the way instead.)
struct FailureCase {
  const char* name;
  // Runs after two calibrations, so the folder of the kept pair exists and an obstacle can be
  // placed inside it.
  void (*obstruct)();
  // Part of the message expected from ReplaceCalibration. For the restore the test merely asks for
  // some message, as it may meet the obstacle at another file.
  const char* errorMentions;
};

class WriteFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailureTest, LeavesBothPairsAsTheyWere) {
  const FailureCase& c = GetParam();
  WorkDir dir;
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1)));
  ASSERT_TRUE(ReplaceCalibration(Matrix(610), Distortion(-0.2)));
  c.obstruct();
  PairText current = Current(), kept = Kept();

  std::string error;
  EXPECT_FALSE(ReplaceCalibration(Matrix(620), Distortion(-0.3), &error));
  EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
  EXPECT_EQ(Current(), current);
  EXPECT_EQ(Kept(), kept);

  error.clear();
  // The restore writes to both folders too, so the same obstacle must stop it without leaving the
  // pairs half exchanged.
  EXPECT_FALSE(RestorePrevious(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Current(), current);
  EXPECT_EQ(Kept(), kept);
  ExpectNoTemporaries();
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, WriteFailureTest,
    ::testing::Values(
        FailureCase{"DistortionCannotBeWritten",
                    [] { fs::create_directory(kDistortionFile + ".tmp"); }, "cameraDistortion.txt"},
        FailureCase{"KeptMatrixCannotBeWritten",
                    [] { fs::create_directory(kPreviousCameraMatrixFile + ".tmp"); },
                    "previous/cameraMatrix.txt"},
        // The kept pair must exist for a restore, so only the current files' folder goes.
        FailureCase{"NoPreviousFolderPossible",
                    [] {
                      // The folder has to go before a plain file can take its name. With that file
                      // there, neither a folder nor a kept pair can be made.
                      fs::remove_all(kPreviousFolder);
                      WorkDir::WriteText(calib_path + "previous", "a file in the way");
                    },
                    "Calibration/previous is not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two files are renamed one after the other, so the second rename can fail when the new matrix
// is already in place. The old matrix must then be put back, or it would be lost and the new one
// left without its distortion.
TEST(PreviousCalibrationTest, ARenameThatFailsPutsBackWhatWasRenamedBefore) {
  WorkDir dir;
  WorkDir::WriteText(kCameraMatrixFile, "old matrix\n");
  // A folder where the distortion file should be: its rename fails after the matrix's worked.
  fs::create_directories(kDistortionFile + "/inside");
  std::string error;
  EXPECT_FALSE(ReplaceCalibration(Matrix(620), Distortion(-0.3), &error));
  EXPECT_NE(error.find("cameraDistortion.txt"), std::string::npos) << error;
  EXPECT_EQ(WorkDir::ReadText(kCameraMatrixFile), "old matrix\n");
  ExpectNoTemporaries();
}

TEST(PreviousCalibrationTest, AReadOnlyFolderKeepsTheOldFiles) {
  // Root is not held back by permission bits, so the writes would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  WorkDir dir;
  ASSERT_TRUE(ReplaceCalibration(Matrix(600), Distortion(-0.1)));
  ASSERT_TRUE(ReplaceCalibration(Matrix(610), Distortion(-0.2)));
  // Creating and renaming files needs write permission on the folder, not on the files, so taking
  // it from both folders blocks either pair.
  fs::permissions(calib_path, fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(kPreviousFolder, fs::perms::owner_write, fs::perm_options::remove);
  std::string error;
  EXPECT_FALSE(ReplaceCalibration(Matrix(620), Distortion(-0.3), &error));
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  EXPECT_FALSE(RestorePrevious(&error));
  // Given back before the comparisons, since files in a folder without write permission cannot be
  // deleted when the test is over.
  fs::permissions(calib_path, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(kPreviousFolder, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(Current(), Texts(610, -0.2));
  EXPECT_EQ(Kept(), Texts(600, -0.1));
}

TEST(PreviousCalibrationTest, WithoutTheCalibrationFolderNothingIsCreated) {
  // `false` leaves out the Calibration folder. The operation must report the file it could not
  // write and not create the folder on its own.
  WorkDir dir(false);
  std::string error;
  EXPECT_FALSE(ReplaceCalibration(Matrix(620), Distortion(-0.3), &error));
  EXPECT_NE(error.find("cameraMatrix.txt"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(calib_path));
}

}  // namespace
}  // namespace cvpos
