// The shell's periodic tasks without a display: button states, the frame pump, the shared
// capture and the error boundary.

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/button_states.h"
#include "camera/capture.h"
#include "app/display.h"
#include "app/frame_pump.h"
#include "app/guard.h"
#include "fakes.h"

namespace cvpos {
namespace {

using testing::FakeScheduler;
using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestApp;

TEST(ButtonStates, FollowTheModeTrackingFirst) {
  struct {
    bool track, aruco;
    ButtonStates want;
  } cases[] = {
      {false, false, {false, true, true, true}},
      {true, false, {true, false, false, false}},
      {false, true, {true, false, false, false}},
      {true, true, {true, false, false, false}},
  };
  for (auto c : cases) {
    TestApp t;
    t.app.trackRunning = c.track;
    t.app.arucoRunning = c.aruco;
    Button_controll(t.app);
    EXPECT_EQ(t.view.enabled["button_stop_all"], c.want.stopAll);
    EXPECT_EQ(t.view.enabled["button_start_multiple"], c.want.startTracker);
    EXPECT_EQ(t.view.enabled["button_aruco"], c.want.arucoStart);
    EXPECT_EQ(t.view.enabled["button_calibrate"], c.want.calibrate);
    // "Quit" and "Connect" are never touched.
    EXPECT_EQ(t.view.enabled.count("button_quit"), 0u);
    EXPECT_EQ(t.view.enabled.count("button_connect"), 0u);
  }
}

TEST(ButtonStates, ChangeOnlyAtTheNextRun) {
  TestApp t;
  Button_controll(t.app);
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{600});
  t.app.trackRunning = true;  // a mode change between runs
  EXPECT_FALSE(t.view.enabled["button_stop_all"]);
  t.sched.Advance(599);
  EXPECT_FALSE(t.view.enabled["button_stop_all"]);
  t.sched.Advance(1);
  EXPECT_TRUE(t.view.enabled["button_stop_all"]);
  EXPECT_FALSE(t.view.enabled["button_start_multiple"]);
  t.app.trackRunning = false;  // "Stop All"
  t.sched.Advance(600);
  EXPECT_FALSE(t.view.enabled["button_stop_all"]);
  EXPECT_TRUE(t.view.enabled["button_calibrate"]);
  EXPECT_EQ(t.sched.pending(), 1u);  // one chain, never two
}

TEST(Display, StretchesToExactly1024x720InRgb) {
  // Left half blue, right half red: stretched, not letterboxed, and channels swapped.
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
  frame(cv::Rect(320, 0, 320, 480)).setTo(cv::Scalar(0, 0, 255));
  cv::Mat shown;
  MakeDisplayPicture(frame, shown);
  ASSERT_EQ(shown.size(), cv::Size(1024, 720));
  ASSERT_EQ(shown.type(), CV_8UC3);
  for (cv::Point p : {cv::Point(0, 0), cv::Point(500, 0), cv::Point(0, 719), cv::Point(500, 360)}) {
    EXPECT_EQ(shown.at<cv::Vec3b>(p), cv::Vec3b(0, 0, 255)) << p;  // blue, as RGB
  }
  for (cv::Point p : {cv::Point(1023, 0), cv::Point(524, 719), cv::Point(1023, 719)}) {
    EXPECT_EQ(shown.at<cv::Vec3b>(p), cv::Vec3b(255, 0, 0)) << p;  // red, as RGB
  }
}

TEST(FramePump, ShowsEachFrameWithTheOverlayAndKeepsItsCadence) {
  TestApp t;
  auto* src =
      new ScriptedSource({SolidFrame(640, 480, {10, 20, 30}), SolidFrame(320, 240, {1, 2, 3})});
  t.UseSource(std::unique_ptr<ScriptedSource>(src));
  int overlays = 0;
  t.app.overlay = [&](cv::Mat& f) {
    ++overlays;
    f.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 255, 0);
  };
  Show_frames_one(t.app);
  EXPECT_EQ(src->reads, 1);
  EXPECT_EQ(overlays, 1);
  ASSERT_EQ(t.view.pictures, 1);
  EXPECT_EQ(t.view.picture.size(), cv::Size(1024, 720));
  EXPECT_EQ(t.view.picture.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 255, 0));  // drawn before display
  EXPECT_EQ(t.view.picture.at<cv::Vec3b>(400, 400), cv::Vec3b(30, 20, 10));
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{100});
  t.sched.Advance(100);
  EXPECT_EQ(src->reads, 2);
  EXPECT_EQ(t.view.picture.at<cv::Vec3b>(400, 400), cv::Vec3b(3, 2, 1));
  EXPECT_EQ(t.sched.pending(), 1u);
}

