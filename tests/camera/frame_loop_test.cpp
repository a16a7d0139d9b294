// The frame loop: the one reader of the camera. Driven step by step on a test clock, and once
// with its own thread against a source that blocks like a camera.

#include "camera/frame_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fakes.h"

namespace cvpos {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedSource;
using testing::SolidFrame;

// A clock the test moves by hand.
struct TestClock {
  FrameLoop::Clock::time_point now{};
  FrameLoop::Options Options() {
    FrameLoop::Options o;
    o.now = [this] { return now; };
    return o;
  }
};

struct Loop {
  explicit Loop(std::unique_ptr<FrameSource> source) : Loop(std::move(source), nullptr) {}
  Loop(std::unique_ptr<FrameSource> source, TestClock* clock) {
    auto holder = std::make_shared<std::unique_ptr<FrameSource>>(std::move(source));
    FrameLoop::Options o = clock ? clock->Options() : FrameLoop::Options();
    loop = std::make_unique<FrameLoop>([holder] { return std::move(*holder); }, "test source",
                                       [this](const std::string& l) { lines.push_back(l); }, o);
  }
  std::vector<std::string> lines;
  std::unique_ptr<FrameLoop> loop;
};

// A source that fails until told otherwise and counts its reopenings.
class FlakySource : public FrameSource {
 public:
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    if (!working) return false;
    frame = SolidFrame(8, 6, {1, 2, 3});
    return true;
  }
  bool reopen() override {
    ++reopens;
    return true;
  }
  std::string describe() const override { return "flaky source"; }
  bool working = true;
  int reopens = 0;
};

TEST(FrameLoop, NormalisesEveryPictureToEightBitBgr) {
  cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(77));
  cv::Mat bgra(4, 6, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  cv::Mat deep(4, 6, CV_16UC3, cv::Scalar(256 * 9, 256 * 8, 256 * 7));
  Loop l(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{grey, bgra, deep}));
  std::vector<cv::Vec3b> want = {{77, 77, 77}, {1, 2, 3}, {9, 8, 7}};
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(l.loop->Step());
    FramePtr f = l.loop->Latest();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->image.type(), CV_8UC3);
    EXPECT_EQ(f->image.at<cv::Vec3b>(0, 0), want[i]);
    EXPECT_EQ(f->number, static_cast<long>(i + 1));
  }
}

TEST(FrameLoop, PublishedFramesAreNeverWrittenAgain) {
  Loop l(std::make_unique<ScriptedSource>(
      std::vector<cv::Mat>{SolidFrame(8, 6, {1, 1, 1}), SolidFrame(8, 6, {2, 2, 2})}));
  ASSERT_TRUE(l.loop->Step());
  FramePtr first = l.loop->Latest();
  ASSERT_TRUE(l.loop->Step());
  EXPECT_EQ(first->image.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 1, 1));
  EXPECT_NE(first->image.data, l.loop->Latest()->image.data);
}

TEST(FrameLoop, TellsAnOutageOnceAndItsEndOnce) {
  cv::Mat good = SolidFrame(8, 6, {5, 5, 5});
  Loop l(std::make_unique<ScriptedSource>(
      std::vector<cv::Mat>{good, cv::Mat(), cv::Mat(), cv::Mat(), good, cv::Mat()}));
  std::vector<bool> got;
  for (int i = 0; i < 6; ++i) got.push_back(l.loop->Step());
  EXPECT_EQ(got, (std::vector<bool>{true, false, false, false, true, false}));
  EXPECT_TRUE(l.loop->inOutage());
  ASSERT_EQ(l.lines.size(), 3u);
  EXPECT_EQ(l.lines[0], "Camera: no picture from scripted source (waiting for it to return)");
  EXPECT_EQ(l.lines[1], "Camera: pictures from scripted source arriving");
  EXPECT_EQ(l.lines[2], l.lines[0]);
  // The newest good frame stays available through the outage.
  EXPECT_EQ(l.loop->Latest()->number, 2);
}

TEST(FrameLoop, ASourceThatNeverDeliversIsToldOnce) {
  Loop l(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{}, /*opened=*/false));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(l.loop->Step());
  EXPECT_EQ(l.lines, std::vector<std::string>{"Camera: cannot read a picture from scripted source"});
  EXPECT_FALSE(l.loop->Latest());
  EXPECT_FALSE(l.loop->isOpened());
}

