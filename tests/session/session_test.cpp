// The session with its handlers and the live view, driven with fake timers, a frame loop and an
// engine stepped by hand and the demo scene as the camera: one owner of the mode, every tracker
// of a step on the same frame, trackers started on the frame the box was drawn on, the marker
// steps, what the measurement says through outages, and what a start publishes before its first
// step has measured.

#include "session/session.h"

#include <gtest/gtest.h>

#include "demo/demo_scene.h"
#include "fakes.h"
#include "output/telegram.h"
#include "scripted_tracker.h"
#include "ui/entry_points.h"
#include "ui/live_view.h"
#include "work_dir.h"

namespace cvpos {
namespace {

using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestRig;
using testing::SessionRig;

// The demo scene with the camera still and scene time advancing one 30th of a second per read,
// so a test knows where the object is in every frame.
DemoSource* UseDemo(TestRig& t, const std::string& options = "camera=still,fps=30") {
  auto src = std::make_unique<DemoSource>(ParseDemoOptions(options));
  DemoSource* raw = src.get();
  t.UseSource(std::move(src));
  return raw;
}

using testing::Stepped;

struct SessionTest : ::testing::Test {
  Session& session() { return r.session; }
  // One engine turn on this thread; its measurement is published at once.
  bool Step() { return session().engine().Step(); }
  TestRig t;
  SessionRig r{t, Stepped()};
};

TEST_F(SessionTest, StartsIdleAndPublishesAnIdleMeasurement) {
  EXPECT_EQ(session().mode(), Mode::Idle);
  EXPECT_EQ(r.m().mode, Mode::Idle);
  EXPECT_TRUE(r.m().trackers.empty());
  EXPECT_FALSE(r.m().marker);
  EXPECT_TRUE(r.m().noPicture) << "no camera yet";
}

TEST_F(SessionTest, EveryTrackerOfACycleWorksOnTheSameFrame) {
  DemoSource* demo = UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  FramePtr drawn = t.frames->Latest();
  const cv::Rect box = demo->truth().object;
  TrackingSettings s;
  s.kinds = {"MEDIANFLOW", "CSRT", "MOSSE"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, box, drawn));
  EXPECT_EQ(session().mode(), Mode::Tracking);
  EXPECT_EQ(r.m().mode, Mode::Tracking);
  for (int cycle = 0; cycle < 5; ++cycle) {
    // The camera delivers three pictures per engine step; the step takes the newest and counts
    // the two it skipped.
    t.NextFrame();
    t.NextFrame();
    t.NextFrame();
    ASSERT_TRUE(Step());
    const long newest = t.frames->Latest()->number;
    EXPECT_EQ(r.m().skipped, cycle == 0 ? 0 : 2) << "cycle " << cycle;
    ASSERT_EQ(r.m().trackers.size(), 3u);
    for (const TrackerReading& r : r.m().trackers) {
      EXPECT_EQ(r.frame, newest) << r.kind << " in cycle " << cycle;
      EXPECT_TRUE(r.running);
      EXPECT_FALSE(r.error) << r.kind;
    }
    EXPECT_EQ(r.m().frame, newest);
  }
}

TEST_F(SessionTest, ACycleWithoutANewFrameUpdatesNothing) {
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  TrackingSettings s;
  s.kinds = {"MOSSE", "0", "0"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, cv::Rect(100, 100, 60, 60), t.frames->Latest()));
  ASSERT_TRUE(Step());
  const Measurement before = r.m();
  // The camera silent but not failed: nothing new to measure, nothing published.
  EXPECT_FALSE(Step());
  EXPECT_FALSE(Step());
  ASSERT_EQ(r.m().trackers.size(), 1u);
  EXPECT_EQ(r.m().trackers[0].frame, before.trackers[0].frame);
  EXPECT_FALSE(r.m().trackers[0].error);
}

