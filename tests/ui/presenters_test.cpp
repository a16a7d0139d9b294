// The panel's presenters: status lines, lamps and the output line read one measurement and
// re-arm at their own periods; "Connect" sets the telegram's destination; each send's outcome
// shows on the UDP lamp and the host entry.

#include "ui/presenters.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.h"
#include "output/telegram.h"
#include "output/udp_link.h"
#include "readings.h"

namespace cvpos {
namespace {

using namespace testing;

// The panel's presenters reading a measurement the test sets.
class PanelTest : public ::testing::Test {
 protected:
  int Pending(int period) const {
    auto p = t.sched.PendingPeriods();
    return static_cast<int>(std::count(p.begin(), p.end(), period));
  }
  std::vector<TrackerReading>& trackers() { return m.trackers; }
  std::string OutputLine() { return t.view.Text("statusbar_0"); }
  TestRig t;
  Measurement m;
  PanelPresenter panel{t.sched, t.view, t.printer, [this]() -> const Measurement& { return m; }};
};

TEST_F(PanelTest, StatusLinesFollowTheMeasurementAndReArm) {
  panel.Update_statusbar();
  EXPECT_EQ(t.view.texts["statusbar_1"], "Tr.1");
  EXPECT_EQ(Pending(200), 1);

  TrackerReading stopped = Reading("MOSSE", 3, 0, 0);
  stopped.running = false;  // a tracker has its line whatever its flags say
  stopped.error = true;
  trackers() = {stopped, Reading("MEDIANFLOW", 0, 0, 0)};
  t.sched.Advance(200);
  EXPECT_EQ(t.view.texts["statusbar_1"], "Tr.1:  MOSSE \tx: 3\ty: 0\tz: 0");
  EXPECT_EQ(t.view.texts["statusbar_2"], "Tr.2:  MEDIANFLOW \tx: 0\ty: 0\tz: 0");
  EXPECT_EQ(t.view.texts["statusbar_3"], "Tr.3");
  EXPECT_EQ(Pending(200), 1);

  // After "Stop All" the measurement holds no trackers.
  trackers().clear();
  t.sched.Advance(200);
  EXPECT_EQ(t.view.texts["statusbar_1"], "Tr.1");
  EXPECT_EQ(t.view.texts["statusbar_2"], "Tr.2");
  EXPECT_EQ(t.view.texts["statusbar_3"], "Tr.3");
}

TEST_F(PanelTest, LampsFollowTheTrackersAndMarkerMode) {
  panel.Update_Indicators();
  for (const char* lamp : {"Indicator_1", "Indicator_2", "Indicator_3", "Indicator_4"}) {
    EXPECT_EQ(t.view.fills[lamp], "grey") << lamp;
  }
  EXPECT_EQ(Pending(400), 1);

  // One tracker: lamps 2 and 3 keep what they had.
  t.view.fills["Indicator_2"] = "kept";
  m.mode = Mode::Tracking;
  trackers() = {Reading("CSRT", 0, 0, 0)};
  trackers()[0].warning = true;
  trackers()[0].error = true;
  t.sched.Advance(400);
  EXPECT_EQ(t.view.fills["Indicator_1"], "red");
  EXPECT_EQ(t.view.fills["Indicator_2"], "kept");
  EXPECT_EQ(t.view.fills["Indicator_3"], "grey");
  EXPECT_EQ(t.view.fills["Indicator_4"], "grey");

  trackers()[0].error = false;  // the warning stays once an update succeeds again
  trackers().push_back(Reading("MOSSE", 0, 0, 0));
  t.sched.Advance(400);
  EXPECT_EQ(t.view.fills["Indicator_1"], "yellow");
  EXPECT_EQ(t.view.fills["Indicator_2"], "lime");

  trackers().clear();
  m.mode = Mode::Marker;
  t.sched.Advance(400);
  EXPECT_EQ(t.view.fills["Indicator_1"], "grey");
  EXPECT_EQ(t.view.fills["Indicator_2"], "grey");
  EXPECT_EQ(t.view.fills["Indicator_4"], "lime");
  EXPECT_EQ(Pending(400), 1);
}


TEST_F(PanelTest, OutputLineIdleResetsOutputAndReArmsEvery200ms) {
  panel.Output_control();
  EXPECT_EQ(OutputLine(), "Output:");
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{200});

