/*
 * Checks the text of the telegrams character by character, then the pace at which they go out.
 * Hand-built readings pass first through the flag field and the two formatters alone, then through
 * TelegramFor, which picks a telegram from the mode and the readings present and gives an empty
 * string when there is nothing to tell. The last test runs a TelegramSender on the rig's scheduler
 * without a socket, so time moves only with Advance and the sends are counted as losses.
 */
#include "output/telegram.h"
#include "output/udp_link.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.h"
#include "output/combined_output.h"
#include "readings.h"

namespace cvpos {
namespace {

using namespace testing;

TrackerReading Flagged(const char* kind, bool warning, bool error) {
  return Reading(kind, 0, 0, 0, warning, error);
}

// The digits after W are the warnings and those after E the errors, with the first tracker
// leftmost. Healthy, error, warning in that order gives W001E010. Slots without a tracker stay 0,
// so the field keeps its length for an empty list too.
TEST(WarningErrorField, OneSlotPerTrackerInListOrder) {
  struct Flags {
    bool warning, error;
  };
  struct Case {
    std::vector<Flags> trackers;
    const char* field;
  } cases[] = {
      {{}, "W000E000"},
      {{{true, false}}, "W100E000"},
      {{{false, false}, {false, true}, {true, false}}, "W001E010"},
      {{{true, true}, {false, false}}, "W100E100"},
      // Only the first three trackers have a slot.
      {{{false, false}, {false, false}, {false, false}, {true, true}}, "W000E000"},
      {{{true, false}, {true, false}, {true, false}, {false, true}}, "W111E000"},
  };
  for (const auto& c : cases) {
    std::vector<TrackerReading> list;
    for (const auto& f : c.trackers) list.push_back(Flagged("CSRT", f.warning, f.error));
    EXPECT_EQ(Check_warning_error(list), c.field) << c.trackers.size() << " trackers";
  }
}

TEST(Telegrams, TextsAsPrintfWritesThem) {
  EXPECT_EQ(FormatTrackTelegram(12, -3, 5, "W100E010"), "$TRACKX12.00Y-3.00Z5.00W100E010#");
  EXPECT_EQ(FormatTrackTelegram(0, 0, 0, "W000E110"), "$TRACKX0.00Y0.00Z0.00W000E110#");

  // The E digit is the reverse of seen: 0 for a marker in view, 1 for one out of view. Of the
  // values halfway between two hundredths, 0.125 and 0.375 are exact in binary and go to the even
  // digit, 0.12 and 0.38, while 2.675 is stored slightly below its decimal text and gives 2.67.
  struct Case {
    std::array<double, 6> values;
    bool seen;
    const char* telegram;
  } cases[] = {
      {{1.234, -20.5, 85, 178.4, -2.5, 10},
       true,
       "$ARUCOX1.23Y-20.50Z85.00RO178.40PI-2.50YA10.00E0#"},
      {{0, 0, 0, 0, 0, 0}, false, "$ARUCOX0.00Y0.00Z0.00RO0.00PI0.00YA0.00E1#"},
      // A negative value above -0.005 keeps its sign; rounding follows the exact binary value.
      {{-0.004, -0.0, 0.125, 2.675, 0.005, -179.999},
       false,
       "$ARUCOX-0.00Y-0.00Z0.12RO2.67PI0.01YA-180.00E1#"},
      {{12345.678, -1e-9, 1e6, 0.375, -0.375, 99.995},
       true,
       "$ARUCOX12345.68Y-0.00Z1000000.00RO0.38PI-0.38YA100.00E0#"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatMarkerTelegram(MarkerAt(c.values, c.seen)), c.telegram);
  }
}

TEST(Telegrams, ModeDecidesWhichTelegram) {
  Measurement m;
  EXPECT_EQ(TelegramFor(m), "");

  MarkerReading marker = MarkerAt({1, 2, 3, 4, 5, 6}, true);
  m.marker = marker;
  EXPECT_EQ(TelegramFor(m), "") << "marker reading left over while idle";
  m = MarkerOf(marker);
  EXPECT_EQ(TelegramFor(m), "$ARUCOX1.00Y2.00Z3.00RO4.00PI5.00YA6.00E0#");
  m.marker->seen = false;
  EXPECT_EQ(TelegramFor(m), "$ARUCOX1.00Y2.00Z3.00RO4.00PI5.00YA6.00E1#")
      << "a marker out of view keeps its last values";
  m.marker.reset();
  EXPECT_EQ(TelegramFor(m), "") << "marker mode without a reading";

  m = TrackingOf({});
  EXPECT_EQ(TelegramFor(m), "") << "tracking mode without trackers";
  m.trackers.push_back(Flagged("MOSSE", false, true));
  // The only tracker has zero offsets and an error, so -7 can come only from the stored combined
  // value. A formatter that combined the trackers again would print 0.00.
  m.combined->x = -7;
  EXPECT_EQ(TelegramFor(m), "$TRACKX-7.00Y0.00Z0.00W000E100#")
      << "the offsets are the measurement's own, computed once";
  m.combined.reset();
  EXPECT_EQ(TelegramFor(m), "") << "a start whose first step has not measured yet";

  m.mode = Mode::Idle;
  EXPECT_EQ(TelegramFor(m), "") << "trackers left over while idle";
}

TEST(Telegrams, WorkedTrackingExampleThroughTheOutputRule) {
  Measurement m;
  // Only the first tracker is healthy, so its offsets go out unchanged and the 100 of the second
  // is left out. Its warning does not exclude it.
  std::vector<TrackerReading> trackers = {
      Reading("MEDIANFLOW", 12, -3, 5, /*warning=*/true, false),
      Reading("CSRT", 100, 0, 0, false, /*error=*/true)};
  m = TrackingOf(trackers);
  EXPECT_EQ(TelegramFor(m), "$TRACKX12.00Y-3.00Z5.00W100E010#");

  // No healthy tracker: the output is zero and the digits still tell each tracker's state.
  trackers[0].error = true;
  m = TrackingOf(trackers);
  EXPECT_EQ(TelegramFor(m), "$TRACKX0.00Y0.00Z0.00W100E110#");

  // A stopped tracker keeps its slot and its digits.
  trackers[1].running = false;
  trackers[1].error = false;
  m = TrackingOf(trackers);
  EXPECT_EQ(TelegramFor(m), "$TRACKX0.00Y0.00Z0.00W100E100#");
}

TEST(Telegrams, SlotsFollowCreationOrderNotTrackerList) {
  // Tracker list 1 at "0" builds nothing, so the tracker of list 2 is the first of the set.
  EXPECT_EQ(Check_warning_error({Flagged("CSRT", true, false), Flagged("MOSSE", false, true)}),
            "W100E010");
}

TEST(SendData, ReArmsWithTheTelegramPeriodOfTheMoment) {
  TestRig t;
  Measurement idle;
  TelegramSender sender(t.sched, t.printer, [&idle]() -> const Measurement& { return idle; });
  sender.SetPeriodMs(250);
  // No socket: every run loses its datagram.
  long sends = 0;
  // The outcome is an optional, and an empty one does not equal false, so only sends known to have
  // failed are counted.
  sender.OnReport([&sends](const UdpSocket::Report& r) { sends += (r.now == false); });
  sender.SendData();
  auto runs = [&sends] { return sends; };
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{250});
  EXPECT_EQ(runs(), 1);
  // The timer already armed keeps its 250 ms; the new period counts from the next run on. That run
  // comes at 250, arms 2000, and the third one follows at 2250, not a millisecond earlier.
  sender.SetPeriodMs(2000);
  t.sched.Advance(250);
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{2000});
  t.sched.Advance(1999);
  EXPECT_EQ(runs(), 2);
  t.sched.Advance(1);
  EXPECT_EQ(runs(), 3);
  EXPECT_EQ(t.lines.size(), 1u) << "the run of losses is told once";
}

}  // namespace
}  // namespace cvpos
