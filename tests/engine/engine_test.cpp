// The measurement engine: the newest frame wins and the frames it passed over are counted, a step
// that throws ends its mode in one line and the engine goes on, a stop while a measurement is in
// flight publishes nothing of the stopped start, and neither the engine nor its teardown waits
// for a camera whose read blocks.

#include "engine/engine.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "camera/frame_loop.h"
#include "fakes.h"
#include "session/session.h"

namespace cvpos {
namespace {

using namespace std::chrono_literals;

// Waits for a condition, running the GUI thread's events meanwhile; false after 10 s.
template <typename Cond>
bool WaitFor(Cond cond) {
  return QTest::qWaitFor(cond, 10000);
}

// A gate a worker waits at until the test opens it; tells whether someone waits there.
class Gate {
 public:
  void Close() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  bool Waiting() {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_ > 0;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int waiting_ = 0;
};

// Records the frames it measured; a step may be held at a gate or made to throw.
class FakeMeasurer : public Measurer {
 public:
  struct Shared {
    Gate gate;
    std::atomic<bool> raise{false};
    std::atomic<bool> ready{true};
    std::mutex m;
    std::vector<long> frames;
  };
  explicit FakeMeasurer(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  Mode mode() const override { return Mode::Tracking; }
  const char* name() const override { return "Tracking"; }
  bool Prepare() override { return s_->ready; }
  void Measure(const Frame* frame, Measurement& m, cv::Mat*) override {
    s_->gate.Pass();
    if (s_->raise) throw std::runtime_error("scripted step failure");
    std::lock_guard<std::mutex> lock(s_->m);
    s_->frames.push_back(frame ? frame->number : 0);
    TrackerReading r;
    r.kind = "CSRT";
    r.running = true;
    r.dx = 3;
    m.trackers = {r};
  }
  std::shared_ptr<Shared> s_;
};

// The newest frame as a test sets it.
struct FakeFeed {
  std::mutex m;
  FramePtr latest;
  void Deliver(long number) {
    auto f = std::make_shared<Frame>();
    f->image = cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(number % 255));
    f->number = number;
    f->captured = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m);
    latest = f;
  }
  Engine::Feed Feed() {
    return {[this] {
              std::lock_guard<std::mutex> lock(m);
              return latest;
            },
            [] { return false; }};
  }
};

struct LinePrinter : Printer {
  void Print(const std::string& line) const override {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
  }
  mutable std::mutex m;
  mutable std::vector<std::string> lines;
};

struct Outputs {
  std::mutex m;
  std::vector<EngineOutput> all;
  Engine::Sink Sink() {
    return [this](EngineOutput o) {
      std::lock_guard<std::mutex> lock(m);
      all.push_back(std::move(o));
    };
  }
  std::vector<EngineOutput> Take() {
    std::lock_guard<std::mutex> lock(m);
    return std::move(all);
  }
};

TEST(Engine, TheNewestFrameWinsAndThePassedOverAreCounted) {
  FakeFeed feed;
  LinePrinter printer;
  Outputs outputs;
  auto shared = std::make_shared<FakeMeasurer::Shared>();
  Engine engine(feed.Feed(), printer, outputs.Sink(), Engine::Options{});
  feed.Deliver(1);
  engine.Begin(7, std::make_unique<FakeMeasurer>(shared));
  ASSERT_TRUE(engine.Step());
  // Three frames arrive while the engine is busy elsewhere: only the newest is measured.
  feed.Deliver(2);
  feed.Deliver(3);
  feed.Deliver(4);
  ASSERT_TRUE(engine.Step());
  EXPECT_FALSE(engine.Step()) << "no new frame, nothing measured again";
  EXPECT_EQ(shared->frames, (std::vector<long>{1, 4}));
  std::vector<EngineOutput> out = outputs.Take();
  ASSERT_EQ(out.size(), 2u);
  for (const EngineOutput& o : out) {
    EXPECT_EQ(o.kind, EngineOutput::Kind::Measurement);
    EXPECT_EQ(o.generation, 7);
    ASSERT_TRUE(o.measurement.combined);
    EXPECT_EQ(o.measurement.combined->x, 3) << "the output rule applied once by the step";
    EXPECT_TRUE(IsMeasured(o.measurement));
  }
  EXPECT_EQ(out[0].measurement.skipped, 0);
  EXPECT_EQ(out[1].measurement.frame, 4);
  EXPECT_EQ(out[1].measurement.skipped, 2);
  EXPECT_EQ(engine.stats().measured, 2);
  EXPECT_EQ(engine.stats().skipped, 2);

  // A halt ends the measuring; a halt of an older start does not end a newer one.
  engine.Begin(8, std::make_unique<FakeMeasurer>(shared));
  engine.Halt(7);
  feed.Deliver(5);
  EXPECT_TRUE(engine.Step());
  engine.Halt(9);
  feed.Deliver(6);
  EXPECT_FALSE(engine.Step());
}

TEST(Engine, AStepThatThrowsEndsItsModeInOneLineAndTheEngineGoesOn) {
  FakeFeed feed;
  LinePrinter printer;
  Outputs outputs;
  auto shared = std::make_shared<FakeMeasurer::Shared>();
  Engine engine(feed.Feed(), printer, outputs.Sink(), Engine::Options{});
  feed.Deliver(1);
  shared->raise = true;
  engine.Begin(1, std::make_unique<FakeMeasurer>(shared));
  EXPECT_FALSE(engine.Step());
  EXPECT_EQ(printer.lines, (std::vector<std::string>{"Tracking: scripted step failure; tracking stopped"}));
  std::vector<EngineOutput> out = outputs.Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, EngineOutput::Kind::Ended);
  EXPECT_EQ(out[0].generation, 1);
  feed.Deliver(2);
  EXPECT_FALSE(engine.Step()) << "the failed mode is gone";
  EXPECT_EQ(engine.stats().faults, 1);

