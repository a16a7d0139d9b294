// Capture-to-send latency and GUI-thread stalls of the measuring path as the program runs it: the
// demo scene at 30 pictures a second through the frame loop's thread, the engine on its own
// thread, each measurement brought to the GUI thread and sent there as a telegram (one telegram
// per measurement) over UDP to 127.0.0.1. Per mode, picture size and measuring rate:
//   lat_med_ms, lat_p95_ms, lat_max_ms  capture of the frame to the send of its telegram
//   step_med_ms                         the measuring step's own time (the same step on the same
//                                       pictures, run alone on this thread)
//   capture_to_measured_ms              median time from capture to the end of its step (the
//                                       rest of the latency is the way to the GUI thread and
//                                       the send)
//   frame_read_ms                       the frame loop's read of one picture alone (the demo
//                                       scene's rendering), which lies between capture and step
//   goal_med_ok, goal_p95_ok            median <= 1.2 x step + 1 ms, 95th percentile <= 2 x step
//   gui_stall_max_ms                    the longest the GUI thread was held (a 1 ms timer's
//                                       longest lateness) while measuring ran
//   measured, skipped                   measurements made, frames passed over between them
// Arguments: mode (0 tracking MEDIANFLOW+CSRT+MOSSE on the object, 1 marker, 2 three CSRT on a
// 600x600 box, 3 idle: nothing measured, the GUI stall the machine gives anyway), width, height,
// every frame (0: the mode's own rate, 1: every camera frame).

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "engine/worker_priority.h"
#include "util/process_printer.h"
#include "camera/frame_loop.h"
#include "demo/demo_scene.h"
#include "null_services.h"
#include "output/telegram.h"
#include "output/udp_socket.h"
#include "session/session.h"

namespace {

using namespace cvpos;
using Clock = std::chrono::steady_clock;

constexpr int kRunMs = 3000;
// Three CSRT on a large box take seconds per step on a small machine: run long enough for a few.
constexpr int kHeavyRunMs = 15000;
constexpr int kStepSamples = 30;
// The step alone is sampled for at most this long (three CSRT on a large box are slow).
constexpr auto kStepSampling = std::chrono::seconds(5);

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  return v[i];
}

std::unique_ptr<FrameSource> Demo(int w, int h, bool paced) {
  return std::make_unique<DemoSource>(ParseDemoOptions(
      std::string(paced ? "" : "fps=30,") + "camera=still,size=" + std::to_string(w) + "x" +
      std::to_string(h)));
}

struct Scenario {
  int mode;
  int w, h;
};

// Starts the scenario's mode on the session.
bool StartMode(const Scenario& s, Session& session, const DemoScene& scene) {
  if (s.mode == 3) return true;
  if (s.mode == 1) {
    ArucoSettings a;
    a.camera_matrix = scene.cameraMatrix();
    a.camera_distortion = {0, 0, 0, 0, 0};
    return session.StartMarker(a);
  }
  TrackingSettings t;
  cv::Rect box = scene.truthAt(0).object;
  if (s.mode == 2) {
    t.kinds = {"CSRT", "CSRT", "CSRT"};
    box = cv::Rect(s.w / 2 - 300, s.h / 2 - 300, 600, 600) & cv::Rect(0, 0, s.w, s.h);
  } else {
    t.kinds = {"MEDIANFLOW", "CSRT", "MOSSE"};
  }
  return session.StartTracking(t, box, session.frames()->Latest());
}

// The measuring step alone, and the frame loop's read of one picture (for the demo scene its
// rendering; for a camera its decoding), which comes between capture and measuring: the same
// start, the loop and the engine stepped on this thread.
struct Alone {
  double stepMs = 0.0;
  double frameMs = 0.0;
};

Alone AloneMedianMs(const Scenario& s) {
  bench::NoTimers timers;
  ProcessPrinter printer;
  printer.printSink = [](const std::string&) {};
  auto demo = Demo(s.w, s.h, false);
  const DemoScene& scene = static_cast<DemoSource&>(*demo).scene();
  auto holder = std::make_shared<std::unique_ptr<FrameSource>>(std::move(demo));
  auto frames = std::make_shared<FrameLoop>([holder] { return std::move(*holder); }, "demo",
                                           [](const std::string&) {});
  Session::Options o;
  o.threaded = false;
  Session session(printer, timers, o);
  session.UseFrames(frames);
  frames->Step();
  StartMode(s, session, scene);
  std::vector<double> steps, reads;
  const Clock::time_point until = Clock::now() + kStepSampling;
  for (int i = 0; i < kStepSamples && Clock::now() < until; ++i) {
    const Clock::time_point before = Clock::now();
    frames->Step();
    reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    if (session.engine().Step()) steps.push_back(session.engine().stats().lastStepMs);
  }
  return Alone{Percentile(steps, 0.5), Percentile(reads, 0.5)};
}