  // Each run works afresh from the latest measurement.
  m = TrackingOf({Reading("MEDIANFLOW", 7, -2, 3)});
  t.sched.Advance(199);
  EXPECT_EQ(OutputLine(), "Output:");
  t.sched.Advance(1);
  EXPECT_EQ(OutputLine(), "Output: Tracker:/MED; \tx: 7\ty: -2\tz: 3");
  m = Measurement{};
  t.sched.Advance(200);
  EXPECT_EQ(OutputLine(), "Output:");
  EXPECT_EQ(t.sched.PendingPeriods(), std::vector<int>{200});
}

TEST_F(PanelTest, OutputLineTrackingWithoutHealthyTrackerShowsZeros) {
  m = TrackingOf({Reading("CSRT", 3, 3, 3, false, /*error=*/true)});
  panel.Output_control();
  EXPECT_EQ(OutputLine(), "Output: Tracker:; \tx: 0\ty: 0\tz: 0");

  // A set whose trackers are all gone counts as no set.
  m.trackers.clear();
  t.sched.Advance(200);
  EXPECT_EQ(OutputLine(), "Output:");
}

TEST_F(PanelTest, OutputLineMarkerModeShowsTheReading) {
  MarkerReading k = MarkerAt({1.234, -20.5, 85, 178.4, -2.5, 10}, false);
  // A reading left over after marker mode ended is not shown.
  m.marker = k;
  panel.Output_control();
  EXPECT_EQ(OutputLine(), "Output:");

  // Seen or not, the line shows the last values.
  m = MarkerOf(k);
  t.sched.Advance(200);
  EXPECT_EQ(OutputLine(), "Output: Aruco:  x:  1  y: -20  z: 85\troll: 178  pitch: -2  yaw: 10");

  m.marker.reset();
  t.sched.Advance(200);
  EXPECT_EQ(OutputLine(), "Output:");
}

class ConnectButton : public ::testing::Test {
 protected:
  void Press(const std::string& portText, const std::string& hostText = "127.0.0.1") {
    t.view.texts["entry_port"] = portText;
    t.view.texts["entry_ip"] = hostText;
    t.lines.clear();
    Connect_UDP_Click(t.view, sender, t.printer);
  }
  TestRig t;
  Measurement idle;
  TelegramSender sender{t.sched, t.printer, [this]() -> const Measurement& { return idle; }};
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
    sender.SetPort(4242);
    t.view.backgrounds.clear();
    Press(c.text);
    if (c.valid) {
      EXPECT_EQ(sender.port(), c.port) << '"' << c.text << '"';
      EXPECT_EQ(t.view.backgrounds["entry_port"], "white") << '"' << c.text << '"';
      EXPECT_EQ(t.lines, std::vector<std::string>{"Program: Socket Connected"});
    } else {
      EXPECT_EQ(sender.port(), 4242) << '"' << c.text << '"' << " must keep the previous port";
      EXPECT_EQ(t.view.backgrounds["entry_port"], "pink") << '"' << c.text << '"';
      EXPECT_EQ(t.lines,
                (std::vector<std::string>{"Not valid port input", "Program: Socket Connected"}));
    }
  }
}

TEST_F(ConnectButton, HostLosesTheBlanksAroundItAndNothingIsSent) {
  EXPECT_EQ(sender.host(), "localhost");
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
    EXPECT_EQ(sender.host(), c.host) << '"' << c.typed << '"';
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
    TestRig t;
    UdpLinkNotice notice;
    const UdpSocket::Report report{c.earlier, c.now};
    ShowSendReport(t.view, report);
    EXPECT_EQ(notice.Take(report).value_or(""), c.line);
    EXPECT_EQ(t.view.fills["Indicator_5_UDP"], c.lamp);
    EXPECT_EQ(t.view.backgrounds["entry_ip"], c.entry);
  }
  // A run of losses over several sends is told once.
  UdpLinkNotice notice;
  std::vector<std::string> told;
  for (int k = 0; k < 3; ++k) {
    if (auto line = notice.Take(UdpSocket::Report{std::nullopt, false})) told.push_back(*line);
  }
  EXPECT_EQ(told, std::vector<std::string>{lost});
}

}  // namespace
}  // namespace cvpos