  shared->raise = false;
  engine.Begin(2, std::make_unique<FakeMeasurer>(shared));
  EXPECT_TRUE(engine.Step());
  out = outputs.Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].generation, 2);
  EXPECT_EQ(out[0].measurement.frame, 2);

  // A start that cannot get ready (a tracker refused its box) ends as a fault does, before any
  // measurement.
  shared->ready = false;
  engine.Begin(3, std::make_unique<FakeMeasurer>(shared));
  feed.Deliver(3);
  EXPECT_FALSE(engine.Step());
  out = outputs.Take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, EngineOutput::Kind::Ended);
  EXPECT_EQ(out[0].generation, 3);
}

TEST(Engine, OnItsThreadAtCameraRateItMeasuresEachFrameOnceInOrder) {
  FakeFeed feed;
  LinePrinter printer;
  Outputs outputs;
  auto shared = std::make_shared<FakeMeasurer::Shared>();
  Engine::Options o;
  o.rateHz = kEveryFrame;
  Engine engine(feed.Feed(), printer, outputs.Sink(), o);
  engine.Start();
  engine.Begin(1, std::make_unique<FakeMeasurer>(shared));
  for (long n = 1; n <= 20; ++n) {
    feed.Deliver(n);
    engine.FrameArrived();
    ASSERT_TRUE(WaitFor([&] { return engine.stats().measured == n; })) << "frame " << n;
  }
  engine.Stop();
  std::vector<long> expected;
  for (long n = 1; n <= 20; ++n) expected.push_back(n);
  EXPECT_EQ(shared->frames, expected);
  EXPECT_EQ(engine.stats().skipped, 0);
}

TEST(MeasuringPeriod, EachModeItsOwnUnlessARateIsSet) {
  EXPECT_EQ(MeasuringPeriod(Mode::Tracking, 0), 100ms);
  EXPECT_EQ(MeasuringPeriod(Mode::Marker, 0), 40ms);
  EXPECT_EQ(MeasuringPeriod(Mode::Marker, 50), 20ms);
  EXPECT_EQ(MeasuringPeriod(Mode::Tracking, kEveryFrame), 0ms);
}