TEST(FrameLoop, ReopensALostSourceAtMostEveryFiveSeconds) {
  TestClock clock;
  auto src = std::make_unique<FlakySource>();
  FlakySource* flaky = src.get();
  Loop l(std::move(src), &clock);
  ASSERT_TRUE(l.loop->Step());
  flaky->working = false;
  for (int s = 1; s <= 12; ++s) {
    clock.now += 1s;
    l.loop->Step();
    l.loop->Step();
  }
  // Reopened at 5 s and 10 s after the start, never in between.
  EXPECT_EQ(flaky->reopens, 2);
  flaky->working = true;
  clock.now += 1s;
  EXPECT_TRUE(l.loop->Step());
  EXPECT_EQ(l.lines.back(), "Camera: pictures from flaky source arriving");
}

TEST(FrameLoop, NoPictureForTwoSecondsIsAnOutageToldOnce) {
  TestClock clock;
  Loop l(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(8, 6, {1, 1, 1})}), &clock);
  ASSERT_TRUE(l.loop->Step());
  clock.now += 1900ms;
  l.loop->Watch();
  EXPECT_FALSE(l.loop->inOutage());
  clock.now += 100ms;
  l.loop->Watch();
  l.loop->Watch();
  EXPECT_TRUE(l.loop->inOutage());
  EXPECT_EQ(l.lines, std::vector<std::string>{
                         "Camera: no picture from scripted source (waiting for it to return)"});
  ASSERT_TRUE(l.loop->Step());
  EXPECT_FALSE(l.loop->inOutage());
}

TEST(FrameLoop, SwitchKeepsTheOldSourceWhenTheNewOneFails) {
  Loop l(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(8, 6, {1, 1, 1})}));
  ASSERT_TRUE(l.loop->Step());
  std::vector<std::string> outcomes;
  auto done = [&](bool ok, const std::string& why) { outcomes.push_back(ok ? "ok" : why); };
  l.loop->Switch([] { return std::make_unique<ScriptedSource>(std::vector<cv::Mat>{}, false); },
                 "dead", done);
  EXPECT_FALSE(l.loop->Step());
  EXPECT_EQ(l.loop->describe(), "scripted source");
  l.loop->Switch(
      [] { return std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(4, 2, {9, 9, 9})}); },
      "new", done);
  EXPECT_TRUE(l.loop->Step());
  EXPECT_EQ(l.loop->Latest()->image.size(), cv::Size(4, 2));
  EXPECT_EQ(l.loop->Latest()->number, 2) << "numbers go on across sources";
  EXPECT_EQ(outcomes, (std::vector<std::string>{"it cannot be opened", "ok"}));
}

// Delivers a picture only when the test releases one, as a camera blocks until its next frame.
class GatedSource : public FrameSource {
 public:
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return released > taken || closing; });
    if (closing) return false;
    ++taken;
    frame = SolidFrame(8, 6, {static_cast<double>(taken), 0, 0});
    return true;
  }
  std::string describe() const override { return "gated source"; }
  void Release() {
    std::lock_guard<std::mutex> lock(m);
    ++released;
    cv.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m);
    closing = true;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  int released = 0, taken = 0;
  bool closing = false;
};

