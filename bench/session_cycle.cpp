// One measurement cycle as the program runs it: a camera picture into the frame loop (read,
// normalise, number, publish) and the engine's step on it (three trackers, or the marker
// estimator; the annotated picture at most every 33 ms) up to the published measurement,
// against the bare work: the same picture rendered and the same OpenCV calls made directly. Pairs are "cycle/ours/<mode>/<w>/<h>" and
// "cycle/bare/<mode>/<w>/<h>", mode 0 tracking (MEDIANFLOW, CSRT, MOSSE), 1 marker.

#include <memory>

#include <benchmark/benchmark.h>
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include "util/process_printer.h"
#include "ui/text_panel.h"
#include "camera/frame_loop.h"
#include "demo/demo_scene.h"
#include "null_services.h"
#include "ratio.h"
#include "session/session.h"

namespace {

using namespace cvpos;

// The demo scene at a fixed rate of scene time per read, so both sides see the same pictures.
std::unique_ptr<DemoSource> Demo(int w, int h) {
  return std::make_unique<DemoSource>(
      ParseDemoOptions("camera=still,fps=30,size=" + std::to_string(w) + "x" + std::to_string(h)));
}

void Ours(benchmark::State& state) {
  const bool marker = state.range(0) == 1;
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  bench::NoTimers timers;
  ProcessPrinter printer;
  printer.printSink = [](const std::string&) {};
  auto demo = Demo(w, h);
  const DemoScene& scene = demo->scene();
  const cv::Rect object = scene.truthAt(0).object;
  const cv::Matx33d K = scene.cameraMatrix();
  auto holder = std::make_shared<std::unique_ptr<FrameSource>>(std::move(demo));
  auto frames = std::make_shared<FrameLoop>([holder] { return std::move(*holder); }, "demo",
                                            [](const std::string&) {});
  Session::Options so;
  so.threaded = false;  // the engine's step on this thread: the work itself, no waiting
  Session session(printer, timers, so);
  session.UseFrames(frames);
  frames->Step();
  if (marker) {
    ArucoSettings a;
    a.camera_matrix = K;
    a.camera_distortion = {0, 0, 0, 0, 0};
    session.StartMarker(a);
  } else {
    TrackingSettings t;
    t.kinds = {"MEDIANFLOW", "CSRT", "MOSSE"};
    session.StartTracking(t, object, frames->Latest());
  }
  for (auto _ : state) {
    frames->Step();
    session.engine().Step();
    benchmark::DoNotOptimize(session.latest().frame);
  }
}

void Bare(benchmark::State& state) {
  const bool marker = state.range(0) == 1;
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  auto demo = Demo(w, h);
  cv::Mat frame;
  demo->read(frame);
  const cv::Matx33d K = demo->scene().cameraMatrix();
  std::vector<cv::Ptr<cv::legacy::Tracker>> trackers;
  if (!marker) {
    const cv::Rect object = demo->scene().truthAt(0).object;
    trackers = {cv::legacy::TrackerMedianFlow::create(), cv::legacy::TrackerCSRT::create(),
                cv::legacy::TrackerMOSSE::create()};
    for (auto& t : trackers) t->init(frame, object);
  }
  auto dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  auto params = cv::aruco::DetectorParameters::create();
  for (auto _ : state) {
    demo->read(frame);
    if (marker) {
      cv::Mat grey, shown = frame.clone();
      cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
      std::vector<std::vector<cv::Point2f>> corners;
      std::vector<int> ids;
      cv::aruco::detectMarkers(grey, dict, corners, ids, params);
      if (!ids.empty()) {
        std::vector<cv::Vec3d> r, t;
        cv::aruco::estimatePoseSingleMarkers(corners, 10.0f, K, cv::noArray(), r, t);
        cv::aruco::drawDetectedMarkers(shown, corners);
        cv::drawFrameAxes(shown, K, cv::noArray(), r[0], t[0], 10.0f);
      }
      // The marker cycle shows its picture: scaled and widened for the window.
      cv::Mat scaled, display;
      cv::resize(shown, scaled, cv::Size(1024, 720));
      cv::cvtColor(scaled, display, cv::COLOR_BGR2BGRA);
      benchmark::DoNotOptimize(display.data);
    } else {
      for (auto& t : trackers) {
        cv::Rect2d b;
        t->update(frame, b);
        benchmark::DoNotOptimize(b);
      }
    }
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (int mode : {0, 1}) {
    b->Args({mode, 640, 480});
    b->Args({mode, 1280, 720});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Ours)->Name("cycle/ours")->Apply(Args);
BENCHMARK(Bare)->Name("cycle/bare")->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  cvpos::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