// A source that gives one picture, then blocks in its next read until released.
class BlockingSource : public FrameSource {
 public:
  explicit BlockingSource(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    if (reads_++ > 0) gate_->Pass();
    frame = cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    return true;
  }
  std::string describe() const override { return "blocking source"; }

 private:
  std::shared_ptr<Gate> gate_;
  int reads_ = 0;
};

TEST(Engine, TeardownNeverWaitsForACameraReadThatBlocks) {
  auto gate = std::make_shared<Gate>();
  gate->Close();
  auto source = std::make_shared<std::unique_ptr<FrameSource>>(std::make_unique<BlockingSource>(gate));
  auto loop = std::make_shared<FrameLoop>([source] { return std::move(*source); }, "blocking",
                                          [](const std::string&) {});
  LinePrinter printer;
  Outputs outputs;
  auto shared = std::make_shared<FakeMeasurer::Shared>();
  Engine::Options o;
  o.rateHz = kEveryFrame;
  auto engine = std::make_unique<Engine>(
      Engine::Feed{[loop] { return loop->Latest(); }, [loop] { return loop->inOutage(); }}, printer,
      outputs.Sink(), o);
  loop->SetFrameListener([e = engine.get()](const FramePtr&) { e->FrameArrived(); });
  loop->Start();
  engine->Start();
  engine->Begin(1, std::make_unique<FakeMeasurer>(shared));
  ASSERT_TRUE(WaitFor([&] { return engine->stats().measured == 1 && gate->Waiting(); }));
  // The camera's read now blocks; the engine stops and goes all the same.
  loop->SetFrameListener(nullptr);
  engine.reset();
  EXPECT_TRUE(gate->Waiting()) << "the read is still blocked: the engine did not wait for it";
  gate->Open();
  loop.reset();
}

// A tracker whose update can be held at a gate, so a stop can land while it measures.
class HeldTracker : public cv::legacy::Tracker {
 public:
  explicit HeldTracker(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  void read(const cv::FileNode&) override {}
  void write(cv::FileStorage&) const override {}

 protected:
  bool initImpl(const cv::Mat&, const cv::Rect2d&) override { return true; }
  bool updateImpl(const cv::Mat&, cv::Rect2d& box) override {
    gate_->Pass();
    box = cv::Rect2d(20, 20, 10, 10);
    return true;
  }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(SessionEngine, AStopWhileAMeasurementIsInFlightPublishesNothingOfTheStoppedStart) {
  testing::TestRig t;
  auto gate = std::make_shared<Gate>();
  Session::Options o;
  o.threaded = true;
  o.trackerFactory = [gate](const std::string&) { return cv::makePtr<HeldTracker>(gate); };
  testing::SessionRig r(t, o);
  Session& session = r.session;
  t.UseSource(std::make_unique<testing::ScriptedSource>(
      std::vector<cv::Mat>{testing::SolidFrame(64, 48, {5, 5, 5})}));
  ASSERT_TRUE(t.NextFrame());
  std::vector<Measurement> published;
  session.AddMeasurementListener([&](const Measurement& m) { published.push_back(m); });
  session.StartEngine();

  TrackingSettings s;
  s.kinds = {"CSRT", "0", "0"};
  for (int round = 0; round < 2; ++round) {
    gate->Close();
    ASSERT_TRUE(session.StartTracking(s, cv::Rect(10, 10, 20, 20), t.frames->Latest()));
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting(); })) << "round " << round;
    // The measurement is under way on the engine's thread; the operator presses stop (round 0)
    // or starts again (round 1).
    const size_t before = published.size();
    if (round == 0) {
      session.StopAll();
    } else {
      ASSERT_TRUE(session.StartMarker(ArucoSettings{}));
    }
    const long dropped = session.droppedStale();
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return session.droppedStale() > dropped; })) << "round " << round;
    for (size_t i = before; i < published.size(); ++i) {
      EXPECT_NE(published[i].mode, Mode::Tracking) << "round " << round << ", measurement " << i;
    }
    EXPECT_NE(r.m().mode, Mode::Tracking);
    session.StopAll();
  }
  session.StopEngine();
}

}  // namespace
}  // namespace cvpos
