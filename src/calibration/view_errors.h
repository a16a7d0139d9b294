#pragma once
// How well a calibration fits each chessboard view, so the operator can see which pictures
// spoil it and retake them, and an undistorted live preview to judge the result by eye.

#include <vector>

#include <opencv2/core.hpp>

#include "calibration/calibration_run.h"

namespace cvpos {

// How many of the worst views the window names.
constexpr int kWorstViewCount = 3;

struct ViewErrors {
  // Per view: root mean square distance, in pixels, between the found corners and the board
  // projected with the calibration.
  std::vector<double> rms;
  // The same over all corners of all views; what calibrateCamera returns.
  double overall = 0;
  // Indices of up to kWorstViewCount views with the largest error, worst first.
  std::vector<int> worst;
};

// Reprojects every view with its rvec and tvec. Throws std::invalid_argument when the views,
// the poses or the corner counts of a view do not match up, and cv::Exception when OpenCV
// cannot use the calibration's matrices.
ViewErrors ComputeViewErrors(const std::vector<std::vector<cv::Point3f>>& objpoints,
                             const std::vector<std::vector<cv::Point2f>>& imgpoints,
                             const CameraCalibration& cal);

// Indices of the `count` largest errors, largest first; equal errors keep their view order.
std::vector<int> WorstViews(const std::vector<double>& rms, int count = kWorstViewCount);

// The camera picture as the calibration undoes its lens distortion. The undistortion maps are
// made at the first picture and again whenever the picture size changes; the calibration must
// belong to pictures of that size. For one thread.
class UndistortPreview {
 public:
  // `alpha` as getOptimalNewCameraMatrix takes it: 1 keeps every camera pixel (black corners
  // where the picture bends in), 0 fills the picture with valid pixels only. Throws
  // std::invalid_argument unless the matrix is 3 x 3 and there are 4, 5, 8, 12 or 14
  // distortion coefficients.
  UndistortPreview(const cv::Mat& cameraMatrix, const cv::Mat& distortion, double alpha = 1);

  // The undistorted picture, of the same size and type; an empty picture gives an empty one.
  cv::Mat Apply(const cv::Mat& frame);

  // The camera matrix of the undistorted pictures; empty before the first picture.
  cv::Mat NewCameraMatrix() const { return newMatrix_; }

 private:
  cv::Mat matrix_, distortion_;
  double alpha_;
  cv::Size mapSize_;
  cv::Mat map1_, map2_, newMatrix_;
};

}  // namespace cvpos
