#pragma once
// What the main window's panel shows of the latest measurement: the tracker status lines, the
// output line, the lamps, and the outcome of each telegram send. Each pass reads one
// measurement and writes widgets by name; the passes re-arm themselves.

#include <functional>

#include "measurement/measurement.h"
#include "output/udp_socket.h"
#include "ui/view.h"
#include "util/printer.h"
#include "util/scheduler.h"

namespace cvpos {

class TelegramSender;

constexpr int kStatusPeriodMs = 200;
constexpr int kOutputPeriodMs = 200;
constexpr int kLampPeriodMs = 400;

// Tracker status lines "Tr.1" to "Tr.3" of one measurement.
void ShowStatusLines(View& view, const Measurement& m);
// Lamps 1-3 from the measurement's trackers (with fewer trackers than lamps, but some, the
// lamps beyond keep their colour) and lamp 4 from marker mode.
void ShowLamps(View& view, const Measurement& m);
// The output line `statusbar_0`.
void ShowOutputLine(View& view, const Measurement& m);
// The outcome of a send on the UDP lamp and the host entry: they follow the newest outcome
// known; while a datagram still waits for its name they keep what they show, or take the
// previous datagram's late outcome.
void ShowSendReport(View& view, const UdpSocket::Report& report);

// "Connect": takes the destination from the host and port entries, both without the blanks
// around them; a port that is no whole number turns the entry pink and keeps the old one.
void Connect_UDP_Click(View& view, TelegramSender& sender, const Printer& printer);

class PanelPresenter {
 public:
  using Latest = std::function<const Measurement&()>;
  PanelPresenter(Scheduler& sched, View& view, const Printer& printer, Latest latest);

  // One pass each, re-armed at their own period.
  void Update_statusbar();
  void Output_control();
  void Update_Indicators();

 private:
  Scheduler& sched_;
  View& view_;
  const Printer& printer_;
  Latest latest_;
};

}  // namespace cvpos
