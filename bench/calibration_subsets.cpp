// The uncertainty map against what happens: 20 calibrations of the same camera from 25 views
// each (disjoint sets of views, corners with 0.2 px of noise), and at a grid of picture points
// the spread of their projections of one point against the uncertainty each predicted. Prints
// a Markdown table; exits 1 when a centre or corner point is off by more than a factor of 2.
// Build calibration_subsets and run build/bench/calibration_subsets (about a minute).

#include <cmath>
#include <cstdio>

#include <opencv2/calib3d.hpp>

#include "calibration/uncertainty.h"
#include "synthetic_views.h"

int main() {
  using namespace cvpos;
  testing::SceneCamera cam;
  cam.fx = 900;
  cam.fy = 890;
  cam.cx = 645;
  cam.cy = 355;
  cam.size = cv::Size(1280, 720);
  cam.distortion = {-0.2, 0.08, 0.001, -0.0005, 0.0};
  constexpr int kSubsets = 20, kViews = 25;
  const cv::Size grid(5, 3);
  std::vector<cv::Point2d> pixels, normal;
  for (int r = 0; r < grid.height; ++r)
    for (int c = 0; c < grid.width; ++c) pixels.push_back(GridPoint(r, c, cam.size, grid));
  cv::undistortPoints(pixels, normal, cv::Mat(cam.K()), cam.distortion);
  std::vector<cv::Point3d> points;
  for (auto& p : normal) points.emplace_back(p.x, p.y, 1.0);

  std::vector<std::vector<cv::Point2d>> projections;
  cv::Mat predicted = cv::Mat::zeros(grid.height, grid.width, CV_64F);
  for (int s = 0; s < kSubsets; ++s) {
    CalibrationViews views = testing::SyntheticViews(cam, kViews, 0.2, 1000 + s);
    CameraCalibration cal = CalibrateViews(views.objectPoints, views.imagePoints, cam.size);
    UncertaintyResult u = ProjectionUncertainty(views, cal, cam.size, grid);
    if (!u.valid) {
      std::printf("subset %d: no map: %s\n", s, u.problem.c_str());
      return 1;
    }
    predicted += u.map.px / kSubsets;
    std::vector<cv::Point2d> proj;
    cv::projectPoints(points, cv::Vec3d(), cv::Vec3d(), cal.mtx, cal.dist, proj);
    projections.push_back(proj);
  }
  std::printf("| point | x | y | predicted px | spread px | ratio |\n|---|---|---|---|---|---|\n");
  bool ok = true;
  const int centre = grid.width * (grid.height / 2) + grid.width / 2;
  for (int i = 0; i < grid.area(); ++i) {
    cv::Point2d mean(0, 0);
    for (auto& p : projections) mean += p[i] / kSubsets;
    double squares = 0;
    for (auto& p : projections) squares += (p[i] - mean).dot(p[i] - mean);
    double spread = std::sqrt(squares / (kSubsets - 1));
    double expected = predicted.at<double>(i / grid.width, i % grid.width);
    double ratio = spread / expected;
    bool judged = i == centre || i == 0 || i == grid.width - 1 || i == grid.area() - grid.width ||
                  i == grid.area() - 1;
    if (judged && (ratio < 0.5 || ratio > 2.0)) ok = false;
    std::printf("| %d%s | %.0f | %.0f | %.3f | %.3f | %.2f |\n", i, judged ? " *" : "", pixels[i].x,
                pixels[i].y, expected, spread, ratio);
  }
  std::printf("\n* judged: within a factor of 2 %s\n", ok ? "at every one" : "NOT everywhere");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
