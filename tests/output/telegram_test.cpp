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
  TestApp t;
  App& app = t.app;
  EXPECT_EQ(TelegramFor(app), "");

  MarkerReading marker = MarkerAt({1, 2, 3, 4, 5, 6}, true);
  app.measurement.marker = marker;
  EXPECT_EQ(TelegramFor(app), "") << "marker reading left over while idle";
  app.measurement = MarkerOf(marker);
  EXPECT_EQ(TelegramFor(app), "$ARUCOX1.00Y2.00Z3.00RO4.00PI5.00YA6.00E0#");
  app.measurement.marker->seen = false;
  EXPECT_EQ(TelegramFor(app), "$ARUCOX1.00Y2.00Z3.00RO4.00PI5.00YA6.00E1#")
      << "a marker out of view keeps its last values";
  app.measurement.marker.reset();
  EXPECT_EQ(TelegramFor(app), "") << "marker mode without a reading";

  app.measurement = TrackingOf({});
  EXPECT_EQ(TelegramFor(app), "") << "tracking mode without trackers";
  app.measurement.trackers.push_back(Flagged("MOSSE", false, true));
  app.measurement.combined->x = -7;
  EXPECT_EQ(TelegramFor(app), "$TRACKX-7.00Y0.00Z0.00W000E100#")
      << "the offsets are the measurement's own, computed once";
  app.measurement.combined.reset();
  EXPECT_EQ(TelegramFor(app), "") << "a start whose first step has not measured yet";

  app.measurement.mode = Mode::Idle;
  EXPECT_EQ(TelegramFor(app), "") << "trackers left over while idle";
}

TEST(Telegrams, WorkedTrackingExampleThroughTheOutputRule) {
  TestApp t;
  App& app = t.app;
  std::vector<TrackerReading> trackers = {
      Reading("MEDIANFLOW", 12, -3, 5, /*warning=*/true, false),
      Reading("CSRT", 100, 0, 0, false, /*error=*/true)};
  app.measurement = TrackingOf(trackers);
  EXPECT_EQ(TelegramFor(app), "$TRACKX12.00Y-3.00Z5.00W100E010#");

  // No healthy tracker: the output is zero and the digits still tell each tracker's state.
  trackers[0].error = true;
  app.measurement = TrackingOf(trackers);
  EXPECT_EQ(TelegramFor(app), "$TRACKX0.00Y0.00Z0.00W100E110#");

  // A stopped tracker keeps its slot and its digits.
  trackers[1].running = false;
  trackers[1].error = false;
  app.measurement = TrackingOf(trackers);
  EXPECT_EQ(TelegramFor(app), "$TRACKX0.00Y0.00Z0.00W100E100#");
}

TEST(Telegrams, SlotsFollowCreationOrderNotTrackerList) {
  // Tracker list 1 at "0" builds nothing, so the tracker of list 2 is the first of the set.
  EXPECT_EQ(Check_warning_error({Flagged("CSRT", true, false), Flagged("MOSSE", false, true)}),
            "W100E010");
}

TEST(SendData, ReArmsWithTheTelegramPeriodOfTheMoment) {
  TestApp t;
  t.app.telegramPeriodMs = 250;
  // No socket: every run loses its datagram, so the lost ones count the runs.
  SendData(t.app);
  auto runs = [&t] { return t.app.sendNotice ? t.app.sendNotice->failing() : 0L; };
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{250});
  EXPECT_EQ(runs(), 1);
  t.app.telegramPeriodMs = 2000;
  t.sched.Advance(250);
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{2000});
  t.sched.Advance(1999);
  EXPECT_EQ(runs(), 2);
  t.sched.Advance(1);
  EXPECT_EQ(runs(), 3);
  EXPECT_EQ(t.lines.size(), 1u) << "the run of losses is told once";
}

class ConnectButton : public ::testing::Test {
 protected:
  void Press(const std::string& portText, const std::string& hostText = "127.0.0.1") {
    t.view.texts["entry_port"] = portText;
    t.view.texts["entry_ip"] = hostText;
    t.lines.clear();
    Connect_UDP_Click(t.app);
  }
  TestApp t;
};

