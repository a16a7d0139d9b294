// Cost of one marker tick (read, grey, detect, pose, draw, angles, displayed picture) against
// the bare OpenCV calls it makes on the same frames. Frames are rendered markers over a
// textured background, or the background alone. Pairs are "marker_tick/ours/<w>/<h>/<marker>"
// and "marker_tick/bare/<w>/<h>/<marker>"; the ratios print at the end.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "camera/capture.h"
#include "app/display.h"
#include "camera/frame_source.h"
#include "marker/aruco.h"
#include "marker_scene.h"
#include "null_services.h"
#include "ratio.h"

namespace {

using cvpos::bench::NoTimers;
using cvpos::bench::NoWindow;

using namespace cvpos;

constexpr int kFrames = 16;



// Plays the frames in a loop, handing out a copy of each as a camera would.
class LoopSource : public FrameSource {
 public:
  explicit LoopSource(const std::vector<cv::Mat>& frames) : frames_(frames) {}
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    frames_[next_++ % frames_.size()].copyTo(frame);
    return true;
  }
  std::string describe() const override { return "benchmark frames"; }

 private:
  const std::vector<cv::Mat>& frames_;
  size_t next_ = 0;
};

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
  slot.reset(
      new Scene{testing::SceneCamera(cv::Size(w, h),
                                     cv::Matx33d(f, 0, (w - 1) / 2.0, 0, f, (h - 1) / 2.0, 0, 0, 1),
                                     {-0.1, 0.05, 0, 0, 0}),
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

ArucoSettings SettingsFor(const Scene& scene) {
  ArucoSettings s;
  s.camera_matrix = scene.camera.K();
  s.camera_distortion = scene.camera.distortion();
  return s;
}

void Ours(benchmark::State& state) {
  const Scene& scene = SceneFor(state.range(0), state.range(1), state.range(2) != 0);
  NoTimers timers;
  NoWindow window;
  App app(timers, window);
  app.cap = std::make_shared<Capture>(std::make_unique<LoopSource>(scene.frames), nullptr);
  auto estimator = std::make_shared<Aruco>(app, app.cap, SettingsFor(scene));
  app.arucoRunning = true;
  app.aList.push_back(estimator);
  int seen = 0;
  for (auto _ : state) {
    estimator->Aruco_run();
    seen += estimator->marking;
  }
  state.counters["seen"] = benchmark::Counter(seen, benchmark::Counter::kAvgIterations);
}

// The OpenCV calls of one tick, in the tick's order, with nothing around them.
void Bare(benchmark::State& state) {
  const Scene& scene = SceneFor(state.range(0), state.range(1), state.range(2) != 0);
  ArucoSettings s = SettingsFor(scene);
  cv::Ptr<cv::aruco::Dictionary> dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  cv::Ptr<cv::aruco::DetectorParameters> params = cv::aruco::DetectorParameters::create();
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
      cv::aruco::estimatePoseSingleMarkers(corners, 10.0f, s.camera_matrix, s.camera_distortion,
                                           rvecs, tvecs);
      cv::aruco::drawDetectedMarkers(frame, corners);
      cv::drawFrameAxes(frame, s.camera_matrix, s.camera_distortion, rvecs[0], tvecs[0], 10.0f);
      cv::Matx33d R;
      cv::Rodrigues(rvecs[0], R);
      benchmark::DoNotOptimize(R.val);
      ++seen;
    }
    cv::Mat rgb, shown;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, shown, cv::Size(kDisplayWidth, kDisplayHeight), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(shown.data);
  }
  state.counters["seen"] = benchmark::Counter(seen, benchmark::Counter::kAvgIterations);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int marker : {1, 0}) {
    b->Args({640, 480, marker});
    b->Args({1280, 720, marker});
  }
  b->ArgNames({"w", "h", "marker"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Bare)->Name("marker_tick/bare")->Apply(Sizes);
BENCHMARK(Ours)->Name("marker_tick/ours")->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  return cvpos::bench::RunWithRatios(argc, argv);
}
