// The session with its handlers and the live view, driven with fake timers, a frame loop
// stepped by hand and the demo scene as the camera: one owner of the mode, every tracker of a
// cycle on the same frame, trackers started on the frame the box was drawn on, the marker cycle,
// and what the measurement says through outages.

#include "session/session.h"

#include <gtest/gtest.h>

#include "demo/demo_scene.h"
#include "fakes.h"
#include "session/entry_points.h"
#include "session/frame_pump.h"
#include "work_dir.h"

namespace cvpos {
namespace {

using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestApp;

// The demo scene with the camera still and scene time advancing one 30th of a second per read,
// so a test knows where the object is in every frame.
DemoSource* UseDemo(TestApp& t, const std::string& options = "camera=still,fps=30") {
  auto src = std::make_unique<DemoSource>(ParseDemoOptions(options));
  DemoSource* raw = src.get();
  t.UseSource(std::move(src));
  return raw;
}

struct SessionTest : ::testing::Test {
  SessionTest() { t.app.session = std::make_shared<Session>(t.app); }
  Session& session() { return *t.app.session; }
  TestApp t;
};

TEST_F(SessionTest, StartsIdleAndPublishesAnIdleMeasurement) {
  EXPECT_EQ(session().mode(), Mode::Idle);
  EXPECT_EQ(t.app.measurement.mode, Mode::Idle);
  EXPECT_TRUE(t.app.measurement.trackers.empty());
  EXPECT_FALSE(t.app.measurement.marker);
  EXPECT_TRUE(t.app.measurement.noPicture) << "no camera yet";
}

TEST_F(SessionTest, EveryTrackerOfACycleWorksOnTheSameFrame) {
  DemoSource* demo = UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  FramePtr drawn = t.app.frames->Latest();
  const cv::Rect box = demo->truth().object;
  TrackingSettings s;
  s.kinds = {"MEDIANFLOW", "CSRT", "MOSSE"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, box, drawn));
  EXPECT_EQ(session().mode(), Mode::Tracking);
  EXPECT_EQ(t.app.measurement.mode, Mode::Tracking);
  for (int cycle = 0; cycle < 5; ++cycle) {
    // The camera delivers two pictures per tracking cycle; the cycle takes the newest.
    t.NextFrame();
    t.NextFrame();
    t.sched.Advance(100);
    const long newest = t.app.frames->Latest()->number;
    ASSERT_EQ(t.app.measurement.trackers.size(), 3u);
    for (const TrackerReading& r : t.app.measurement.trackers) {
      EXPECT_EQ(r.frame, newest) << r.kind << " in cycle " << cycle;
      EXPECT_TRUE(r.running);
      EXPECT_FALSE(r.error) << r.kind;
    }
    EXPECT_EQ(t.app.measurement.frame, newest);
  }
}

TEST_F(SessionTest, ACycleWithoutANewFrameUpdatesNothing) {
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  TrackingSettings s;
  s.kinds = {"MOSSE", "0", "0"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, cv::Rect(100, 100, 60, 60), t.app.frames->Latest()));
  const Measurement before = t.app.measurement;
  t.sched.Advance(300);  // three cycles, the camera silent but not failed
  ASSERT_EQ(t.app.measurement.trackers.size(), 1u);
  EXPECT_EQ(t.app.measurement.trackers[0].frame, before.trackers[0].frame);
  EXPECT_FALSE(t.app.measurement.trackers[0].error);
}

TEST_F(SessionTest, AnOutageIsAFailedUpdateForEveryTrackerAndNoPicture) {
  cv::Mat textured(240, 320, CV_8UC3);
  cv::randu(textured, 0, 255);
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{textured, textured, cv::Mat()}));
  ASSERT_TRUE(t.NextFrame());
  TrackingSettings s;
  s.kinds = {"MEDIANFLOW", "MOSSE", "0"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, cv::Rect(100, 80, 60, 60), t.app.frames->Latest()));
  t.NextFrame();
  t.sched.Advance(100);
  for (const TrackerReading& r : t.app.measurement.trackers) EXPECT_FALSE(r.error);
  t.NextFrame();  // the read fails: outage
  t.sched.Advance(100);
  EXPECT_TRUE(t.app.measurement.noPicture);
  for (const TrackerReading& r : t.app.measurement.trackers) EXPECT_TRUE(r.error) << r.kind;
}

TEST_F(SessionTest, StopAllEndsTheModeAndItsChains) {
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  TrackingSettings s;
  s.kinds = {"MOSSE", "0", "0"};
  s.deltaMethod = "Marked object";
  ASSERT_TRUE(session().StartTracking(s, cv::Rect(100, 100, 60, 60), t.app.frames->Latest()));
  session().StopAll();
  EXPECT_EQ(session().mode(), Mode::Idle);
  EXPECT_EQ(t.app.measurement.mode, Mode::Idle);
  EXPECT_TRUE(t.app.measurement.trackers.empty());
  t.sched.Advance(100);  // the armed cycle runs once more and ends
  // Only the jump sampling and check chains remain, once each, for the rest of the run.
  std::vector<int> periods = t.sched.PendingPeriods();
  std::sort(periods.begin(), periods.end());
  EXPECT_EQ(periods, (std::vector<int>{kJumpSamplingMs, kJumpCheckMs}));
}

