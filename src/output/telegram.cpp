#include "output/telegram.h"

#include <algorithm>

#include "util/guard.h"
#include "util/numbers.h"
#include "output/combined_output.h"
#include "output/udp_link.h"

namespace cvpos {

namespace {

// The W/E field has a slot for each of the first three trackers only.
constexpr size_t kWarnErrorSlots = 3;
// A period of zero or less would run the sender again without a pause.
constexpr int kShortestTelegramPeriodMs = 1;

std::string Fixed2(double v) {
  return FormatFixed(v, 2);
}

}  // namespace

std::string Check_warning_error(const std::vector<TrackerReading>& xlist) {
  std::string field = "W000E000";
  for (size_t i = 0; i < xlist.size() && i < kWarnErrorSlots; ++i) {
    field[i + 1] = xlist[i].warning ? '1' : '0';
    field[i + 5] = xlist[i].error ? '1' : '0';
  }
  return field;
}

std::string FormatTrackTelegram(double tx, double ty, double tz, const std::string& warnError) {
  return "$TRACKX" + Fixed2(tx) + "Y" + Fixed2(ty) + "Z" + Fixed2(tz) + warnError + "#";
}

std::string FormatMarkerTelegram(const MarkerReading& m) {
  return "$ARUCOX" + Fixed2(m.x) + "Y" + Fixed2(m.y) + "Z" + Fixed2(m.z) + "RO" + Fixed2(m.roll) +
         "PI" + Fixed2(m.pitch) + "YA" + Fixed2(m.yaw) + (m.seen ? "E0" : "E1") + "#";
}

std::string TelegramFor(const Measurement& m) {
  if (HasTrackerSet(m)) {
    // A start whose first step has not measured yet has no position to send.
    if (!m.combined) return std::string();
    const CombinedOffsets& c = *m.combined;
    return FormatTrackTelegram(static_cast<double>(c.x), static_cast<double>(c.y),
                               static_cast<double>(c.z), Check_warning_error(m.trackers));
  }
  if (HasMarkerResult(m)) return FormatMarkerTelegram(*m.marker);
  return std::string();
}

std::string TelegramFor(const App& app) {
  return TelegramFor(app.measurement);
}

void ShowSendReport(App& app, const UdpSocket::Report& report) {
  // A destination that keeps failing is told once, with its reason; the datagrams lost are
  // counted and told when sends work again.
  if (!app.sendNotice) app.sendNotice = std::make_shared<UdpLinkNotice>();
  if (std::optional<std::string> line = app.sendNotice->Take(report)) app.Print(*line);
  // The lamp and the entry follow the newest outcome known; while this run's datagram still
  // waits for its name they keep what they show, or take the previous datagram's late outcome.
  std::optional<bool> newest = report.now ? report.now : report.earlier;
  if (!newest) return;
  app.view.SetBackground("entry_ip", *newest ? "white" : "pink");
  app.view.SetFill("Indicator_5_UDP", *newest ? "lime" : "grey");
}

namespace {

// Sends one telegram (an empty datagram when there is none) and shows the outcome.
void Send(App& app, const std::string& telegram) {
  if (!telegram.empty()) app.Print(telegram);
  UdpSocket::Report report;
  if (app.main_socket) {
    report = app.main_socket->Send(app.ip, app.port, telegram);
  } else {
    report.now = false;  // no socket: the datagram is lost like any failed send
  }
  ShowSendReport(app, report);
}

}  // namespace

std::optional<double> SendTelegramOf(App& app, const Measurement& m) {
  std::optional<double> latency;
  Guarded(app, "SendData", [&] {
    const std::string telegram = TelegramFor(m);
    if (telegram.empty()) return;
    Send(app, telegram);
    latency = LatencyMs(m, std::chrono::steady_clock::now());
  });
  return latency;
}

void SendData(App& app) {
  Guarded(app, "SendData", [&app] {
    std::string telegram = TelegramFor(app);
    // One telegram per measurement: the measurements send their own; this keeps the empty
    // datagram of the moments without one (idle, a start not measured yet).
    if (app.telegramPeriodMs == kTelegramPerMeasurement && !telegram.empty()) return;
    Send(app, telegram);
  });
  const int period = app.telegramPeriodMs == kTelegramPerMeasurement ? kIdleTelegramPeriodMs
                                                                     : app.telegramPeriodMs;
  app.sched.ScheduleOnce(std::max(kShortestTelegramPeriodMs, period), [&app] { SendData(app); });
}

void Connect_UDP_Click(App& app) {
  if (std::optional<int> port = ParseWholeNumber(app.view.Text("entry_port"))) {
    app.port = *port;
    app.view.SetBackground("entry_port", "white");
  } else {
    app.view.SetBackground("entry_port", "pink");
    app.Print("Not valid port input");
  }
  // Blanks around a pasted address are never part of a host name; anything else unusable in
  // the host shows at the next send.
  app.ip = std::string(TrimBlanks(app.view.Text("entry_ip")));
  app.Print("Program: Socket Connected");
}

}  // namespace cvpos
