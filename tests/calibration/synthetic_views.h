#pragma once
// Board corners as a known camera sees them, with Gaussian noise, without rendering: for the
// statistics of the uncertainty map, which need many independent calibrations.

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibration/calibration_run.h"
#include "calibration/uncertainty.h"
#include "scene_camera.h"

namespace cvpos::testing {

// `count` views of a 9 x 6 corner board (unit squares) at varied poses, spread over the
// picture, corners moved by noise of `noisePx` per coordinate. `parallel` keeps every view at
// the same rotation.
inline CalibrationViews SyntheticViews(const SceneCamera& cam, int count, double noisePx,
                                       unsigned seed, bool parallel = false) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, noisePx);
  std::uniform_real_distribution<double> angle(-35.0, 35.0), shift(-1.0, 1.0);
  std::vector<cv::Point3f> board = MakeObjectPoints(9, 6);
  cv::Mat dist = cam.distortion.empty() ? cv::Mat::zeros(1, 5, CV_64F)
                                        : cv::Mat(cam.distortion, true).reshape(1, 1);
  CalibrationViews views;
  while (static_cast<int>(views.imagePoints.size()) < count) {
    cv::Vec3d rvec = parallel ? cv::Vec3d(0.3, 0.2, 0.1)
                              : cv::Vec3d(angle(rng), angle(rng), angle(rng) / 2) * (CV_PI / 180);
    double z = 14.0 + 6.0 * (shift(rng) + 1.0) / 2.0;
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    // The board's centre anywhere in the picture at that depth.
    cv::Vec3d centre((cam.cx + shift(rng) * cam.size.width * 0.4 - cam.cx) * z / cam.fx,
                     (cam.cy + shift(rng) * cam.size.height * 0.4 - cam.cy) * z / cam.fy, z);
    cv::Vec3d tvec = centre - R * cv::Vec3d(2.5, 4.0, 0.0);
    std::vector<cv::Point2f> corners;
    cv::projectPoints(board, rvec, tvec, cv::Mat(cam.K()), dist, corners);
    bool inside = true;
    for (cv::Point2f& p : corners) {
      p.x += static_cast<float>(noise(rng));
      p.y += static_cast<float>(noise(rng));
      if (p.x < 0 || p.y < 0 || p.x > cam.size.width - 1 || p.y > cam.size.height - 1)
        inside = false;
    }
    if (!inside) continue;
    views.objectPoints.push_back(board);
    views.imagePoints.push_back(corners);
  }
  return views;
}

}  // namespace cvpos::testing
