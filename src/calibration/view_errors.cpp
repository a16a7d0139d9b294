/*
 * Measures how well a calibration fits each of its views, and undistorts frames for a preview.
 * ComputeViewErrors projects each view's board points with its fitted pose, compares them with the
 * found corners and has WorstViews rank the results. UndistortPreview is independent of that: it
 * checks and copies the parameters once, then keeps its remap tables between calls to Apply for as
 * long as the frame size stays the same.
 */
#include "calibration/view_errors.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace cvpos {

// Entry i of the points, corners and poses has to describe the same view; differing counts, or a
// view without points, throw std::invalid_argument.
ViewErrors ComputeViewErrors(const std::vector<std::vector<cv::Point3f>>& objpoints,
                             const std::vector<std::vector<cv::Point2f>>& imgpoints,
                             const CameraCalibration& cal) {
  const size_t n = objpoints.size();
  if (imgpoints.size() != n || cal.rvecs.size() != n || cal.tvecs.size() != n) {
    throw std::invalid_argument("views, found corners and poses differ in number");
  }
  ViewErrors out;
  double totalSquares = 0;
  size_t totalPoints = 0;
  for (size_t i = 0; i < n; ++i) {
    if (objpoints[i].size() != imgpoints[i].size() || objpoints[i].empty()) {
      throw std::invalid_argument("view " + std::to_string(i) +
                                  ": board and found corners differ in number");
    }
    std::vector<cv::Point2f> projected;
    cv::projectPoints(objpoints[i], cal.rvecs[i], cal.tvecs[i], cal.mtx, cal.dist, projected);
    double squares = 0;
    for (size_t k = 0; k < projected.size(); ++k) {
      cv::Point2d d = cv::Point2d(imgpoints[i][k]) - cv::Point2d(projected[k]);
      squares += d.dot(d);
    }
    out.rms.push_back(std::sqrt(squares / static_cast<double>(projected.size())));
    // Squares are pooled over points, so large views weigh more: 10 points at 1 px and 90 at 0
    // give about 0.32 overall, not the 0.5 that averaging the two views would.
    totalSquares += squares;
    totalPoints += projected.size();
  }
  if (totalPoints > 0) out.overall = std::sqrt(totalSquares / static_cast<double>(totalPoints));
  out.worst = WorstViews(out.rms);
  return out;
}

// Returns indices, largest error first: {0.2, 0.9, 0.5} with a count of 2 gives 1, 2. The stable
// sort keeps equal errors in view order; a negative count gives an empty list and one too large
// gives all views.
std::vector<int> WorstViews(const std::vector<double>& rms, int count) {
  std::vector<int> order(rms.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rms[a] > rms[b]; });
  order.resize(std::min(order.size(), static_cast<size_t>(std::max(0, count))));
  return order;
}

UndistortPreview::UndistortPreview(const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                                   double alpha)
    : alpha_(alpha) {
  if (cameraMatrix.rows != 3 || cameraMatrix.cols != 3 || cameraMatrix.channels() != 1) {
    throw std::invalid_argument("the camera matrix is not 3 x 3");
  }
  const int k = static_cast<int>(distortion.total());
  if (distortion.channels() != 1 || !(k == 4 || k == 5 || k == 8 || k == 12 || k == 14)) {
    throw std::invalid_argument("there must be 4, 5, 8, 12 or 14 distortion coefficients");
  }
  cameraMatrix.convertTo(matrix_, CV_64F);
  // Flattened to one row, so row and column vectors are both accepted.
  distortion.reshape(1, 1).convertTo(distortion_, CV_64F);
}

cv::Mat UndistortPreview::Apply(const cv::Mat& frame) {
  if (frame.empty()) return {};
  // The tables depend on the frame size, so they are built at the first frame and again whenever
  // the size changes; frames that alternate between two sizes rebuild them each time.
  if (frame.size() != mapSize_) {
    newMatrix_ = cv::getOptimalNewCameraMatrix(matrix_, distortion_, frame.size(), alpha_);
    // Fixed-point maps: the fastest remap, and a preview needs no more precision.
    cv::initUndistortRectifyMap(matrix_, distortion_, cv::Mat(), newMatrix_, frame.size(), CV_16SC2,
                                map1_, map2_);
    mapSize_ = frame.size();
  }
  cv::Mat out;
  // Output pixels whose source lies outside the frame become black.
  cv::remap(frame, out, map1_, map2_, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  return out;
}

}  // namespace cvpos
