// One tracker: offsets of both delta methods, truncation, failed updates and reads, the tick
// chain, and the ways a start can fail.

#include "tracking/tracker.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fakes.h"
#include "scripted_tracker.h"
#include "tracking/colors.h"

namespace cvpos {
namespace {

using testing::FakeScheduler;
using testing::ScriptedSource;
using testing::SolidFrame;
using testing::TestApp;
using testing::TrackerScript;

constexpr int kW = 640, kH = 480;
const cv::Rect kBox(60, 40, 41, 61);

int Count(const std::vector<int>& v, int x) {
  return static_cast<int>(std::count(v.begin(), v.end(), x));
}

class TrackerTest : public ::testing::Test {
 protected:
  TrackerTest() {
    t.view.texts["delta_drop"] = kMarkedObject;
    UseFrames({SolidFrame(kW, kH, {10, 20, 30})});
  }
  // Makes the shared capture play these frames (an empty Mat is a failed read).
  ScriptedSource* UseFrames(std::vector<cv::Mat> frames, bool opened = true) {
    auto s = std::make_unique<ScriptedSource>(std::move(frames), opened);
    ScriptedSource* raw = s.get();
    t.UseSource(std::move(s));
    return raw;
  }
  std::shared_ptr<Tracker> Make(cv::Rect box = kBox, std::string kind = "CSRT") {
    return std::make_shared<Tracker>(t.app, kind, box, t.app.cap, Colors::Aqua,
                                     testing::ScriptedFactory(script));
  }
  void Answer(cv::Rect2d box, bool ok = true) { script->updates.push_back({ok, box, false}); }
  void AnswerThrow() { script->updates.push_back({false, {}, true}); }
  // Fires the tracker tick that is due next (and whatever else comes due first).
  void NextTick() { t.sched.Advance(t.app.tms); }

  TestApp t;
  std::shared_ptr<TrackerScript> script = std::make_shared<TrackerScript>();
};

// The worked example: frame 640x480, box (60, 40, 41, 61), later update (70.4, 30, 41, 59.5).
struct MethodCase {
  std::string method;
  cv::Point refP1, refP2, refCentre;
  double dx, dy, dz;
};

class WorkedExample : public TrackerTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(WorkedExample, OffsetsCornersAndReference) {
  const MethodCase& c = GetParam();
  t.view.texts["delta_drop"] = c.method;
  Answer({70.4, 30.0, 41.0, 59.5});
  auto tr = Make();
  tr->Start();