TEST(FrameLoop, ReadersNeverWaitForABlockingCamera) {
  auto src = std::make_unique<GatedSource>();
  GatedSource* gate = src.get();
  Loop l(std::move(src));
  l.loop->Start();
  // The camera holds its first picture back: the newest frame is simply not there yet.
  EXPECT_FALSE(l.loop->Latest());
  gate->Release();
  for (int i = 0; i < 400 && !l.loop->Latest(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(l.loop->Latest());
  EXPECT_EQ(l.loop->Latest()->number, 1);
  // The worker now waits inside read; Latest still answers with the frame it has.
  EXPECT_EQ(l.loop->Latest()->image.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 0, 0));
  gate->Close();
  l.loop.reset();  // stops the worker
}


// Counts grabs and decodes; the picture's blue value is the number of the grab it came from.
class CountingSource : public FrameSource {
 public:
  explicit CountingSource(double pace) : pace_(pace) {}
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override { return grab() && retrieve(frame); }
  bool grab() override {
    ++grabs;
    return true;
  }
  bool retrieve(cv::Mat& frame) override {
    ++retrieves;
    frame = SolidFrame(8, 6, {static_cast<double>(grabs), 0, 0});
    return true;
  }
  std::string describe() const override { return "counting source"; }
  double pace() const override { return pace_; }
  int grabs = 0, retrieves = 0;

 private:
  double pace_;
};

TEST(FrameLoop, APacedSourceIsDecodedOnlyWhenTakenWithItsGrabTime) {
  TestClock clock;
  auto src = std::make_unique<CountingSource>(30.0);
  CountingSource* counting = src.get();
  Loop l(std::move(src), &clock);
  // The first picture is made at once: its size is known before anyone takes it.
  ASSERT_TRUE(l.loop->Step());
  EXPECT_EQ(counting->retrieves, 1);
  EXPECT_EQ(l.loop->frameSize(), cv::Size(8, 6));
  FrameLoop::Clock::time_point fifthGrab;
  for (int i = 2; i <= 5; ++i) {
    clock.now += 33ms;
    fifthGrab = clock.now;
    ASSERT_TRUE(l.loop->Step());
  }
  EXPECT_EQ(counting->grabs, 5);
  EXPECT_EQ(counting->retrieves, 1) << "nobody took frames 2 to 5";
  clock.now += 20ms;
  FramePtr taken = l.loop->Latest();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->number, 5);
  EXPECT_EQ(taken->image.at<cv::Vec3b>(0, 0), cv::Vec3b(5, 0, 0));
  EXPECT_EQ(taken->captured, fifthGrab) << "the capture time is the grab's, not the take's";
  EXPECT_EQ(counting->retrieves, 2);
  // Taken again without a new picture: the same frame, not decoded twice.
  EXPECT_EQ(l.loop->Latest(), taken);
  EXPECT_EQ(counting->retrieves, 2);
}

TEST(FrameLoop, ACameraIsDecodedByTheWorkerOnlyWhileConsumersTake) {
  TestClock clock;
  auto src = std::make_unique<CountingSource>(0.0);
  CountingSource* counting = src.get();
  Loop l(std::move(src), &clock);
  ASSERT_TRUE(l.loop->Step());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(l.loop->Step());
  EXPECT_EQ(counting->retrieves, 1) << "no consumer yet";
  l.loop->Latest();  // decodes the waiting picture and marks a consumer
  EXPECT_EQ(counting->retrieves, 2);
  for (int i = 0; i < 3; ++i) {
    clock.now += 33ms;
    ASSERT_TRUE(l.loop->Step());
  }
  // The worker's grab replaces a camera's picture, so it decodes while consumers take.
  EXPECT_EQ(counting->retrieves, 5);
  EXPECT_EQ(l.loop->Latest()->number, 7);
  clock.now += 600ms;  // longer than takeHold without a take
  ASSERT_TRUE(l.loop->Step());
  ASSERT_TRUE(l.loop->Step());
  EXPECT_EQ(counting->retrieves, 5);
}

