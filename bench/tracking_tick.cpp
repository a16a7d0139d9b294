// Cost of one tracking cycle per kind (TrackerSet::Update of a one-tracker set) against a bare
// update() of the same OpenCV tracker on the same frames, and of the overlay step against the
// same OpenCV drawing calls. Pairs are "<step>/ours/<w>/<h>/<box>" and "<step>/bare/...".
//
// The allocator setting is process-wide and glibc's default cannot be restored once changed,
// so the same source builds two binaries: bench_tracking_tick runs under glibc's defaults,
// bench_tracking_tick_tuned calls TuneAllocatorForTracking() first and names its steps
// "tuned_<step>". The "faults" counter is minor page faults per iteration.

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "ratio.h"
#include "tracking/allocator.h"
#include "tracking/colors.h"
#include "tracking/tracker.h"
#include "tracking/tracker_set.h"

#ifndef CVPOS_TUNED_ALLOCATOR
#define CVPOS_TUNED_ALLOCATOR 0
#endif

namespace {

constexpr int kFrames = 48;
const char* const kPrefix = CVPOS_TUNED_ALLOCATOR ? "tuned_" : "";

cv::Mat Texture(int w, int h, int seed, int blur) {
  cv::Mat m(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(m, m, cv::Size(blur, blur), 0);
  return m;
}

// A textured patch going round a circle over a textured background, as a closed loop.
struct Sequence {
  std::vector<cvpos::Frame> frames;
  cv::Rect first;
};

Sequence MakeSequence(int w, int h, int box) {
  Sequence s;
  cv::Mat background = Texture(w, h, 1, 9);
  cv::Mat patch = Texture(box, box, 2, 3);
  for (int i = 0; i < kFrames; ++i) {
    double a = 2 * CV_PI * i / kFrames;
    cv::Point at(w / 2 - box / 2 + static_cast<int>(40 * std::cos(a)),
                 h / 2 - box / 2 + static_cast<int>(40 * std::sin(a)));
    cvpos::Frame f;
    f.image = background.clone();
    f.number = i + 1;
    patch.copyTo(f.image(cv::Rect(at, patch.size())));
    s.frames.push_back(f);
    if (i == 0) s.first = cv::Rect(at, patch.size());
  }
  return s;
}

long MinorFaults() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_minflt;
}

void CountFaults(benchmark::State& state, long before) {
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - before),
                                                benchmark::Counter::kAvgIterations);
}

Sequence SequenceFor(const benchmark::State& state) {
  return MakeSequence(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                      static_cast<int>(state.range(2)));
}

void BareUpdate(benchmark::State& state, const std::string& kind) {
  const Sequence seq = SequenceFor(state);
  cv::Ptr<cv::legacy::Tracker> tracker = cvpos::CreateLegacyTracker(kind);
  tracker->init(seq.frames[0].image, seq.first);
  size_t i = 1;
  cv::Rect2d box;
  int64_t failed = 0;
  const long faults = MinorFaults();
  for (auto _ : state) {
    bool ok = tracker->update(seq.frames[i++ % seq.frames.size()].image, box);
    failed += ok ? 0 : 1;
  }
  CountFaults(state, faults);
  state.counters["failed"] =
      benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgIterations);
}

void OurUpdate(benchmark::State& state, const std::string& kind) {
  const Sequence seq = SequenceFor(state);
  cvpos::TrackerSet set;
  cvpos::TrackingSettings settings;
  settings.kinds = {kind, "0", "0"};
  auto quiet = [](const std::string&) {};
  if (!set.Start(settings, seq.first, seq.frames[0], quiet)) {
    state.SkipWithError("the tracker did not start");
    return;
  }
  size_t i = 1;
  int64_t failed = 0;
  const long faults = MinorFaults();
  for (auto _ : state) {
    set.Update(seq.frames[i++ % seq.frames.size()]);
    failed += set.Readings()[0].error ? 1 : 0;
  }
  CountFaults(state, faults);
  state.counters["failed"] =
      benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgIterations);
}

// Three trackers, one per list, updated once so that every mark is drawn, as in steady tracking.
struct ThreeTrackers {
  explicit ThreeTrackers(const benchmark::State& state)
      : seq(MakeSequence(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 64)) {
    cvpos::TrackingSettings s;
    s.kinds = {"MEDIANFLOW", "CSRT", "MOSSE"};
    set.Start(s, seq.first, seq.frames[0], nullptr);
    set.Update(seq.frames[1]);
  }
  Sequence seq;
  cvpos::TrackerSet set;
};

void BareOverlay(benchmark::State& state) {
  ThreeTrackers three(state);
  cv::Mat frame = three.seq.frames[1].image.clone();
  for (auto _ : state) {
    int j = 50;
    for (size_t k = 0; k < three.set.size(); ++k) {
      const cvpos::Tracker& t = three.set.at(k);
      const cvpos::Tracker::Marks& m = t.marks();
      cv::rectangle(frame, *m.refP1, *m.refP2, cvpos::Colors::Red, 2, 1);
      cv::rectangle(frame, *m.p1, *m.p2, t.color(), 1);
      cv::rectangle(frame, *m.cRefP1, *m.cRefP2, cvpos::Colors::Red, 2, 3);
      cv::putText(frame, t.kind(), cv::Point(30, j), cv::FONT_HERSHEY_SIMPLEX, 0.6, t.color(), 1);
      cv::putText(frame, "Setpoint", cv::Point(30, 25), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                  cvpos::Colors::Red, 1);
      j += 25;
    }
    benchmark::DoNotOptimize(frame.data);
  }
}

void OurOverlay(benchmark::State& state) {
  ThreeTrackers three(state);
  cv::Mat frame = three.seq.frames[1].image.clone();
  for (auto _ : state) {
    three.set.DrawOverlays(frame, nullptr);
    benchmark::DoNotOptimize(frame.data);
  }
}

// Frame sizes with the box the demo scene's object has there, and a large box at 1280x720
// (an object close to the camera), where CSRT's buffers outgrow glibc's adaptive thresholds.
void UpdateSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480, 64})->Args({1280, 720, 128})->Args({1280, 720, 200});
}

void FrameSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720});
}

const char* const kKinds[] = {"MEDIANFLOW", "MOSSE", "CSRT"};

}  // namespace

int main(int argc, char** argv) {
  if (CVPOS_TUNED_ALLOCATOR && !cvpos::TuneAllocatorForTracking()) {
    std::fprintf(stderr, "the allocator setting did not take\n");
    return 1;
  }
  // One OpenCV thread: the machine is shared, and both sides of each pair get the same.
  cv::setNumThreads(1);
  const std::string prefix = kPrefix;
  for (const char* kind : kKinds) {
    const std::string step = prefix + "update_" + kind;
    benchmark::RegisterBenchmark((step + "/bare").c_str(), BareUpdate, std::string(kind))
        ->Apply(UpdateSizes)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((step + "/ours").c_str(), OurUpdate, std::string(kind))
        ->Apply(UpdateSizes)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark((prefix + "overlay3/bare").c_str(), BareOverlay)
      ->Apply(FrameSizes)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((prefix + "overlay3/ours").c_str(), OurOverlay)
      ->Apply(FrameSizes)
      ->Unit(benchmark::kMicrosecond);
  return cvpos::bench::RunWithRatios(argc, argv);
}
