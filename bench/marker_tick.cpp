// Cost of the estimator's Track (grey, detect, pose, choice, angles, drawing) in each mode
// against the bare OpenCV calls it makes on the same frames. Frames are rendered markers over a
// textured background, or the background alone. Pairs are
// "marker_tick/ours/<w>/<h>/<marker>/<mode>" and "marker_tick/bare/<w>/<h>/<marker>/<mode>",
// mode 0 default, 1 precision, 2 pose filter (with smoothing), 3 fast detection; the ratios
// print at the end.

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "marker/aruco.h"
#include "marker_scene.h"
#include "ratio.h"

namespace {

using namespace cvpos;

constexpr int kFrames = 16;

struct Scene {
  testing::SceneCamera camera;
  std::vector<cv::Mat> frames;
};

// Frames of the given size, each with the marker at a different pose when `marker` is set.
const Scene& SceneFor(int w, int h, bool marker) {
  static std::map<std::tuple<int, int, bool>, std::unique_ptr<Scene>> scenes;
  auto& slot = scenes[{w, h, marker}];
  if (slot) return *slot;
  double f = 0.95 * w;
  slot.reset(new Scene{
      testing::SceneCamera{f, f, (w - 1) / 2.0, (h - 1) / 2.0, cv::Size(w, h), {-0.1, 0.05, 0, 0, 0}},
      {}});
  cv::Ptr<cv::aruco::Dictionary> dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  testing::Card card = testing::MarkerCard(dict, 1, 10.0, 2.5);
  cv::RNG rng(5);
  for (int i = 0; i < kFrames; ++i) {
    // A textured table, so the detector has candidates to turn down in every frame.
    cv::Mat texture(h, w, CV_8UC3);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(texture, texture, cv::Size(9, 9), 0);
    cv::Mat frame;
    if (marker) {
      testing::TruePose pose =
          testing::PoseFromAttitude(10.0 * (i % 3 - 1), 8.0 * (i % 4 - 1.5), 22.5 * i,
                                    {0.2 * (i % 5) - 0.4, 0.3 * (i % 3) - 0.3, 40.0 + i});
      frame = testing::RenderCard(slot->camera, card, pose.R, pose.t);
    } else {
      frame = cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 90, 90));
    }
    cv::addWeighted(frame, 0.8, texture, 0.2, 0.0, frame);
    slot->frames.push_back(frame);
  }
  return *slot;
}

ArucoSettings SettingsFor(const Scene& scene, int mode) {
  ArucoSettings s;
  s.camera_matrix = scene.camera.K();
  s.camera_distortion = scene.camera.distortion;
  s.precision = mode == 1;
  s.poseFilter = mode == 2;
  s.smoothing = mode == 2;
  s.fastDetection = mode == 3;
  return s;
}

void Ours(benchmark::State& state) {
  const Scene& scene = SceneFor(state.range(0), state.range(1), state.range(2) != 0);
  Aruco estimator(SettingsFor(scene, static_cast<int>(state.range(3))));
  size_t i = 0;
  int seen = 0;
  auto t = std::chrono::steady_clock::now();
  cv::Mat annotated;
  for (auto _ : state) {
    // The picture to draw on is a copy: frames are never written once published.
    scene.frames[i++ % scene.frames.size()].copyTo(annotated);
    t += std::chrono::milliseconds(kArucoTickMs);
    seen += estimator.Track(annotated, &annotated, t).seen;
  }
  state.counters["seen"] = benchmark::Counter(seen, benchmark::Counter::kAvgIterations);
}

// The OpenCV calls of one Track in the same mode, in the same order, with nothing around them.
void Bare(benchmark::State& state) {
  const Scene& scene = SceneFor(state.range(0), state.range(1), state.range(2) != 0);
  const int mode = static_cast<int>(state.range(3));
  ArucoSettings s = SettingsFor(scene, mode);
  cv::Ptr<cv::aruco::Dictionary> dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  cv::Ptr<cv::aruco::DetectorParameters> params = cv::aruco::DetectorParameters::create();
  if (s.precision) params->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
  if (s.fastDetection) {
    params->useAruco3Detection = true;
    params->minMarkerLengthRatioOriginalImg = kFastDetectionMinMarkerRatio;
  }
  const float h = 5.0f;
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  size_t i = 0;
  int seen = 0;
  cv::Mat frame, grey;
  for (auto _ : state) {
    scene.frames[i++ % scene.frames.size()].copyTo(frame);
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(grey, dict, corners, ids, params);
    if (!ids.empty() && ids[0] == 1) {
      std::vector<cv::Vec3d> rvecs, tvecs;
      if (mode == 2) {
        cv::solvePnPGeneric(object, corners[0], s.camera_matrix, s.camera_distortion, rvecs,
                            tvecs, false, cv::SOLVEPNP_IPPE_SQUARE);
      } else if (mode == 1) {
        rvecs.resize(1);
        tvecs.resize(1);
        cv::solvePnP(object, corners[0], s.camera_matrix, s.camera_distortion, rvecs[0],
                     tvecs[0], false, cv::SOLVEPNP_IPPE_SQUARE);
      } else {
        cv::aruco::estimatePoseSingleMarkers(corners, 10.0f, s.camera_matrix,
                                             s.camera_distortion, rvecs, tvecs);
      }
      std::vector<cv::Point2f> projected;
      cv::projectPoints(object, rvecs[0], tvecs[0], s.camera_matrix, s.camera_distortion,
                        projected);
      cv::aruco::drawDetectedMarkers(frame, corners);
      cv::drawFrameAxes(frame, s.camera_matrix, s.camera_distortion, rvecs[0], tvecs[0], 10.0f);
      cv::Matx33d R;
      cv::Rodrigues(rvecs[0], R);
      benchmark::DoNotOptimize(R.val);
      ++seen;
    }
    benchmark::DoNotOptimize(frame.data);
  }
  state.counters["seen"] = benchmark::Counter(seen, benchmark::Counter::kAvgIterations);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int mode : {0, 1, 2, 3}) {
    for (int marker : {1, 0}) {
      b->Args({640, 480, marker, mode});
      b->Args({1280, 720, marker, mode});
    }
  }
  b->ArgNames({"w", "h", "marker", "mode"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Bare)->Name("marker_tick/bare")->Apply(Sizes);
BENCHMARK(Ours)->Name("marker_tick/ours")->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  return cvpos::bench::RunWithRatios(argc, argv);
}
