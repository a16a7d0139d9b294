// The check of a written calibration on new pictures: does the camera still match it?

#include <filesystem>

#include <gtest/gtest.h>

#include "calibration/calibration_file.h"
#include "calibration/calibration_trust.h"
#include "chessboard_scene.h"
#include "work_dir.h"

namespace cvpos {
namespace {

using testing::SceneCamera;
using testing::WorkDir;

// An ASSERT that fails in here leaves only this helper, not the calling test, which goes on with
// the failure recorded.
void WriteCalibration(const SceneCamera& cam) {
  ASSERT_TRUE(Write_calibration_file(kCameraMatrixFile, cv::Mat(cam.K())));
  // All five coefficients are zero, so the written calibration describes a lens without
  // distortion.
  ASSERT_TRUE(Write_calibration_file(kDistortionFile, cv::Mat::zeros(1, 5, CV_64F)));
}

void WriteViews(const SceneCamera& cam, int count) {
  // The folder name is relative, so a WorkDir has to be in place before this is called.
  std::filesystem::create_directory("Check");
  testing::WritePictures(testing::ChessboardViews(cam, count), "Check", "view", "png");
}

TEST(CalibrationCheck, TellsAMatchingCameraFromOneWhoseFocalLengthChanged) {
  struct Case {
    double focalFactor;
    DriftVerdict verdict;
    const char* start;
  } cases[] = {
      {1.0, DriftVerdict::Matches, "The camera still matches its calibration (error 0.0"},
      {1.03, DriftVerdict::Drifted, "The camera has changed since its calibration (error "},
      {0.97, DriftVerdict::Drifted, "The camera has changed since its calibration (error "},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    SceneCamera calibrated;
    WriteCalibration(calibrated);
    // The file keeps the original focal length and only the pictures come from the altered camera,
    // as if the lens had been changed after calibrating.
    SceneCamera now = calibrated;
    now.fx *= c.focalFactor;
    now.fy *= c.focalFactor;
    WriteViews(now, 6);
    DriftResult r = CheckCalibrationFolder("Check", BoardChoice{});
    EXPECT_EQ(r.verdict, c.verdict) << r.line;
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(r.line.rfind(c.start, 0), 0u) << r.line;
    EXPECT_EQ(r.views, 6);
    ASSERT_TRUE(r.focalMeasured);
    // The change is a signed fraction: a factor of 1.03 must give 0.03 and 0.97 must give -0.03,
    // each within 0.005.
    EXPECT_NEAR(r.focalChange, c.focalFactor - 1, 0.005) << r.line;
  }
}

TEST(CalibrationCheck, CannotTellWithoutCalibrationBoardOrVariedViews) {
  {
    WorkDir dir;
    // The views are good ones, so the missing calibration alone must stop the check.
    WriteViews(SceneCamera{}, 3);
    DriftResult r = CheckCalibrationFolder("Check", BoardChoice{});
    EXPECT_EQ(r.verdict, DriftVerdict::CannotTell);
    EXPECT_EQ(r.line.rfind("No calibration to check: ", 0), 0u) << r.line;
  }
  {
    WorkDir dir;
    WriteCalibration(SceneCamera{});
    std::filesystem::create_directory("Check");
    // Now the calibration and the folder exist, and a plain grey picture leaves only the board to
    // be missed.
    testing::WritePictures({cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(90))}, "Check", "grey",
                           "png");
    DriftResult r = CheckCalibrationFolder("Check", BoardChoice{});
    EXPECT_EQ(r.verdict, DriftVerdict::CannotTell);
    EXPECT_EQ(r.line,
              "Cannot tell whether the camera still matches its calibration: no board found");
  }
  {
    // One view alone cannot tell a longer focal length from a nearer board.
    WorkDir dir;
    WriteCalibration(SceneCamera{});
    // The camera is unchanged, yet Matches would be wrong here: the verdict has to stay open when
    // the focal length could not be measured.
    WriteViews(SceneCamera{}, 1);
    DriftResult r = CheckCalibrationFolder("Check", BoardChoice{});
    EXPECT_EQ(r.verdict, DriftVerdict::CannotTell) << r.line;
    EXPECT_FALSE(r.focalMeasured);
  }
  {
    WorkDir dir;
    WriteCalibration(SceneCamera{});
    // The calibration is present, so the line must blame the folder, and by its name.
    DriftResult r = CheckCalibrationFolder("Missing", BoardChoice{});
    EXPECT_EQ(r.verdict, DriftVerdict::CannotTell);
    EXPECT_EQ(r.line, "Cannot check the calibration: Missing is not a folder");
  }
}

}  // namespace
}  // namespace cvpos
