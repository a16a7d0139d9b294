/*
 * Checks how tracker offsets are merged into whole-number output with a label string, and how that
 * output or a marker pose becomes a line of text. Small builders turn short tracker states into
 * readings, which go through CombineTrackers and are compared field by field. The expected numbers
 * fix which trackers count and how halves round.
 */
#include "output/combined_output.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.h"
#include "measurement/measurement.h"
#include "readings.h"

namespace cvpos {
namespace {

using namespace testing;

struct TrackerState {
  const char* type;
  bool healthy;
  double dx, dy, dz;
};

// The reading starts as running, so a test of a stopped tracker has to clear that flag afterwards.
// Health is stored inverted, as the error flag.
TrackerReading MakeTracker(const TrackerState& s) {
  TrackerReading t;
  t.kind = s.type;
  t.running = true;
  t.error = !s.healthy;
  t.dx = s.dx;
  t.dy = s.dy;
  t.dz = s.dz;
  return t;
}

std::vector<TrackerReading> MakeTrackers(std::vector<TrackerState> states) {
  std::vector<TrackerReading> list;
  for (const auto& s : states) list.push_back(MakeTracker(s));
  return list;
}

Measurement Tracking(std::vector<TrackerState> states) {
  return TrackingOf(MakeTrackers(std::move(states)));
}

TEST(CombineTrackers, AveragesHealthyTrackersAsSpecifiedCases) {
  // Halves round to even: 10 and 15 average 12.5 and give 12, while 3 and 4 average 3.5 and give
  // 4. MOSSE is left out of both the sum and the divisor of z, so 6 beside MOSSE's 100 gives 6,
  // not 53 or 3.
  struct Case {
    const char* what;
    std::vector<TrackerState> trackers;
    long tx, ty, tz;
    // A slash and the first three letters of each counted kind, in list order with repeats kept.
    const char* labels;
  } cases[] = {
      {"one tracker", {{"MEDIANFLOW", true, 7, -2, 3}}, 7, -2, 3, "/MED"},
      {"halves go to even",
       {{"MEDIANFLOW", true, 10, -4, 3}, {"CSRT", true, 15, -5, 4}},
       12,
       -4,
       4,
       "/MED/CSR"},
      {"MOSSE never adds to z",
       {{"MEDIANFLOW", true, 10, 2, 6}, {"MOSSE", true, 20, 4, 100}},
       15,
       3,
       6,
       "/MED/MOS"},
      {"only MOSSE: z over no tracker is 0",
       {{"MOSSE", true, 10, 4, 9}, {"MOSSE", true, 20, 6, 7}},
       15,
       5,
       0,
       "/MOS/MOS"},
      {"lone MOSSE", {{"MOSSE", true, 3, -1, 50}}, 3, -1, 0, "/MOS"},
      {"a tracker in error is skipped",
       {{"MEDIANFLOW", true, 10, 2, 6}, {"CSRT", false, 99, 99, 99}, {"MOSSE", true, 20, 5, 100}},
       15,
       4,
       6,
       "/MED/MOS"},
      {"all in error", {{"CSRT", false, 5, 5, 5}, {"MEDIANFLOW", false, 7, 7, 7}}, 0, 0, 0, ""},
      {"negative half goes to even",
       {{"CSRT", true, -5, -2, 0}, {"CSRT", true, -4, -1, 0}},
       -4,
       -2,
       0,
       "/CSR/CSR"},
      {"small negative gives plain 0", {{"CSRT", true, -0.4, 0.4, -0.5}}, 0, 0, 0, "/CSR"},
      {"a fourth tracker still counts",
       {{"CSRT", true, 1, 1, 1},
        {"CSRT", true, 1, 1, 1},
        {"CSRT", true, 1, 1, 1},
        {"CSRT", true, 5, 5, 5}},
       2,
       2,
       2,
       "/CSR/CSR/CSR/CSR"},
  };
  for (const auto& c : cases) {
    CombinedOutput out = CombineTrackers(MakeTrackers(c.trackers));
    EXPECT_EQ(out.tx, c.tx) << c.what;
    EXPECT_EQ(out.ty, c.ty) << c.what;
    EXPECT_EQ(out.tz, c.tz) << c.what;
    EXPECT_EQ(out.labels, c.labels) << c.what;
  }
}

TEST(CombineTrackers, StoppedTrackerDoesNotCount) {
  auto list = MakeTrackers({{"CSRT", true, 10, 10, 10}, {"CSRT", true, 30, 30, 30}});
  // Stopped is not the same as in error. Were it still counted, x would be 20, the mean of 10 and
  // 30.
  list[1].running = false;
  CombinedOutput out = CombineTrackers(list);
  EXPECT_EQ(out.tx, 10);
  EXPECT_EQ(out.labels, "/CSR");
}

TEST(CombineTrackers, OffsetThatIsNotANumberGivesZeroNotGarbage) {
  CombinedOutput out = CombineTrackers(MakeTrackers({{"CSRT", true, std::nan(""), 1e300, -1e300}}));
  EXPECT_EQ(out.tx, 0);
  // 1e300 does not fit a long, so just the sign is fixed for such offsets.
  EXPECT_GT(out.ty, 0);
  EXPECT_LT(out.tz, 0);
}

TEST(OutputLine, TextsOfEachMode) {
  CombinedOutput one{7, -2, 3, "/MED"};
  EXPECT_EQ(OutputLineForTrackers(one), "Output: Tracker:/MED; \tx: 7\ty: -2\tz: 3");
  EXPECT_EQ(OutputLineForTrackers(CombinedOutput{}), "Output: Tracker:; \tx: 0\ty: 0\tz: 0");

  EXPECT_EQ(OutputLineForMarker(MarkerAt({1.234, -20.5, 85, 178.4, -2.5, 10}, true)),
            "Output: Aruco:  x:  1  y: -20  z: 85\troll: 178  pitch: -2  yaw: 10");
  // "%2.0f" keeps the sign of a value that rounds to zero and widens for long numbers.
  EXPECT_EQ(OutputLineForMarker(MarkerAt({-0.3, 0.5, 1234.5, -180, 3.5, -0.0}, false)),
            "Output: Aruco:  x: -0  y:  0  z: 1234\troll: -180  pitch:  4  yaw: -0");
}

}  // namespace
}  // namespace cvpos