TEST_F(SessionTest, AnOutageIsAFailedUpdateForEveryTrackerAndNoPicture) {
  cv::Mat textured(240, 320, CV_8UC3);
  cv::randu(textured, 0, 255);
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{textured, textured, cv::Mat()}));
  ASSERT_TRUE(t.NextFrame());
  TrackingSettings s;
  s.kinds = {"MEDIANFLOW", "MOSSE", "0"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, cv::Rect(100, 80, 60, 60), t.frames->Latest()));
  t.NextFrame();
  ASSERT_TRUE(Step());
  for (const TrackerReading& r : r.m().trackers) EXPECT_FALSE(r.error);
  t.NextFrame();  // the read fails: outage
  ASSERT_TRUE(Step());
  EXPECT_TRUE(r.m().noPicture);
  for (const TrackerReading& r : r.m().trackers) EXPECT_TRUE(r.error) << r.kind;
}

TEST_F(SessionTest, StopAllEndsTheModeAndItsChains) {
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  TrackingSettings s;
  s.kinds = {"MOSSE", "0", "0"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, cv::Rect(100, 100, 60, 60), t.frames->Latest()));
  session().StopAll();
  EXPECT_EQ(session().mode(), Mode::Idle);
  EXPECT_EQ(r.m().mode, Mode::Idle);
  EXPECT_TRUE(r.m().trackers.empty());
  t.NextFrame();
  EXPECT_FALSE(Step()) << "the engine measures nothing after the stop";
  EXPECT_EQ(r.m().mode, Mode::Idle);
  // Only the jump sampling and check chains remain, once each, for the rest of the run.
  std::vector<int> periods = t.sched.PendingPeriods();
  std::sort(periods.begin(), periods.end());
  EXPECT_EQ(periods, (std::vector<int>{kJumpSamplingMs, kJumpCheckMs}));
}

TEST_F(SessionTest, MarkerModeMeasuresTheDemoMarker) {
  DemoSource* demo = UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  ArucoSettings a;
  a.id_to_find = DemoScene::kMarkerId;
  a.marker_size = DemoScene::kMarkerSize;
  a.camera_matrix = demo->scene().cameraMatrix();
  a.camera_distortion = {0, 0, 0, 0, 0};
  ASSERT_TRUE(session().StartMarker(a));
  EXPECT_EQ(session().mode(), Mode::Marker);
  ASSERT_TRUE(r.m().marker);
  EXPECT_FALSE(r.m().marker->seen) << "nothing measured yet";
  ASSERT_TRUE(Step());
  ASSERT_TRUE(r.m().marker);
  const MarkerReading& m = *r.m().marker;
  EXPECT_TRUE(m.seen);
  EXPECT_GT(r.m().quality, 0.5);
  const cv::Vec3d truth = demo->truth().position;
  const double distance = cv::norm(truth);
  EXPECT_NEAR(m.x, truth[0], 0.01 * distance);
  EXPECT_NEAR(m.y, truth[1], 0.01 * distance);
  EXPECT_NEAR(m.z, truth[2], 0.01 * distance);
  EXPECT_EQ(t.view.pictures, 1) << "the engine shows the annotated frame";
  EXPECT_EQ(t.view.picture.size(), cv::Size(1024, 720));
  // A second start replaces the estimator and measures the same frame afresh.
  ASSERT_TRUE(session().StartMarker(a));
  ASSERT_TRUE(Step());
  EXPECT_TRUE(r.m().marker->seen);
  EXPECT_TRUE(t.sched.PendingPeriods().empty()) << "measuring arms no GUI timer";
}

TEST_F(SessionTest, AMarkerOutOfViewIsNotSeenAndKeepsItsLastValues) {
  cv::Mat grey(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{grey}));
  ASSERT_TRUE(t.NextFrame());
  ArucoSettings a;
  a.camera_matrix = cv::Matx33d(500, 0, 320, 0, 500, 240, 0, 0, 1);
  a.camera_distortion = {0, 0, 0, 0, 0};
  ASSERT_TRUE(session().StartMarker(a));
  ASSERT_TRUE(Step());
  ASSERT_TRUE(r.m().marker);
  EXPECT_FALSE(r.m().marker->seen);
  EXPECT_FALSE(r.m().marker->lastSeen);
  EXPECT_EQ(r.m().quality, 0.0);
}