  EXPECT_TRUE(tr->ok);
  EXPECT_FALSE(tr->error);
  EXPECT_EQ(tr->p1, cv::Point(70, 30));
  EXPECT_EQ(tr->p2, cv::Point(111, 89));
  EXPECT_EQ(tr->centerXbbox, 90);
  EXPECT_EQ(tr->centerYbbox, 59);
  EXPECT_EQ(tr->refP1, c.refP1);
  EXPECT_EQ(tr->refP2, c.refP2);
  EXPECT_EQ(tr->cRefP1, c.refCentre);
  EXPECT_EQ(tr->cRefP2, c.refCentre);
  EXPECT_DOUBLE_EQ(tr->dx, c.dx);
  EXPECT_DOUBLE_EQ(tr->dy, c.dy);
  EXPECT_DOUBLE_EQ(tr->dz, c.dz);
  EXPECT_EQ(tr->refBox, cv::Rect2d(kBox));
}

INSTANTIATE_TEST_SUITE_P(
    Tracker, WorkedExample,
    ::testing::Values(
        // Reference centre (80.5, 70.5) truncated to (80, 70).
        MethodCase{kMarkedObject, {60, 40}, {101, 101}, {80, 70}, -10.0, -11.0, 1.5},
        MethodCase{kSenterScreen, {299, 209}, {340, 270}, {320, 240}, -230.0, 181.0, 1.5}),
    [](const auto& info) { return info.param.method == kMarkedObject ? "Marked" : "Senter"; });

TEST_F(TrackerTest, ReferenceFieldsOfTheOtherMethodStayEmpty) {
  auto marked = Make();
  EXPECT_EQ(marked->centerXrefBox, 80);
  EXPECT_EQ(marked->centerYrefBox, 70);
  EXPECT_FALSE(marked->centerFrameX.has_value());

  t.view.texts["delta_drop"] = kSenterScreen;
  auto senter = Make();
  EXPECT_EQ(senter->centerFrameX, 320);
  EXPECT_EQ(senter->centerFrameY, 240);
  EXPECT_FALSE(senter->centerXrefBox.has_value());
  EXPECT_FALSE(senter->refP1.has_value());  // made by the first successful tick
}

// Corner points and centres truncate toward zero, also for negative coordinates.
TEST_F(TrackerTest, CornersAndCentresTruncateTowardZero) {
  struct Case {
    cv::Rect2d box;
    cv::Point p1, p2;
    int cx, cy;
  };
  const Case cases[] = {
      {{-3.7, 10.0, 20.0, 20.0}, {-3, 10}, {16, 30}, 6, 20},
      {{-17.5, -30.2, 20.0, 10.0}, {-17, -30}, {2, -20}, -7, -25},  // centre x -7.5 gives -7
      {{10.5, 20.5, 5.0, 5.0}, {10, 20}, {15, 25}, 13, 23},
      {{-0.4, -0.9, 0.6, 0.8}, {0, 0}, {0, 0}, 0, 0},
  };
  for (const Case& c : cases) Answer(c.box);
  auto tr = Make();
  tr->Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box);
    EXPECT_EQ(tr->p1, c.p1);
    EXPECT_EQ(tr->p2, c.p2);
    EXPECT_EQ(tr->centerXbbox, c.cx);
    EXPECT_EQ(tr->centerYbbox, c.cy);
    EXPECT_DOUBLE_EQ(tr->dx, 80.0 - c.cx);
    EXPECT_DOUBLE_EQ(tr->dy, c.cy - 70.0);
    EXPECT_DOUBLE_EQ(tr->dz, 61.0 - c.box.height);
    NextTick();
  }
}

TEST_F(TrackerTest, UnmovedBoxGivesZeroOrTheDistanceFromTheFrameCentre) {
  Answer(cv::Rect2d(kBox));
  auto marked = Make();
  marked->Start();
  EXPECT_EQ(std::vector<double>({marked->dx, marked->dy, marked->dz}),
            std::vector<double>({0.0, 0.0, 0.0}));

  t.view.texts["delta_drop"] = kSenterScreen;
  Answer(cv::Rect2d(kBox));
  auto senter = Make();
  senter->Start();
  EXPECT_EQ(std::vector<double>({senter->dx, senter->dy, senter->dz}),
            std::vector<double>({80.0 - 320.0, 240.0 - 70.0, 0.0}));
}

TEST_F(TrackerTest, FailedUpdateKeepsOffsetsAndTheNextSuccessClearsError) {
  Answer({70.4, 30.0, 41.0, 59.5});
  Answer({500.0, 400.0, 10.0, 10.0}, /*ok=*/false);
  Answer({50.0, 50.0, 41.0, 61.0});
  auto tr = Make();
  tr->Start();
  ASSERT_DOUBLE_EQ(tr->dx, -10.0);

  NextTick();
  EXPECT_TRUE(tr->error);
  EXPECT_FALSE(tr->ok);
  EXPECT_DOUBLE_EQ(tr->dx, -10.0);
  EXPECT_DOUBLE_EQ(tr->dy, -11.0);
  EXPECT_DOUBLE_EQ(tr->dz, 1.5);
  EXPECT_EQ(tr->p1, cv::Point(70, 30));
  EXPECT_EQ(tr->centerXbbox, 90);

  NextTick();
  EXPECT_FALSE(tr->error);
  EXPECT_DOUBLE_EQ(tr->dx, 80.0 - 70.0);
  EXPECT_DOUBLE_EQ(tr->dy, 80.0 - 70.0);
  EXPECT_DOUBLE_EQ(tr->dz, 0.0);
  EXPECT_TRUE(t.lines.empty());  // a plain failed update prints nothing
}