void Latency(benchmark::State& state) {
  const Scenario s{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                   static_cast<int>(state.range(2))};
  const bool everyFrame = state.range(3) == 1;
  for (auto _ : state) {
    std::vector<double> latencies, toMeasured, pipeSteps;
    double longestStallMs = 0.0;
    Engine::Stats before, after;
    {
    bench::NoTimers timers;
    ProcessPrinter printer;
    printer.printSink = [](const std::string&) {};
    Measurement none;
    TelegramSender sender(timers, printer, [&none]() -> const Measurement& { return none; });
    sender.SetPeriodMs(kTelegramPerMeasurement);
    sender.UseSocket(UdpSocket::Create());
    sender.SetDestination("127.0.0.1", 9);  // discard: nobody reads, the send is all that counts
    auto demo = Demo(s.w, s.h, true);
    const DemoScene& scene = static_cast<DemoSource&>(*demo).scene();
    auto holder = std::make_shared<std::unique_ptr<FrameSource>>(std::move(demo));
    auto frames = std::make_shared<FrameLoop>([holder] { return std::move(*holder); }, "demo",
                                             [](const std::string&) {});
    Session::Options o;
    o.measureRate = everyFrame ? kEveryFrame : 0.0;
    Session session(printer, timers, o);
  session.UseFrames(frames);
    session.AddMeasurementListener([&](const Measurement& m) {
      if (!IsMeasured(m)) return;
      if (std::optional<double> l = sender.SendTelegramOf(m)) {
        latencies.push_back(*l);
        toMeasured.push_back(std::chrono::duration<double, std::milli>(m.measured - m.captured).count());
        pipeSteps.push_back(session.engine().stats().lastStepMs);
      }
    });
    Engine* engine = &session.engine();
    frames->SetFrameListener([engine](const FramePtr&) { engine->FrameArrived(); });
    frames->Start();
    session.StartEngine();
    while (!frames->Latest()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    StartMode(s, session, scene);

    // The GUI thread's probe: a 1 ms timer; how late it fires is how long the thread was held.
    QElapsedTimer since;
    since.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const double gap = static_cast<double>(since.nsecsElapsed()) / 1e6;
      since.restart();
      longestStallMs = std::max(longestStallMs, gap - 1.0);
    });
    QEventLoop loop;
    // The first second settles (allocations, the first frames): not counted.
    QTimer::singleShot(1000, &loop, [&] {
      latencies.clear();
      toMeasured.clear();
      pipeSteps.clear();
      longestStallMs = 0.0;
      since.restart();
      probe.start(1);
    });
    QTimer::singleShot(1000 + (s.mode == 2 ? kHeavyRunMs : kRunMs), &loop, &QEventLoop::quit);
    before = engine->stats();
    loop.exec();
    probe.stop();
    after = engine->stats();
    session.StopAll();
    frames->SetFrameListener(nullptr);
    session.StopEngine();
    }
    // The step alone, once the pipeline above has stopped.
    const Alone alone = s.mode == 3 ? Alone{} : AloneMedianMs(s);
    const double step = alone.stepMs;
    const double med = Percentile(latencies, 0.5), p95 = Percentile(latencies, 0.95);
    state.counters["lat_med_ms"] = med;
    state.counters["lat_p95_ms"] = p95;
    state.counters["lat_max_ms"] = Percentile(latencies, 1.0);
    state.counters["step_med_ms"] = step;
    state.counters["frame_read_ms"] = alone.frameMs;
    state.counters["capture_to_measured_ms"] = Percentile(toMeasured, 0.5);
    state.counters["pipeline_step_ms"] = Percentile(pipeSteps, 0.5);
    // -1: no telegram was sent, so there is nothing to judge.
    const bool judged = !latencies.empty();
    state.counters["goal_med_ok"] = !judged ? -1 : med <= 1.2 * step + 1.0 ? 1 : 0;
    state.counters["goal_p95_ok"] = !judged ? -1 : p95 <= 2.0 * step ? 1 : 0;
    state.counters["gui_stall_max_ms"] = longestStallMs;
    state.counters["measured"] = static_cast<double>(after.measured - before.measured);
    state.counters["skipped"] = static_cast<double>(after.skipped - before.skipped);
  }
}

BENCHMARK(Latency)
    ->ArgNames({"mode", "w", "h", "every"})
    ->Args({0, 640, 480, 0})
    ->Args({0, 640, 480, 1})
    ->Args({0, 1280, 720, 0})
    ->Args({0, 1280, 720, 1})
    ->Args({1, 640, 480, 0})
    ->Args({1, 640, 480, 1})
    ->Args({1, 1280, 720, 0})
    ->Args({1, 1280, 720, 1})
    ->Args({2, 1920, 1080, 0})
    ->Args({3, 1920, 1080, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // As the program does at its start: measuring yields to the GUI thread.
  StartOpenCvWorkersBelowTheWindow();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
