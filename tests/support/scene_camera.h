#pragma once
// The camera that renders the test scenes (chessboards, marker cards): a pinhole with known
// intrinsics and, when given, lens distortion in OpenCV's model.

#include <vector>

#include <opencv2/core.hpp>

namespace cvpos::testing {

struct SceneCamera {
  double fx = 620, fy = 610, cx = 331, cy = 236;
  cv::Size size{640, 480};
  // OpenCV's distortion coefficients (k1, k2, p1, p2[, k3...]); empty for a perfect lens.
  std::vector<double> distortion;

  cv::Matx33d K() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }
};

}  // namespace cvpos::testing