TEST_F(SessionTest, TheLiveViewShowsWhatTheModeMeasures) {
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  r.live.Show_frames_one();
  EXPECT_EQ(t.view.pictures, 1);
  EXPECT_EQ(t.view.picture.size(), cv::Size(1024, 720));
  t.sched.Advance(100);
  EXPECT_EQ(t.view.pictures, 1) << "no new frame, nothing converted again";
  t.NextFrame();
  t.sched.Advance(100);
  EXPECT_EQ(t.view.pictures, 2);
  // Tracking: the frame of the last cycle with the overlay (the red "Setpoint" text and boxes).
  TrackingSettings s;
  s.kinds = {"MOSSE", "0", "0"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, cv::Rect(100, 100, 60, 60), t.frames->Latest()));
  t.NextFrame();
  t.sched.Advance(100);
  EXPECT_EQ(t.view.pictures, 2) << "while a mode runs the live view leaves the picture to it";
  ASSERT_TRUE(Step());
  EXPECT_EQ(t.view.pictures, 3);
  cv::Mat reds;
  cv::inRange(t.view.picture, cv::Scalar(0, 0, 200, 0), cv::Scalar(60, 60, 255, 255), reds);
  EXPECT_GT(cv::countNonZero(reds), 50);
}

TEST_F(SessionTest, StartTrackerUsesTheFrameTheBoxWasDrawnOn) {
  DemoSource* demo = UseDemo(t, "camera=still,fps=10");
  ASSERT_TRUE(t.NextFrame());
  t.view.texts["tracker_drop_2"] = "CSRT";
  t.view.texts["tracker_drop_3"] = "MOSSE";
  cv::Rect drawnBox;
  // While the operator draws, the object moves on: the camera delivers more frames.
  r.buttons.selectRegion = [&](const cv::Mat&) {
    drawnBox = demo->truth().object;
    for (int i = 0; i < 10; ++i) t.NextFrame();
    return drawnBox;
  };
  r.buttons.Click_multi_start();
  ASSERT_EQ(session().mode(), Mode::Tracking);
  ASSERT_EQ(r.m().trackers.size(), 3u);
  ASSERT_TRUE(Step());
  for (const TrackerReading& r : r.m().trackers) {
    EXPECT_FALSE(r.error) << r.kind;
  }
  // A second press while tracking is refused with a line; the mode stays.
  r.buttons.Click_multi_start();
  EXPECT_EQ(t.lines.back(), "Start Tracker: trackers are already running; press \"Stop All\" first");
  r.buttons.Stop_all_trackers();
  EXPECT_EQ(session().mode(), Mode::Idle);
}

TEST_F(SessionTest, StartTrackerWithoutAPictureOrABoxStartsNothing) {
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{}, false));
  r.buttons.selectRegion = [](const cv::Mat&) { return cv::Rect(1, 1, 10, 10); };
  r.buttons.Click_multi_start();
  EXPECT_EQ(t.lines.back(), "Start Tracker: no camera picture to select a region on; nothing started");
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  r.buttons.selectRegion = [](const cv::Mat&) { return cv::Rect(); };
  r.buttons.Click_multi_start();
  EXPECT_EQ(t.lines.back(), "Start Tracker: no region selected; nothing started");
  EXPECT_EQ(session().mode(), Mode::Idle);
}

TEST_F(SessionTest, ArucoStartWithoutCalibrationStaysIdle) {
  testing::WorkDir wd;  // an empty Calibration folder
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  r.buttons.Aruco_Click();
  EXPECT_EQ(session().mode(), Mode::Idle);
  EXPECT_NE(t.lines.back().find("marker mode not started"), std::string::npos) << t.lines.back();
}

