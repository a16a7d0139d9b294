// Writes a working folder for `cvpos --check-calibration`: the calibration of the test scene's
// camera in Calibration/ and six board pictures in Check/ taken by that camera with its focal
// length scaled by FACTOR. Usage: check_fixture FOLDER FACTOR
#include <cstdlib>
#include <filesystem>

#include "calibration/calibration_file.h"
#include "chessboard_scene.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(argv[1]) / "Calibration");
  fs::create_directories(fs::path(argv[1]) / "Check");
  fs::current_path(argv[1]);
  cvpos::testing::SceneCamera calibrated, now;
  now.fx *= std::atof(argv[2]);
  now.fy *= std::atof(argv[2]);
  if (!cvpos::Write_calibration_file(cvpos::kCameraMatrixFile, cv::Mat(calibrated.K())) ||
      !cvpos::Write_calibration_file(cvpos::kDistortionFile, cv::Mat::zeros(1, 5, CV_64F)))
    return 1;
  cvpos::testing::WritePictures(cvpos::testing::ChessboardViews(now, 6), "Check", "view", "png");
  return 0;
}