TEST_F(ConnectButton, PortEntryCases) {
  struct Case {
    const char* text;
    bool valid;
    int port;  // port afterwards
  } cases[] = {
      {"5434", true, 5434},   {"  6000\t", true, 6000}, {"+7000", true, 7000},
      {"-5", true, -5},  // accepted here; fails at send
      {"70000", true, 70000}, {"0", true, 0},           {"12a", false, 0},
      {"12.0", false, 0},     {"", false, 0},           {"   ", false, 0},
      {"0x10", false, 0},     {"2147483648", false, 0}, {"99999999999999999999", false, 0},
      {"1 2", false, 0},      {"--5", false, 0},
  };
  for (const auto& c : cases) {
    t.app.port = 4242;
    t.view.backgrounds.clear();
    Press(c.text);
    if (c.valid) {
      EXPECT_EQ(t.app.port, c.port) << '"' << c.text << '"';
      EXPECT_EQ(t.view.backgrounds["entry_port"], "white") << '"' << c.text << '"';
      EXPECT_EQ(t.lines, std::vector<std::string>{"Program: Socket Connected"});
    } else {
      EXPECT_EQ(t.app.port, 4242) << '"' << c.text << '"' << " must keep the previous port";
      EXPECT_EQ(t.view.backgrounds["entry_port"], "pink") << '"' << c.text << '"';
      EXPECT_EQ(t.lines,
                (std::vector<std::string>{"Not valid port input", "Program: Socket Connected"}));
    }
  }
}

TEST_F(ConnectButton, HostLosesTheBlanksAroundItAndNothingIsSent) {
  EXPECT_EQ(t.app.ip, "localhost");
  struct Case {
    const char* typed;
    const char* host;
  } cases[] = {
      {"127.0.0.1 ", "127.0.0.1"},
      {"  localhost", "localhost"},
      {"\t10.0.0.7\n", "10.0.0.7"},
      {" my host ", "my host"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    Press("5433", c.typed);
    EXPECT_EQ(t.app.ip, c.host) << '"' << c.typed << '"';
  }
  // Connect neither sends nor touches the host entry or the lamp.
  EXPECT_EQ(t.view.texts["entry_ip"], "   ");
  EXPECT_EQ(t.view.backgrounds.count("entry_ip"), 0u);
  EXPECT_EQ(t.view.fills.count("Indicator_5_UDP"), 0u);
  EXPECT_EQ(t.sched.pending(), 0u);
}

TEST(SendReport, LampEntryAndLineFollowTheOutcomes) {
  const std::string lost = "Cannot send data UDP";
  struct Case {
    std::optional<bool> earlier, now;
    // The line told, "" for none: a run of losses is told at its first loss, and a datagram
    // that goes out after losses tells how many were lost.
    std::string line;
    const char* lamp;   // "" = unchanged
    const char* entry;  // "" = unchanged
  } cases[] = {
      {std::nullopt, true, "", "lime", "white"},
      {std::nullopt, false, lost, "grey", "pink"},
      {std::nullopt, std::nullopt, "", "", ""},
      {true, std::nullopt, "", "lime", "white"},
      {false, std::nullopt, lost, "grey", "pink"},
      // the lost one is counted; the newest shows
      {false, true, "UDP sends work again; 1 datagram could not be sent", "lime", "white"},
      {true, false, lost, "grey", "pink"},
      {false, false, lost, "grey", "pink"},
  };
  for (const auto& c : cases) {
    TestApp t;
    ShowSendReport(t.app, UdpSocket::Report{c.earlier, c.now});
    std::vector<std::string> want;
    if (!c.line.empty()) want.push_back(c.line);
    EXPECT_EQ(t.lines, want);
    EXPECT_EQ(t.view.fills["Indicator_5_UDP"], c.lamp);
    EXPECT_EQ(t.view.backgrounds["entry_ip"], c.entry);
  }
  // A run of losses over several sends is told once.
  TestApp t;
  for (int k = 0; k < 3; ++k) ShowSendReport(t.app, UdpSocket::Report{std::nullopt, false});
  EXPECT_EQ(t.lines, std::vector<std::string>{lost});
}

}  // namespace
}  // namespace cvpos
