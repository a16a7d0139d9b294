// Cost of one tracker tick per kind against a bare update() of the same OpenCV tracker on the
// same frames, and of the overlay step per shown frame against the same OpenCV drawing calls.
// Pairs are "<step>/ours/<w>/<h>" and "<step>/bare/<w>/<h>"; the ratios print at the end.

#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "camera/capture.h"
#include "camera/frame_source.h"
#include "null_services.h"
#include "ratio.h"
#include "tracking/colors.h"
#include "tracking/tracker.h"
#include "tracking/tracker_set.h"

namespace {

using cvpos::bench::NoTimers;

using cvpos::App;
using cvpos::Tracker;

constexpr int kPatch = 64;
constexpr int kFrames = 48;

// Timers are dropped: the benchmark calls each tick itself.

class QuietView : public cvpos::View {
 public:
  std::string Text(const std::string& w) const override {
    return w == "delta_drop" ? cvpos::kMarkedObject : std::string();
  }
  void SetText(const std::string&, const std::string&) override {}
  void SetFill(const std::string&, const std::string&) override {}
  void SetBackground(const std::string&, const std::string&) override {}
  void SetEnabled(const std::string&, bool) override {}
  void SetPicture(const cv::Mat&) override {}
};

// A textured patch going round a circle over a textured background, as a closed loop.
struct Sequence {
  std::vector<cv::Mat> frames;
  cv::Rect first;
};

cv::Mat Texture(int w, int h, int seed, int blur) {
  cv::Mat m(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(m, m, cv::Size(blur, blur), 0);
  return m;
}

Sequence MakeSequence(int w, int h) {
  Sequence s;
  cv::Mat background = Texture(w, h, 1, 9);
  cv::Mat patch = Texture(kPatch, kPatch, 2, 3);
  for (int i = 0; i < kFrames; ++i) {
    double a = 2 * CV_PI * i / kFrames;
    cv::Point at(w / 2 - kPatch / 2 + static_cast<int>(40 * std::cos(a)),
                 h / 2 - kPatch / 2 + static_cast<int>(40 * std::sin(a)));
    cv::Mat f = background.clone();
    patch.copyTo(f(cv::Rect(at, patch.size())));
    s.frames.push_back(f);
    if (i == 0) s.first = cv::Rect(at, patch.size());
  }
  return s;
}

// Hands out the sequence's frames in a loop without copying them.
class LoopSource : public cvpos::FrameSource {
 public:
  explicit LoopSource(const std::vector<cv::Mat>& frames) : frames_(frames) {}
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    frame = frames_[next_++ % frames_.size()];
    return true;
  }
  std::string describe() const override { return "loop"; }

 private:
  const std::vector<cv::Mat>& frames_;
  size_t next_ = 0;
};

const char* const kKinds[] = {"MEDIANFLOW", "MOSSE", "CSRT"};

void BareUpdate(benchmark::State& state, const std::string& kind) {
  const Sequence seq =
      MakeSequence(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Ptr<cv::legacy::Tracker> tracker = cvpos::CreateLegacyTracker(kind);
  tracker->init(seq.frames[0], seq.first);
  size_t i = 1;
  cv::Rect2d box;
  int64_t failed = 0;
  for (auto _ : state) {
    bool ok = tracker->update(seq.frames[i++ % seq.frames.size()], box);
    failed += ok ? 0 : 1;
  }
  state.counters["failed"] =
      benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgIterations);
}

void OurTick(benchmark::State& state, const std::string& kind) {
  const Sequence seq =
      MakeSequence(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  NoTimers timers;
  QuietView view;
  App app(timers, view);
  app.printSink = [](const std::string&) {};
  app.cap = std::make_shared<cvpos::Capture>(std::make_unique<LoopSource>(seq.frames), nullptr);
  auto tracker = std::make_shared<Tracker>(app, kind, seq.first, app.cap, cvpos::Colors::Aqua);
  tracker->Start();
  int64_t failed = 0;
  for (auto _ : state) {
    tracker->Run();
    failed += tracker->error ? 1 : 0;
  }
  state.counters["failed"] =
      benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgIterations);
}

// Three running trackers with every point set, as in steady tracking.
std::shared_ptr<Tracker> Drawn(App& app, const char* kind, cv::Scalar color, int n) {
  auto t = std::make_shared<Tracker>(app, Tracker::Detached{}, kind, color);
  t->tracker_running = true;
  t->refP1 = cv::Point(100 + 10 * n, 100);
  t->refP2 = cv::Point(200 + 10 * n, 180);
  t->p1 = cv::Point(120 + 10 * n, 110);
  t->p2 = cv::Point(220 + 10 * n, 190);
  t->cRefP1 = t->cRefP2 = cv::Point(150 + 10 * n, 140);
  return t;
}

void BareOverlay(benchmark::State& state) {
  NoTimers timers;
  QuietView view;
  App app(timers, view);
  std::vector<std::shared_ptr<Tracker>> ts = {Drawn(app, "MEDIANFLOW", cvpos::Colors::Aqua, 0),
                                              Drawn(app, "CSRT", cvpos::Colors::Lime, 1),
                                              Drawn(app, "MOSSE", cvpos::Colors::Yellow, 2)};
  cv::Mat frame = Texture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 3, 3);
  for (auto _ : state) {
    int j = 50;
    for (const auto& t : ts) {
      cv::rectangle(frame, *t->refP1, *t->refP2, cvpos::Colors::Red, 2, 1);
      cv::rectangle(frame, *t->p1, *t->p2, t->color, 1);
      cv::rectangle(frame, *t->cRefP1, *t->cRefP2, cvpos::Colors::Red, 2, 3);
      cv::putText(frame, t->tracker_type, cv::Point(30, j), cv::FONT_HERSHEY_SIMPLEX, 0.6, t->color,
                  1);
      cv::putText(frame, "Setpoint", cv::Point(30, 25), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                  cvpos::Colors::Red, 1);
      j += 25;
    }
    benchmark::DoNotOptimize(frame.data);
  }
}

void OurOverlay(benchmark::State& state) {
  NoTimers timers;
  QuietView view;
  App app(timers, view);
  app.tList = {Drawn(app, "MEDIANFLOW", cvpos::Colors::Aqua, 0),
               Drawn(app, "CSRT", cvpos::Colors::Lime, 1),
               Drawn(app, "MOSSE", cvpos::Colors::Yellow, 2)};
  cv::Mat frame = Texture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 3, 3);
  for (auto _ : state) {
    cvpos::DrawTrackerOverlays(app, frame);
    benchmark::DoNotOptimize(frame.data);
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720});
}

BENCHMARK(BareOverlay)->Name("overlay3/bare")->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(OurOverlay)->Name("overlay3/ours")->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // One OpenCV thread: the machine is shared, and both sides of each pair get the same.
  cv::setNumThreads(1);
  for (const char* kind : kKinds) {
    const std::string step = std::string("tick_") + kind;
    benchmark::RegisterBenchmark((step + "/bare").c_str(), BareUpdate, std::string(kind))
        ->Apply(Sizes)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((step + "/ours").c_str(), OurTick, std::string(kind))
        ->Apply(Sizes)
        ->Unit(benchmark::kMillisecond);
  }
  return cvpos::bench::RunWithRatios(argc, argv);
}