TEST(FramePump, FailedReadKeepsTheLastPictureAndTellsOncePerOutage) {
  TestApp t;
  cv::Mat good = SolidFrame(64, 48, {5, 5, 5});
  auto* src = new ScriptedSource({good, cv::Mat(), cv::Mat(), cv::Mat(), good, cv::Mat()});
  t.UseSource(std::unique_ptr<ScriptedSource>(src));
  Show_frames_one(t.app);
  t.sched.Advance(500);
  EXPECT_EQ(src->reads, 6);
  EXPECT_EQ(t.view.pictures, 2);  // the two good frames only
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{100});
  ASSERT_EQ(t.lines.size(), 3u);
  EXPECT_EQ(t.lines[0], "Camera: no picture from scripted source (waiting for it to return)");
  EXPECT_EQ(t.lines[1], "Camera: pictures from scripted source arriving");
  EXPECT_EQ(t.lines[2], t.lines[0]);
}

TEST(FramePump, NoCameraAtAllStillRearms) {
  TestApp t;
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{}, /*opened=*/false));
  Show_frames_one(t.app);
  t.sched.Advance(1000);
  EXPECT_EQ(t.view.pictures, 0);
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{100});
  EXPECT_EQ(t.lines,
            std::vector<std::string>{"Camera: cannot read a picture from scripted source"});
}

TEST(FramePump, MarkerModeReadsNothingButRearms) {
  TestApp t;
  auto* src = new ScriptedSource(std::vector<cv::Mat>{SolidFrame(64, 48, {1, 1, 1})});
  t.UseSource(std::unique_ptr<ScriptedSource>(src));
  t.app.arucoRunning = true;
  Show_frames_one(t.app);
  t.sched.Advance(300);
  EXPECT_EQ(src->reads, 0);
  EXPECT_EQ(t.view.pictures, 0);
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{100});
  t.app.arucoRunning = false;  // the live view resumes
  t.sched.Advance(100);
  EXPECT_EQ(src->reads, 1);
  EXPECT_EQ(t.view.pictures, 1);
}

TEST(FramePump, AFailingOverlayStillShowsTheFrame) {
  TestApp t;
  t.UseSource(
      std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(64, 48, {1, 1, 1})}));
  t.app.overlay = [](cv::Mat&) { throw std::runtime_error("bad box"); };
  Show_frames_one(t.app);
  EXPECT_EQ(t.view.pictures, 1);
  EXPECT_EQ(t.lines, std::vector<std::string>{"Overlay: bad box"});
  EXPECT_EQ(t.sched.pending(), 1u);
}

TEST(FramePump, AnOpenCvFailureIsOneLineAndTheChainGoesOn) {
  TestApp t;
  t.UseSource(
      std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(64, 48, {1, 1, 1})}));
  // A picture the display step cannot convert: a failure inside the task.
  t.app.overlay = [](cv::Mat& f) { f = cv::Mat(10, 10, CV_8UC2, cv::Scalar(0)); };
  Show_frames_one(t.app);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_EQ(t.lines[0].rfind("Show_frames_one: OpenCV", 0), 0u) << t.lines[0];
  EXPECT_EQ(t.lines[0].find('\n'), std::string::npos);
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{100});
}

TEST(Capture, GivesEveryReaderAnEightBitBgrFrameOfItsOwn) {
  cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(77));
  cv::Mat bgra(4, 6, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  cv::Mat deep(4, 6, CV_16UC3, cv::Scalar(256 * 9, 256 * 8, 256 * 7));
  Capture cap(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{grey, bgra, deep}), nullptr);
  cv::Mat a, b, c;
  ASSERT_TRUE(cap.read(a));
  ASSERT_TRUE(cap.read(b));
  ASSERT_TRUE(cap.read(c));
  EXPECT_EQ(a.type(), CV_8UC3);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 0), cv::Vec3b(77, 77, 77));
  EXPECT_EQ(b.type(), CV_8UC3);
  EXPECT_EQ(b.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(c.type(), CV_8UC3);
  EXPECT_EQ(c.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 8, 7));
  EXPECT_NE(a.data, b.data);
}

TEST(Guard, TurnsExceptionsIntoOneLine) {
  TestApp t;
  EXPECT_TRUE(Guarded(t.app, "Task", [] {}));
  EXPECT_FALSE(Guarded(t.app, "Task", [] { throw std::runtime_error("a\nb  c\n"); }));
  EXPECT_FALSE(Guarded(t.app, "Task", [] { CV_Error(cv::Error::StsBadArg, "bad box"); }));
  EXPECT_FALSE(Guarded(t.app, "Task", [] { throw 42; }));
  ASSERT_EQ(t.lines.size(), 3u);
  EXPECT_EQ(t.lines[0], "Task: a b c");
  EXPECT_NE(t.lines[1].find("bad box"), std::string::npos);
  EXPECT_EQ(t.lines[1].find('\n'), std::string::npos);
  EXPECT_EQ(t.lines[2], "Task: unknown failure");
}

}  // namespace
}  // namespace cvpos