TEST_F(TrackerTest, FirstUpdateFailingLeavesNoCurrentCornersOrCentrePoints) {
  Answer({}, /*ok=*/false);
  auto tr = Make();
  tr->Start();
  EXPECT_TRUE(tr->error);
  EXPECT_FALSE(tr->p1.has_value());
  EXPECT_FALSE(tr->p2.has_value());
  EXPECT_FALSE(tr->cRefP1.has_value());
  EXPECT_FALSE(tr->centerXbbox.has_value());
  EXPECT_EQ(tr->dx, 0.0);
}

TEST_F(TrackerTest, FailedFrameReadCountsAsFailedUpdateWithoutCallingOpenCv) {
  cv::Mat f = SolidFrame(kW, kH, {1, 2, 3});
  UseFrames({f, f, cv::Mat(), f});  // construction, tick 1, tick 2 (fails), tick 3
  Answer({70.4, 30.0, 41.0, 59.5});
  Answer({50.0, 50.0, 41.0, 61.0});
  auto tr = Make();
  tr->Start();
  ASSERT_EQ(script->updateCalls, 1);

  NextTick();
  EXPECT_TRUE(tr->error);
  EXPECT_EQ(script->updateCalls, 1);
  EXPECT_DOUBLE_EQ(tr->dx, -10.0);
  EXPECT_FALSE(tr->frame.empty());  // the last good frame stays

  NextTick();
  EXPECT_FALSE(tr->error);
  EXPECT_EQ(script->updateCalls, 2);
  EXPECT_DOUBLE_EQ(tr->dx, 10.0);
  for (const cv::Size& s : script->updateFrameSizes) EXPECT_EQ(s, cv::Size(kW, kH));
}

TEST_F(TrackerTest, UpdateThatThrowsIsAFailedUpdateReportedOncePerRun) {
  AnswerThrow();
  AnswerThrow();
  Answer({60.0, 40.0, 41.0, 61.0});
  AnswerThrow();
  auto tr = Make();
  tr->Start();
  EXPECT_TRUE(tr->error);
  NextTick();
  EXPECT_TRUE(tr->error);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_NE(t.lines[0].find("Tracker CSRT: update failed"), std::string::npos) << t.lines[0];
  NextTick();
  EXPECT_FALSE(tr->error);
  NextTick();
  EXPECT_TRUE(tr->error);
  EXPECT_EQ(t.lines.size(), 2u);  // a new run of failures is reported again
  EXPECT_TRUE(tr->tracker_running);
}

TEST_F(TrackerTest, StartTicksAtOnceAndStopEndsTheChainAtTheNextTick) {
  auto tr = Make();
  EXPECT_FALSE(t.app.trackRunning);
  tr->Start();
  EXPECT_TRUE(tr->tracker_running);
  EXPECT_TRUE(t.app.trackRunning);
  EXPECT_EQ(script->updateCalls, 1);
  EXPECT_EQ(Count(t.sched.PendingPeriods(), 100), 1);

  NextTick();
  NextTick();
  EXPECT_EQ(script->updateCalls, 3);

  tr->Stop_tracker();
  t.app.trackRunning = false;
  EXPECT_EQ(Count(t.sched.PendingPeriods(), 100), 1);  // the armed tick still runs once
  NextTick();
  EXPECT_EQ(script->updateCalls, 3);
  EXPECT_EQ(Count(t.sched.PendingPeriods(), 100), 0);
  EXPECT_FALSE(t.app.trackRunning);
}

TEST_F(TrackerTest, StartingTwiceNeverMakesASecondTickChain) {
  auto tr = Make();
  tr->Start();
  tr->Start();
  EXPECT_EQ(Count(t.sched.PendingPeriods(), 100), 1);
  NextTick();
  EXPECT_EQ(script->updateCalls, 2);

  // Stopped and started again before the armed tick ran: that tick carries on alone.
  tr->Stop_tracker();
  tr->Start();
  EXPECT_EQ(Count(t.sched.PendingPeriods(), 100), 1);
  NextTick();
  EXPECT_EQ(script->updateCalls, 3);
  EXPECT_EQ(Count(t.sched.PendingPeriods(), 100), 1);
}

