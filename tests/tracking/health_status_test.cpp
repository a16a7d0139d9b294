// Status lines, lamps and the jump check, on trackers whose fields the test sets.

#include <algorithm>

#include <gtest/gtest.h>

#include "fakes.h"
#include "tracking/health.h"
#include "tracking/status_lines.h"
#include "tracking/tracker.h"

namespace cvpos {
namespace {

using testing::TestApp;

class HealthTest : public ::testing::Test {
 protected:
  std::shared_ptr<Tracker> Add(const std::string& kind = "CSRT", bool running = true) {
    auto tr = std::make_shared<Tracker>(t.app, Tracker::Detached{}, kind);
    tr->tracker_running = running;
    t.app.tList.push_back(tr);
    return tr;
  }
  int Pending(int period) const {
    auto p = t.sched.PendingPeriods();
    return static_cast<int>(std::count(p.begin(), p.end(), period));
  }
  TestApp t;
};

TEST_F(HealthTest, StatusLineTextsAreExact) {
  struct Case {
    double dx, dy, dz;
    const char* text;
  };
  const Case cases[] = {
      {-10.0, -11.0, 1.5, "Tr.1:  CSRT \tx: -10\ty: -11\tz: 2"},
      {0.0, 0.0, 2.5, "Tr.1:  CSRT \tx: 0\ty: 0\tz: 2"},
      {0.0, 0.0, 3.5, "Tr.1:  CSRT \tx: 0\ty: 0\tz: 4"},
      {0.0, 0.0, -2.5, "Tr.1:  CSRT \tx: 0\ty: 0\tz: -2"},
      {0.0, 0.0, -0.4, "Tr.1:  CSRT \tx: 0\ty: 0\tz: 0"},
      {230.0, -181.0, -12.5, "Tr.1:  CSRT \tx: 230\ty: -181\tz: -12"},
  };
  auto tr = Add();
  for (const Case& c : cases) {
    tr->dx = c.dx;
    tr->dy = c.dy;
    tr->dz = c.dz;
    EXPECT_EQ(StatusLineText(1, tr.get()), c.text);
  }
  EXPECT_EQ(StatusLineText(2, nullptr), "Tr.2");
}

TEST_F(HealthTest, StatusLinesFollowPositionsInTheListAndReArm) {
  Update_statusbar(t.app);
  EXPECT_EQ(t.view.texts["statusbar_1"], "Tr.1");
  EXPECT_EQ(Pending(200), 1);

  auto a = Add("MOSSE", /*running=*/false);  // a stopped tracker keeps its line
  a->dx = 3.0;
  Add("MEDIANFLOW");
  t.sched.Advance(200);
  EXPECT_EQ(t.view.texts["statusbar_1"], "Tr.1:  MOSSE \tx: 3\ty: 0\tz: 0");
  EXPECT_EQ(t.view.texts["statusbar_2"], "Tr.2:  MEDIANFLOW \tx: 0\ty: 0\tz: 0");
  EXPECT_EQ(t.view.texts["statusbar_3"], "Tr.3");
  EXPECT_EQ(Pending(200), 1);
}

TEST_F(HealthTest, LampColourPriorities) {
  struct Case {
    bool error, warning, running;
    const char* colour;
  };
  const Case cases[] = {
      {true, true, true, "red"},    {true, false, false, "red"},  {false, true, true, "yellow"},
      {false, false, true, "lime"}, {false, true, false, "grey"}, {false, false, false, "grey"},
  };
  auto tr = Add();
  for (const Case& c : cases) {
    tr->error = c.error;
    tr->warning = c.warning;
    tr->tracker_running = c.running;
    EXPECT_EQ(LampColour(*tr), c.colour)
        << "error " << c.error << " warning " << c.warning << " running " << c.running;
  }
}

TEST_F(HealthTest, LampsFollowTheListAndMarkerMode) {
  Update_Indicators(t.app);
  for (const char* lamp : {"Indicator_1", "Indicator_2", "Indicator_3", "Indicator_4"}) {
    EXPECT_EQ(t.view.fills[lamp], "grey") << lamp;
  }
  EXPECT_EQ(Pending(400), 1);

  // One tracker: lamps 2 and 3 keep what they had.
  t.view.fills["Indicator_2"] = "kept";
  auto tr = Add();
  tr->warning = true;
  tr->error = true;
  t.sched.Advance(400);
  EXPECT_EQ(t.view.fills["Indicator_1"], "red");
  EXPECT_EQ(t.view.fills["Indicator_2"], "kept");
  EXPECT_EQ(t.view.fills["Indicator_3"], "grey");

  tr->error = false;  // the warning stays once an update succeeds again
  t.sched.Advance(400);
  EXPECT_EQ(t.view.fills["Indicator_1"], "yellow");

  t.app.tList.clear();
  t.app.arucoRunning = true;
  t.sched.Advance(400);
  EXPECT_EQ(t.view.fills["Indicator_1"], "grey");
  EXPECT_EQ(t.view.fills["Indicator_2"], "grey");
  EXPECT_EQ(t.view.fills["Indicator_4"], "lime");
  EXPECT_EQ(Pending(400), 1);
}

// One tracker sampled at `before` and checked at `after`, on one axis at a time.
TEST_F(HealthTest, JumpCheckBoundaries) {
  struct Case {
    double before, after;
    bool warned;
  };
  const Case cases[] = {
      {0.0, 100.0, true},    {0.0, 99.0, false},   {0.0, -100.0, true},
      {-80.0, 80.0, false},  // a sign flip keeps the absolute value
      {-50.0, -150.0, true}, {30.0, 129.5, false}, {30.0, 130.0, true},
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "axis " << axis << ": " << c.before << " -> " << c.after);
      t.app.tList.clear();
      auto tr = Add();
      double* offset = axis == 0 ? &tr->dx : axis == 1 ? &tr->dy : &tr->dz;
      *offset = c.before;
      Error_timer(t.app);
      *offset = c.after;
      Error_detection(t.app);
      EXPECT_EQ(tr->warning, c.warned);
    }
  }
}

TEST_F(HealthTest, TheSampleComesFromTheLastTrackerAndTheWarningLatches) {
  auto first = Add();
  auto last = Add();
  first->dx = 120.0;
  last->dx = 0.0;
  Error_timer(t.app);
  EXPECT_EQ(t.app.pre_dx, 0.0);
  Error_detection(t.app);
  EXPECT_TRUE(first->warning);
  EXPECT_FALSE(last->warning);

  first->dx = 0.0;
  t.sched.Advance(1500);
  EXPECT_TRUE(first->warning);
}

TEST_F(HealthTest, NoCheckBeforeTheFirstSampleAndAnEmptyListKeepsTheSample) {
  // Sampling with no tracker leaves no sample, so a large offset is not yet a jump.
  Error_timer(t.app);
  auto tr = Add();
  tr->dx = 500.0;
  Error_detection(t.app);
  EXPECT_FALSE(t.app.havePreSample);
  EXPECT_FALSE(tr->warning);

  tr->dy = -7.0;
  tr->dz = 2.5;
  t.sched.Advance(1000);  // the sampling pass now finds the tracker
  EXPECT_TRUE(t.app.havePreSample);
  t.app.tList.clear();
  t.sched.Advance(1000);
  EXPECT_EQ(t.app.pre_dx, 500.0);
  EXPECT_EQ(t.app.pre_dy, -7.0);
  EXPECT_EQ(t.app.pre_dz, 2.5);
  EXPECT_EQ(Pending(1000), 1);
  EXPECT_EQ(Pending(1500), 1);
}

}  // namespace
}  // namespace cvpos
