// The uncertainty map of a calibration against the bare OpenCV work it is made of:
//   uncertainty_map   the map of 56 views of 54 corners at 1280x720 (Jacobians of every view,
//                     the Schur complement, the covariance, the grid) vs projectPoints with
//                     Jacobians over the same views alone. It runs after each calibration on
//                     the run's worker and must stay well under 2 s.
//   cross_check       the two half calibrations and their difference map vs calibrateCamera
//                     on the two halves.

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include "calibration/uncertainty.h"
#include "ratio.h"
#include "synthetic_views.h"

namespace {

using cvpos::CalibrationViews;
using cvpos::CameraCalibration;

constexpr int kViews = 56;

cvpos::testing::SceneCamera Camera() {
  cvpos::testing::SceneCamera cam;
  cam.fx = 900;
  cam.fy = 890;
  cam.cx = 645;
  cam.cy = 355;
  cam.size = cv::Size(1280, 720);
  cam.distortion = {-0.2, 0.08, 0.001, -0.0005, 0.0};
  return cam;
}

struct Fixture {
  CalibrationViews views;
  CameraCalibration cal;
  cv::Size picture;
};

const Fixture& Fitted() {
  static const Fixture f = [] {
    Fixture x;
    cvpos::testing::SceneCamera cam = Camera();
    x.views = cvpos::testing::SyntheticViews(cam, kViews, 0.2, 1);
    x.cal = cvpos::CalibrateViews(x.views.objectPoints, x.views.imagePoints, cam.size);
    x.picture = cam.size;
    return x;
  }();
  return f;
}

void MapBare(benchmark::State& state) {
  const Fixture& f = Fitted();
  for (auto _ : state) {
    for (size_t v = 0; v < f.views.objectPoints.size(); ++v) {
      std::vector<cv::Point2f> proj;
      cv::Mat J;
      cv::projectPoints(f.views.objectPoints[v], f.cal.rvecs[v], f.cal.tvecs[v], f.cal.mtx,
                        f.cal.dist, proj, J);
      benchmark::DoNotOptimize(J.data);
    }
  }
}

void MapOurs(benchmark::State& state) {
  const Fixture& f = Fitted();
  for (auto _ : state) {
    cvpos::UncertaintyResult u = cvpos::ProjectionUncertainty(f.views, f.cal, f.picture);
    if (!u.valid) state.SkipWithError(u.problem.c_str());
    benchmark::DoNotOptimize(u.map.worst);
  }
}

void CrossBare(benchmark::State& state) {
  const Fixture& f = Fitted();
  for (auto _ : state) {
    for (int h = 0; h < 2; ++h) {
      CalibrationViews part;
      for (size_t v = h; v < f.views.objectPoints.size(); v += 2) {
        part.objectPoints.push_back(f.views.objectPoints[v]);
        part.imagePoints.push_back(f.views.imagePoints[v]);
      }
      cv::Mat K, d;
      std::vector<cv::Mat> r, t;
      benchmark::DoNotOptimize(
          cv::calibrateCamera(part.objectPoints, part.imagePoints, f.picture, K, d, r, t));
    }
  }
}

void CrossOurs(benchmark::State& state) {
  const Fixture& f = Fitted();
  for (auto _ : state) {
    cvpos::CrossCheck c = cvpos::CrossCheckViews(f.views, f.cal, f.picture);
    if (!c.valid) state.SkipWithError(c.problem.c_str());
    benchmark::DoNotOptimize(c.difference.worst);
  }
}

BENCHMARK(MapBare)->Name("uncertainty_map/bare/56_views")->Unit(benchmark::kMillisecond);
BENCHMARK(MapOurs)->Name("uncertainty_map/ours/56_views")->Unit(benchmark::kMillisecond);
BENCHMARK(CrossBare)->Name("cross_check/bare/56_views")->Unit(benchmark::kMillisecond);
BENCHMARK(CrossOurs)->Name("cross_check/ours/56_views")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return cvpos::bench::RunWithRatios(argc, argv);
}
