// The floor of a whole-process CPU figure: the bare OpenCV work that cvpos does in a mode, at
// the rates cvpos does it, with nothing else around it. Prints the share of one core it took.
//
//   bench_cpu_floor idle|tracking|marker WIDTHxHEIGHT SECONDS
//   bench_cpu_floor box WIDTHxHEIGHT      (the demo object's box, where both start tracking)
//
// Every mode renders the demo scene 30 times a second (the camera). Idle and tracking then
// turn a frame into the displayed picture 10 times a second; tracking updates a MEDIANFLOW, a
// CSRT and a MOSSE tracker 10 times a second; marker mode detects and measures the marker and
// turns the frame into the displayed picture 25 times a second.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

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

}  // namespace

int main(int argc, char** argv) {
  // "box WIDTHxHEIGHT": the demo object's box at the start, for --box.
  if (argc == 3 && std::string(argv[1]) == "box") {
    cvpos::DemoScene scene(cvpos::ParseDemoOptions(std::string("size=") + argv[2]).size);
    const cv::Rect b = scene.truthAt(0).object;
    std::printf("%d,%d,%d,%d\n", b.x, b.y, b.width, b.height);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s idle|tracking|marker WIDTHxHEIGHT SECONDS\n", argv[0]);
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
  auto nextFrame = start, nextCycle = start;
  const auto framePeriod = std::chrono::microseconds(1000000 / 30);
  const auto cyclePeriod = std::chrono::milliseconds(mode == "marker" ? 40 : 100);
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto now = Clock::now();
    if (now >= nextFrame) {
      scene.render(std::chrono::duration<double>(now - start).count(), frame);
      nextFrame += framePeriod;
    }
    if (now >= nextCycle) {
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
    std::this_thread::sleep_until(std::min(nextFrame, nextCycle));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.4f\n", (CpuSeconds() - cpu0) / wall);
  return 0;
}