TEST(FrameLoop, AFrameListenerGetsEveryPictureDecoded) {
  TestClock clock;
  auto src = std::make_unique<CountingSource>(30.0);
  CountingSource* counting = src.get();
  Loop l(std::move(src), &clock);
  std::vector<long> heard;
  l.loop->SetFrameListener([&](const FramePtr& f) { heard.push_back(f->number); });
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(l.loop->Step());
  EXPECT_EQ(heard, (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(counting->retrieves, 4);
}

// Notes on which thread each picture was decoded.
class ThreadNotingSource : public FrameSource {
 public:
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override { return grab() && retrieve(frame); }
  bool grab() override { return true; }
  bool retrieve(cv::Mat& frame) override {
    std::lock_guard<std::mutex> lock(m);
    decodedOn.push_back(std::this_thread::get_id());
    frame = SolidFrame(8, 6, {1, 2, 3});
    return true;
  }
  std::string describe() const override { return "thread-noting source"; }
  double pace() const override { return 100.0; }
  std::mutex m;
  std::vector<std::thread::id> decodedOn;
};

TEST(FrameLoop, WithItsWorkerRunningATakeNeverDecodesOnTheCallersThread) {
  auto src = std::make_unique<ThreadNotingSource>();
  ThreadNotingSource* noting = src.get();
  Loop l(std::move(src));
  l.loop->Start();
  long seen = 0;
  for (int i = 0; i < 2000 && seen < 5; ++i) {
    FramePtr f = l.loop->Latest();
    if (f) seen = f->number;
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_GE(seen, 5) << "taken frames kept coming";
  l.loop->Stop(10s);
  std::lock_guard<std::mutex> lock(noting->m);
  for (std::thread::id id : noting->decodedOn) EXPECT_NE(id, std::this_thread::get_id());
}

// A consumer that takes 10 times a second from a source of 30 pictures a second, on a test
// clock: the worker's turns (Step) make only the pictures the takes want, and each take gets
// the newest picture grabbed.
TEST(FrameLoop, TheWorkerMakesThePicturesTheConsumersRhythmWants) {
  for (double pace : {30.0, 0.0}) {  // a paced source, and a camera timed by its grabs
    SCOPED_TRACE(pace);
    TestClock clock;
    auto src = std::make_unique<CountingSource>(pace);
    CountingSource* counting = src.get();
    Loop l(std::move(src), &clock);
    int takes = 0, fresh = 0, retrievesInTakes = 0;
    const auto start = clock.now;
    long nextGrabUs = 0, nextTakeUs = 1000;
    while (nextTakeUs < 3000000) {
      if (nextGrabUs <= nextTakeUs) {
        clock.now = start + std::chrono::microseconds(nextGrabUs);
        ASSERT_TRUE(l.loop->Step());
        nextGrabUs += 33333;
      } else {
        clock.now = start + std::chrono::microseconds(nextTakeUs);
        const int before = counting->retrieves;
        FramePtr f = l.loop->Latest();
        l.loop->Latest();  // a second consumer in the same round
        retrievesInTakes += counting->retrieves - before;
        ++takes;
        // The worker's turns decide from the first second on.
        if (nextTakeUs > 1000000 && f && f->number == counting->grabs) ++fresh;
        nextTakeUs += 100000;
      }
    }
    EXPECT_EQ(fresh, 20) << "takes after the first second that got the newest picture";
    EXPECT_LE(retrievesInTakes, 3) << "the takes the worker could not foresee";
    EXPECT_LE(counting->retrieves, takes + 3);
    EXPECT_EQ(counting->grabs, 88);
  }
}

// An opener that fails at start is tried again, every reopenInterval, until it gives a source.
TEST(FrameLoop, AnOpenerThatFailsAtStartIsRetried) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<FrameSource>()> fail;
    std::vector<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"throws", []() -> std::unique_ptr<FrameSource> { throw std::runtime_error("no such device"); },
       {"Camera: no such device"}},
      {"returns nothing", []() -> std::unique_ptr<FrameSource> { return nullptr; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClock clock;
    int calls = 0;
    std::vector<std::string> lines;
    FrameLoop loop(
        [&]() -> std::unique_ptr<FrameSource> {
          if (++calls <= 2) return c.fail();
          return std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(8, 6, {4, 4, 4})});
        },
        "late camera", [&](const std::string& line) { lines.push_back(line); }, clock.Options());
    EXPECT_FALSE(loop.Step());
    clock.now += 4s;
    EXPECT_FALSE(loop.Step());
    EXPECT_EQ(calls, 1) << "not before reopenInterval";
    clock.now += 1s;
    EXPECT_FALSE(loop.Step());
    EXPECT_EQ(calls, 2);
    clock.now += 5s;
    EXPECT_TRUE(loop.Step());
    EXPECT_EQ(calls, 3);
    ASSERT_TRUE(loop.Latest());
    EXPECT_EQ(loop.describe(), "scripted source");
    // The reason (when there is one) once, the outage once, its end once.
    std::vector<std::string> want = c.reason;
    want.push_back("Camera: cannot read a picture from late camera");
    want.push_back("Camera: pictures from scripted source arriving");
    EXPECT_EQ(lines, want);
  }
}

// A source for switching to: its reads fail (or throw) at once; it counts them and tells when
// it is destroyed, through counters that outlive it.
class ShortLivedSource : public FrameSource {
 public:
  struct Counters {
    std::atomic<int> reads{0};
    std::atomic<bool> destroyed{false};
  };
  ShortLivedSource(std::shared_ptr<Counters> c, bool throws) : c_(std::move(c)), throws_(throws) {}
  ~ShortLivedSource() override { c_->destroyed = true; }
  bool isOpened() const override { return true; }
  bool read(cv::Mat&) override {
    ++c_->reads;
    if (throws_) throw std::runtime_error("device vanished");
    return false;
  }
  std::string describe() const override { return "short-lived source"; }

 private:
  std::shared_ptr<Counters> c_;
  bool throws_;
};