TEST_F(SessionTest, MarkerModeMeasuresTheDemoMarkerEvery40ms) {
  DemoSource* demo = UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  ArucoSettings a;
  a.id_to_find = DemoScene::kMarkerId;
  a.marker_size = DemoScene::kMarkerSize;
  a.camera_matrix = demo->scene().cameraMatrix();
  a.camera_distortion = {0, 0, 0, 0, 0};
  ASSERT_TRUE(session().StartMarker(a));
  EXPECT_EQ(session().mode(), Mode::Marker);
  ASSERT_TRUE(t.app.measurement.marker);
  const MarkerReading& m = *t.app.measurement.marker;
  EXPECT_TRUE(m.seen);
  const cv::Vec3d truth = demo->truth().position;
  const double distance = cv::norm(truth);
  EXPECT_NEAR(m.x, truth[0], 0.01 * distance);
  EXPECT_NEAR(m.y, truth[1], 0.01 * distance);
  EXPECT_NEAR(m.z, truth[2], 0.01 * distance);
  EXPECT_EQ(t.view.pictures, 1) << "the marker cycle shows its annotated frame";
  EXPECT_EQ(t.sched.PendingPeriods().back(), kMarkerCycleMs);
  // A second start replaces the estimator: still one marker chain.
  ASSERT_TRUE(session().StartMarker(a));
  t.sched.Advance(200);
  long markerTimers = 0;
  for (int p : t.sched.PendingPeriods()) markerTimers += p == kMarkerCycleMs;
  EXPECT_EQ(markerTimers, 1);
}

TEST_F(SessionTest, AMarkerOutOfViewIsNotSeenAndKeepsItsLastValues) {
  cv::Mat grey(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{grey}));
  ASSERT_TRUE(t.NextFrame());
  ArucoSettings a;
  a.camera_matrix = cv::Matx33d(500, 0, 320, 0, 500, 240, 0, 0, 1);
  a.camera_distortion = {0, 0, 0, 0, 0};
  ASSERT_TRUE(session().StartMarker(a));
  ASSERT_TRUE(t.app.measurement.marker);
  EXPECT_FALSE(t.app.measurement.marker->seen);
  EXPECT_FALSE(t.app.measurement.marker->lastSeen);
}

TEST_F(SessionTest, TheLiveViewShowsWhatTheModeMeasures) {
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  Show_frames_one(t.app);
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
  ASSERT_TRUE(session().StartTracking(s, cv::Rect(100, 100, 60, 60), t.app.frames->Latest()));
  t.NextFrame();
  t.sched.Advance(100);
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
  t.app.selectRegion = [&](const cv::Mat&) {
    drawnBox = demo->truth().object;
    for (int i = 0; i < 10; ++i) t.NextFrame();
    return drawnBox;
  };
  Click_multi_start(t.app);
  ASSERT_EQ(session().mode(), Mode::Tracking);
  ASSERT_EQ(t.app.measurement.trackers.size(), 3u);
  for (const TrackerReading& r : t.app.measurement.trackers) {
    EXPECT_FALSE(r.error) << r.kind;
  }
  // A second press while tracking is refused with a line; the mode stays.
  Click_multi_start(t.app);
  EXPECT_EQ(t.lines.back(), "Start Tracker: trackers are already running; press \"Stop All\" first");
  Stop_all_trackers(t.app);
  EXPECT_EQ(session().mode(), Mode::Idle);
}

TEST_F(SessionTest, StartTrackerWithoutAPictureOrABoxStartsNothing) {
  t.UseSource(std::make_unique<ScriptedSource>(std::vector<cv::Mat>{}, false));
  t.app.selectRegion = [](const cv::Mat&) { return cv::Rect(1, 1, 10, 10); };
  Click_multi_start(t.app);
  EXPECT_EQ(t.lines.back(), "Start Tracker: no camera picture to select a region on; nothing started");
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  t.app.selectRegion = [](const cv::Mat&) { return cv::Rect(); };
  Click_multi_start(t.app);
  EXPECT_EQ(t.lines.back(), "Start Tracker: no region selected; nothing started");
  EXPECT_EQ(session().mode(), Mode::Idle);
}

TEST_F(SessionTest, ArucoStartWithoutCalibrationStaysIdle) {
  testing::WorkDir wd;  // an empty Calibration folder
  UseDemo(t);
  ASSERT_TRUE(t.NextFrame());
  Aruco_Click(t.app);
  EXPECT_EQ(session().mode(), Mode::Idle);
  EXPECT_NE(t.lines.back().find("marker mode not started"), std::string::npos) << t.lines.back();
}

}  // namespace
}  // namespace cvpos