// The trackers initialise on the engine's thread: one that refuses its box ends the mode there,
// told in its line, and the session is idle again.
TEST(SessionStart, ATrackerThatCannotStartEndsTheModeOnTheEnginesSide) {
  TestRig t;
  auto script = std::make_shared<testing::TrackerScript>();
  script->initOk = false;
  Session::Options o = Stepped();
  o.trackerFactory = [script](const std::string&) {
    return cv::makePtr<testing::ScriptedLegacyTracker>(script);
  };
  SessionRig r(t, o);
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(64, 48, {9, 9, 9})}));
  ASSERT_TRUE(t.NextFrame());
  TrackingSettings s;
  s.kinds = {"CSRT", "MOSSE", "0"};
  ASSERT_TRUE(r.session.StartTracking(s, cv::Rect(10, 10, 20, 20), t.frames->Latest()));
  EXPECT_EQ(r.m().trackers.size(), 2u) << "shown as starting";
  EXPECT_FALSE(r.session.engine().Step());
  EXPECT_EQ(script->initCalls, 1) << "all or nothing: the first refusal ends the start";
  EXPECT_EQ(r.session.mode(), Mode::Idle);
  EXPECT_EQ(r.m().mode, Mode::Idle);
  ASSERT_FALSE(t.lines.empty());
  // Lists that name no tracker start nothing, told at once.
  s.kinds = {"0", "KCF", "0"};
  const size_t before = t.lines.size();
  EXPECT_FALSE(r.session.StartTracking(s, cv::Rect(10, 10, 20, 20), t.frames->Latest()));
  ASSERT_EQ(t.lines.size(), before + 1);
  EXPECT_NE(t.lines.back().find("\"KCF\" is not a tracker kind"), std::string::npos) << t.lines.back();
  EXPECT_EQ(r.session.mode(), Mode::Idle);
}

// A start far off the picture's centre with "Senter screen": its offsets are large from the first
// step on. Before that step nothing may pass for a position: neither a telegram of zeros nor a
// jump sample, which would make the first real offsets look like a jump and latch W1.
TEST(SessionStart, NothingOfTheMomentBeforeTheFirstStepPassesForAPosition) {
  TestRig t;
  auto script = std::make_shared<testing::TrackerScript>();
  const cv::Rect2d far(530, 390, 60, 60);  // centre (560, 420) on 640x480: 240 and 180 off
  for (int i = 0; i < 100; ++i) script->updates.push_back({true, far, false});
  Session::Options o = Stepped();
  o.trackerFactory = [script](const std::string&) {
    return cv::makePtr<testing::ScriptedLegacyTracker>(script);
  };
  SessionRig r(t, o);
  Session& session = r.session;
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(640, 480, {9, 9, 9})}));
  ASSERT_TRUE(t.NextFrame());
  TrackingSettings s;
  s.kinds = {"CSRT", "0", "0"};
  s.deltaMethod = "Senter screen";

  ASSERT_TRUE(session.StartTracking(s, cv::Rect(far), t.frames->Latest()));
  ASSERT_TRUE(session.engine().Step());
  t.sched.Advance(500);
  session.StopAll();
  t.sched.Advance(400);
  // The second start lands just before a sampling pass; its first step comes after the pass.
  ASSERT_TRUE(session.StartTracking(s, cv::Rect(far), t.frames->Latest()));
  EXPECT_EQ(TelegramFor(r.m()), "") << "no position before the first step of this start";
  EXPECT_FALSE(r.m().combined);
  t.sched.Advance(100);  // sampling pass at 1000 ms
  t.NextFrame();
  ASSERT_TRUE(session.engine().Step());
  const std::string first = TelegramFor(r.m());
  EXPECT_EQ(first.rfind("$TRACKX", 0), 0u) << first;
  EXPECT_EQ(first.find("X0.00Y0.00"), std::string::npos) << first;
  for (int i = 0; i < 4; ++i) {
    t.sched.Advance(500);  // check passes at 1500 and 3000 ms, sampling at 2000 and 3000 ms
    t.NextFrame();
    ASSERT_TRUE(session.engine().Step());
    EXPECT_NE(TelegramFor(r.m()).find("W000E000#"), std::string::npos)
        << TelegramFor(r.m()) << " at " << t.sched.now() << " ms";
  }
}

}  // namespace
}  // namespace cvpos
