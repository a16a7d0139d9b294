// The floor of a whole-process CPU figure: the bare OpenCV work that cvpos does in a mode, at
// the rates cvpos does it, with nothing else around it. Prints the share of one core it took.
//
//   bench_cpu_floor idle|tracking|marker WIDTHxHEIGHT SECONDS
//   bench_cpu_floor box WIDTHxHEIGHT      (the demo object's box, where both start tracking)
//   bench_cpu_floor loop WIDTHxHEIGHT SECONDS
//
// Every mode makes a demo frame only when it is used, as the frame loop does. Idle and
// tracking render a frame and turn it into the displayed picture 10 times a second; tracking
// also updates a MEDIANFLOW, a CSRT and a MOSSE tracker on it; marker mode renders, detects
// and measures the marker and turns the frame into the displayed picture 25 times a second.
//
// "loop" is the idle cost of the frame loop itself: the demo scene behind a running FrameLoop
// (30 pictures a second grabbed) with one consumer that takes and displays the newest frame 10
// times a second, against the idle floor above over the same time. Prints both shares of a core
// and their ratio (goal: at most 1.3).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include "camera/frame_loop.h"
#include "demo/demo_scene.h"
#include "tracking/allocator.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

void Display(const cv::Mat& bgr) {
  cv::Mat scaled, out;
  cv::resize(bgr, scaled, cv::Size(1024, 720));
  cv::cvtColor(scaled, out, cv::COLOR_BGR2BGRA);
}

// Share of one core the process used while fn ran.
template <typename Fn>
double Share(Fn fn) {
  const auto start = Clock::now();
  const double cpu0 = CpuSeconds();
  fn();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return (CpuSeconds() - cpu0) / wall;
}

// The frame loop on the demo scene with a display taking a frame every 100 ms.
double LoopShare(const cvpos::DemoOptions& options, double seconds) {
  auto source = std::make_shared<std::unique_ptr<cvpos::FrameSource>>(
      std::make_unique<cvpos::DemoSource>(options));
  cvpos::FrameLoop loop([source] { return std::move(*source); }, "demo scene", nullptr);
  loop.Start();
  while (!loop.Latest()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return Share([&] {
    const auto start = Clock::now();
    auto next = start;
    long shown = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
      cvpos::FramePtr f = loop.Latest();
      if (f && f->number != shown) {
        shown = f->number;
        Display(f->image);
      }
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
  });
}

// Rendering a frame only to display it, 10 times a second.
double IdleFloorShare(const cvpos::DemoScene& scene, double seconds) {
  return Share([&] {
    const auto start = Clock::now();
    auto next = start;
    cv::Mat frame;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
      scene.render(std::chrono::duration<double>(Clock::now() - start).count(), frame);
      Display(frame);
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  // "box WIDTHxHEIGHT": the demo object's box at the start, for --box.
  if (argc == 3 && std::string(argv[1]) == "box") {
    cvpos::DemoScene scene(cvpos::ParseDemoOptions(std::string("size=") + argv[2]).size);
    const cv::Rect b = scene.truthAt(0).object;
    std::printf("%d,%d,%d,%d\n", b.x, b.y, b.width, b.height);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "loop") {
    cvpos::TuneAllocatorForTracking();
    const cvpos::DemoOptions options = cvpos::ParseDemoOptions(std::string("size=") + argv[2]);
    const double seconds = std::stod(argv[3]);
    const double ours = LoopShare(options, seconds);
    const double floor = IdleFloorShare(cvpos::DemoScene(options.size), seconds);
    std::printf("loop %.4f floor %.4f ratio %.2f\n", ours, floor, ours / floor);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s idle|tracking|marker|loop WIDTHxHEIGHT SECONDS\n", argv[0]);
    return 2;
  }
  // The same allocator setting as the program, so the floor differs from it by our work only.
  cvpos::TuneAllocatorForTracking();
  const std::string mode = argv[1];
  cvpos::DemoOptions options = cvpos::ParseDemoOptions(std::string("size=") + argv[2]);
  const double seconds = std::stod(argv[3]);
  cvpos::DemoScene scene(options.size);

  cv::Mat frame;
  scene.render(0.0, frame);
  std::vector<cv::Ptr<cv::legacy::Tracker>> trackers;
  if (mode == "tracking") {
    const cv::Rect box = scene.truthAt(0).object;
    trackers = {cv::legacy::TrackerMedianFlow::create(), cv::legacy::TrackerCSRT::create(),
                cv::legacy::TrackerMOSSE::create()};
    for (auto& t : trackers) t->init(frame, box);
  }
  auto dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  auto params = cv::aruco::DetectorParameters::create();
  const cv::Matx33d K = scene.cameraMatrix();

  const auto start = Clock::now();
  const double cpu0 = CpuSeconds();
  auto nextCycle = start;
  const auto cyclePeriod = std::chrono::milliseconds(mode == "marker" ? 40 : 100);
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto now = Clock::now();
    if (now >= nextCycle) {
      scene.render(std::chrono::duration<double>(now - start).count(), frame);
      if (mode == "tracking") {
        for (auto& t : trackers) {
          cv::Rect2d b;
          t->update(frame, b);
        }
      } else if (mode == "marker") {
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        std::vector<std::vector<cv::Point2f>> corners;
        std::vector<int> ids;
        cv::aruco::detectMarkers(grey, dict, corners, ids, params);
        if (!ids.empty()) {
          std::vector<cv::Vec3d> r, t;
          cv::aruco::estimatePoseSingleMarkers(corners, 10.0f, K, cv::noArray(), r, t);
        }
      }
      Display(frame);
      nextCycle += cyclePeriod;
    }
    std::this_thread::sleep_until(nextCycle);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.4f\n", (CpuSeconds() - cpu0) / wall);
  return 0;
}
