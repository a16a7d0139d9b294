// The frame loop: the one reader of the camera. Driven step by step on a test clock, and once
// with its own thread against a source that blocks like a camera.

#include "camera/frame_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

}  // namespace
}  // namespace cvpos
