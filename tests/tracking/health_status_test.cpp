// Status lines, lamps and the jump check, read from measurements the test writes.

#include <algorithm>

#include <gtest/gtest.h>

#include "fakes.h"
#include "tracking/health.h"
#include "tracking/status_lines.h"

namespace cvpos {
namespace {


TrackerReading Reading(const std::string& kind, double dx = 0.0, double dy = 0.0, double dz = 0.0) {
  TrackerReading r;
  r.kind = kind;
  r.dx = dx;
  r.dy = dy;
  r.dz = dz;
  r.running = true;
  return r;
}

TEST(StatusLine, TextsAreExact) {
  struct Case {
    double dx, dy, dz;
    const char* text;
  };
  // Halves round to the even neighbour: 1.5 and 2.5 both give 2, 3.5 gives 4, and -12.5 gives -12.
  // A small negative such as -0.4 must print as "0", not "-0".
  const Case cases[] = {
      {-10.0, -11.0, 1.5, "Tr.1:  CSRT \tx: -10\ty: -11\tz: 2"},
      {0.0, 0.0, 2.5, "Tr.1:  CSRT \tx: 0\ty: 0\tz: 2"},
      {0.0, 0.0, 3.5, "Tr.1:  CSRT \tx: 0\ty: 0\tz: 4"},
      {0.0, 0.0, -2.5, "Tr.1:  CSRT \tx: 0\ty: 0\tz: -2"},
      {0.0, 0.0, -0.4, "Tr.1:  CSRT \tx: 0\ty: 0\tz: 0"},
      {230.0, -181.0, -12.5, "Tr.1:  CSRT \tx: 230\ty: -181\tz: -12"},
  };
  for (const Case& c : cases) {
    TrackerReading r = Reading("CSRT", c.dx, c.dy, c.dz);
    EXPECT_EQ(StatusLineText(1, &r), c.text);
  }
  // Without a reading only the numbered label is left.
  EXPECT_EQ(StatusLineText(2, nullptr), "Tr.2");
}

TEST(Lamp, ColourPriorities) {
  struct Case {
    bool error, warning, running;
    const char* colour;
  };
  // An error wins whether or not the tracker runs. A warning counts only while it runs: the same
  // warning on a stopped tracker gives grey.
  const Case cases[] = {
      {true, true, true, "red"},    {true, false, false, "red"},  {false, true, true, "yellow"},
      {false, false, true, "lime"}, {false, true, false, "grey"}, {false, false, false, "grey"},
  };
  for (const Case& c : cases) {
    TrackerReading r = Reading("CSRT");
    r.error = c.error;
    r.warning = c.warning;
    r.running = c.running;
    EXPECT_EQ(LampColour(r), c.colour)
        << "error " << c.error << " warning " << c.warning << " running " << c.running;
  }
}

// One tracker sampled at `before` and checked at `after`, on one axis at a time.
TEST(JumpCheck, Boundaries) {
  struct Case {
    double before, after;
    bool jumped;
  };
  // The check compares absolute values, and growth of exactly 100 already counts: -50 to -150
  // grows by 100 and jumps, 30 to 129.5 grows by 99.5 and does not, and -80 to 80 grows by 0.
  const Case cases[] = {
      {0.0, 100.0, true},    {0.0, 99.0, false},   {0.0, -100.0, true},
      {-80.0, 80.0, false},  // a sign flip keeps the absolute value
      {-50.0, -150.0, true}, {30.0, 129.5, false}, {30.0, 130.0, true},
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "axis " << axis << ": " << c.before << " -> " << c.after);
      std::vector<TrackerReading> ts = {Reading("CSRT")};
      // Points into ts[0], so the same reading is sampled, then altered and checked. The sample
      // must therefore hold its own copy of the offsets, and ts must not be resized meanwhile.
      double* offset = axis == 0 ? &ts[0].dx : axis == 1 ? &ts[0].dy : &ts[0].dz;
      *offset = c.before;
      const std::optional<JumpSample> sample = TakeJumpSample(ts);
      ASSERT_TRUE(sample.has_value());
      *offset = c.after;
      EXPECT_EQ(Jumped(ts[0], *sample), c.jumped);
      // The result holds positions counted from 0, unlike the status line's numbers, which start
      // at 1.
      EXPECT_EQ(JumpedTrackers(ts, *sample),
                c.jumped ? std::vector<size_t>{0} : std::vector<size_t>{});
    }
  }
}

// The sample comes from the last tracker, so a first tracker steady at 120 jumps against a last
// one steady at 0, though neither moves.
TEST(JumpCheck, TheSampleIsTheLastTrackersOffsets) {
  // On x the first tracker stands 120 from the sample's 0, which is over the limit; y differs by
  // only 2 in absolute value and z by 1.5. The second is compared with its own offsets, so it
  // cannot jump.
  std::vector<TrackerReading> ts = {Reading("CSRT", 120.0, 5.0, 1.0),
                                    Reading("MOSSE", 0.0, -7.0, 2.5)};
  const std::optional<JumpSample> sample = TakeJumpSample(ts);
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->dx, 0.0);
  EXPECT_EQ(sample->dy, -7.0);
  EXPECT_EQ(sample->dz, 2.5);
  EXPECT_EQ(JumpedTrackers(ts, *sample), std::vector<size_t>{0});
  // With no trackers there is nothing to sample, so the optional comes back empty and callers have
  // to test it before use.
  EXPECT_FALSE(TakeJumpSample({}).has_value());
}

}  // namespace
}  // namespace cvpos