TEST_F(TrackerTest, TheArmedTickKeepsAStoppedTrackerAlive) {
  std::weak_ptr<Tracker> weak;
  {
    auto tr = Make();
    tr->Start();
    tr->Stop_tracker();
    weak = tr;
  }
  EXPECT_FALSE(weak.expired());
  NextTick();
  EXPECT_TRUE(weak.expired());
}

TEST_F(TrackerTest, KeepsTheDeltaMethodOfItsConstruction) {
  Answer({70.4, 30.0, 41.0, 59.5});
  auto tr = Make();
  t.view.texts["delta_drop"] = kSenterScreen;
  tr->Start();
  EXPECT_EQ(tr->delta_method, kMarkedObject);
  EXPECT_DOUBLE_EQ(tr->dx, -10.0);
  EXPECT_EQ(tr->refP1, cv::Point(60, 40));
  EXPECT_FALSE(tr->error);
}

TEST_F(TrackerTest, UnknownDeltaMethodIsReportedAndLeavesOffsetsAtZero) {
  t.view.texts["delta_drop"] = "Sideways";
  Answer({70.4, 30.0, 41.0, 59.5});
  auto tr = Make();
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_NE(t.lines[0].find("\"Sideways\""), std::string::npos);
  tr->Start();
  EXPECT_FALSE(tr->error);
  EXPECT_EQ(tr->p1, cv::Point(70, 30));
  EXPECT_EQ(std::vector<double>({tr->dx, tr->dy, tr->dz}), std::vector<double>({0.0, 0.0, 0.0}));
}

TEST_F(TrackerTest, JumpChainsStartOnceForTheWholeRun) {
  EXPECT_FALSE(t.app.jumpChainsStarted);
  auto a = Make();
  auto b = Make();
  EXPECT_TRUE(t.app.jumpChainsStarted);
  auto periods = t.sched.PendingPeriods();
  EXPECT_EQ(Count(periods, 1000), 1);
  EXPECT_EQ(Count(periods, 1500), 1);
}

// Every way a construction fails gives one line for the operator and no tracker.
TEST_F(TrackerTest, ConstructionFailuresThrowTheLineToPrint) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string kind;
    std::string line;
  };
  const Case cases[] = {
      {"closed capture", [&] { UseFrames({SolidFrame(kW, kH, {})}, /*opened=*/false); }, "CSRT",
       "Could not open video"},
      {"unreadable first frame", [&] { UseFrames({cv::Mat()}); }, "CSRT", "Cannot read video file"},
      {"init refused", [&] { script->initOk = false; }, "MOSSE",
       "Cannot start tracker MOSSE on the region (60, 40, 41, 61)"},
      {"init throws", [&] { script->initRaises = true; }, "MEDIANFLOW",
       "Cannot start tracker MEDIANFLOW on the region (60, 40, 41, 61): "},
      {"unknown kind", [] {}, "KCF", "\"KCF\" is not a tracker kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = std::make_shared<TrackerScript>();
    UseFrames({SolidFrame(kW, kH, {})});
    c.arrange();
    try {
      Make(kBox, c.kind);
      ADD_FAILURE() << "no exception";
    } catch (const TrackerStartError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.line.size()), c.line) << e.what();
    }
    EXPECT_FALSE(t.app.jumpChainsStarted);
  }
}

TEST(TrackerKinds, EachKindMakesItsOpenCvTracker) {
  EXPECT_TRUE(CreateLegacyTracker("MEDIANFLOW").dynamicCast<cv::legacy::TrackerMedianFlow>());
  EXPECT_TRUE(CreateLegacyTracker("MOSSE").dynamicCast<cv::legacy::TrackerMOSSE>());
  EXPECT_TRUE(CreateLegacyTracker("CSRT").dynamicCast<cv::legacy::TrackerCSRT>());
  for (const char* other : {"0", "csrt", "CSRT ", "KCF", ""}) {
    EXPECT_FALSE(CreateLegacyTracker(other)) << other;
    EXPECT_FALSE(IsTrackerKind(other)) << other;
  }
}

}  // namespace
}  // namespace cvpos