TEST(FrameLoop, ASwitchAlwaysEndsWithItsReportAndKeepsTheOldSource) {
  struct Case {
    const char* name;
    bool throws;
    std::string why;
    int mostReads;
  };
  // Real time: a failing source is tried for stallAfter (300 ms), resting 50 ms between tries.
  const std::vector<Case> cases = {{"fails at once", false, "it delivers no picture", 8},
                                   {"throws at its first read", true, "device vanished", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameLoop::Options o;
    o.stallAfter = 300ms;
    FrameLoop loop(
        [] { return std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(8, 6, {1, 1, 1})}); },
        "first", nullptr, o);
    ASSERT_TRUE(loop.Step());
    auto counters = std::make_shared<ShortLivedSource::Counters>();
    int reports = 0;
    std::string why;
    loop.Switch([counters, throws = c.throws] { return std::make_unique<ShortLivedSource>(counters, throws); },
                "new", [&](bool ok, const std::string& w) {
                  ++reports;
                  why = ok ? "ok" : w;
                });
    EXPECT_FALSE(loop.Step());
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(why, c.why);
    EXPECT_GE(counters->reads, 1);
    EXPECT_LE(counters->reads, c.mostReads);
    EXPECT_TRUE(counters->destroyed);
    EXPECT_EQ(loop.describe(), "scripted source");
    // Nothing is pending any more: the old source goes on.
    EXPECT_TRUE(loop.Step());
    EXPECT_EQ(reports, 1);
  }
}

// Blocks in its destructor until released, as a camera driver may on release.
class SlowToReleaseSource : public ScriptedSource {
 public:
  struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
  };
  explicit SlowToReleaseSource(std::shared_ptr<Gate> gate)
      : ScriptedSource(std::vector<cv::Mat>{SolidFrame(8, 6, {1, 1, 1})}), gate_(std::move(gate)) {}
  ~SlowToReleaseSource() override {
    gate_->entered.set_value();
    gate_->release.get_future().wait();
  }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(FrameLoop, ASlowReleaseOfTheOldSourceHoldsNoConsumer) {
  auto gate = std::make_shared<SlowToReleaseSource::Gate>();
  std::future<void> entered = gate->entered.get_future();
  Loop l(std::make_unique<SlowToReleaseSource>(gate));
  l.loop->Start();
  for (int i = 0; i < 400 && !l.loop->Latest(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(l.loop->Latest());
  l.loop->Switch(
      [] { return std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(4, 2, {9, 9, 9})}); },
      "new", nullptr);
  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
  // The worker is inside the old source's release now; consumers still get their frame.
  auto consumer = std::async(std::launch::async, [&] {
    FramePtr f = l.loop->Latest();
    l.loop->describe();
    l.loop->Watch();
    return f;
  });
  const bool answered = consumer.wait_for(10s) == std::future_status::ready;
  gate->release.set_value();
  ASSERT_TRUE(answered) << "a consumer waited for the old source's release";
  EXPECT_TRUE(consumer.get());
  l.loop.reset();
}

// Blocks in grab until released, as a live source at one frame in 1000 s does; counts how
// often it is read and tells when it is destroyed.
class StuckSource : public FrameSource {
 public:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    bool inside = false;
    std::atomic<bool> destroyed{false};
  };
  explicit StuckSource(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~StuckSource() override { gate_->destroyed = true; }
  bool isOpened() const override { return true; }
  bool read(cv::Mat&) override {
    std::unique_lock<std::mutex> lock(gate_->m);
    gate_->inside = true;
    gate_->cv.notify_all();
    gate_->cv.wait(lock, [this] { return gate_->released; });
    return false;
  }
  std::string describe() const override { return "stuck source"; }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(FrameLoop, StopAbandonsAReadThatBlocksAndCallsNothingAfter) {
  auto gate = std::make_shared<StuckSource::Gate>();
  auto lines = std::make_shared<std::vector<std::string>>();
  auto loop = std::make_unique<FrameLoop>(
      [gate] { return std::make_unique<StuckSource>(gate); }, "stuck",
      [lines](const std::string& l) { lines->push_back(l); });
  loop->Start();
  {
    std::unique_lock<std::mutex> lock(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(lock, 10s, [&] { return gate->inside; }));
  }
  EXPECT_FALSE(loop->Stop(100ms)) << "the read is still blocked";
  loop.reset();
  // The source lets go later: its failed read would be an outage line, but nobody is told,
  // and the abandoned worker releases the source.
  {
    std::lock_guard<std::mutex> lock(gate->m);
    gate->released = true;
    gate->cv.notify_all();
  }
  for (int i = 0; i < 2000 && !gate->destroyed; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(gate->destroyed);
  EXPECT_TRUE(lines->empty());
}

}  // namespace
}  // namespace cvpos
