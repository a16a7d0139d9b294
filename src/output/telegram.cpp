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

TelegramSender::TelegramSender(Scheduler& sched, const Printer& printer, Latest latest)
    : sched_(sched), printer_(printer), latest_(std::move(latest)) {}

void TelegramSender::SetDestination(std::string host, int port) {
  host_ = std::move(host);
  port_ = port;
}

void TelegramSender::Send(const std::string& telegram) {
  if (!telegram.empty()) printer_.Print(telegram);
  UdpSocket::Report report;
  if (socket_) {
    report = socket_->Send(host_, port_, telegram);
  } else {
    report.now = false;  // no socket: the datagram is lost like any failed send
  }
  // A destination that keeps failing is told once, with its reason; the datagrams lost are
  // counted and told when sends work again.
  if (std::optional<std::string> line = notice_.Take(report)) printer_.Print(*line);
  if (report_) report_(report);
}

std::optional<double> TelegramSender::SendTelegramOf(const Measurement& m) {
  std::optional<double> latency;
  Guarded(printer_, "SendData", [&] {
    const std::string telegram = TelegramFor(m);
    if (telegram.empty()) return;
    Send(telegram);
    latency = LatencyMs(m, std::chrono::steady_clock::now());
  });
  return latency;
}

void TelegramSender::SendData() {
  Guarded(printer_, "SendData", [this] {
    std::string telegram = TelegramFor(latest_());
    // One telegram per measurement: the measurements send their own; this keeps the empty
    // datagram of the moments without one (idle, a start not measured yet).
    if (perMeasurement() && !telegram.empty()) return;
    Send(telegram);
  });
  const int period = perMeasurement() ? kIdleTelegramPeriodMs : periodMs_;
  sched_.ScheduleOnce(std::max(kShortestTelegramPeriodMs, period), [this] { SendData(); });
}

}  // namespace cvpos
