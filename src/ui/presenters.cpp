/*
 * Copies the latest measurement into widgets addressed by name. The Show functions do the writing
 * and keep no state; PanelPresenter runs three of them as separate passes, each with its own
 * period and a fresh call of latest_. ShowSendReport and Connect_UDP_Click stand apart from these
 * passes: one follows the outcome of a send, the other changes the sender's destination.
 */
#include "ui/presenters.h"

#include <optional>
#include <string>

#include "output/combined_output.h"
#include "output/telegram.h"
#include "tracking/health.h"
#include "tracking/status_lines.h"
#include "util/guard.h"
#include "util/numbers.h"

namespace cvpos {

namespace {

constexpr int kStatusLines = 3;
constexpr size_t kTrackerLamps = 3;

}  // namespace

void ShowStatusLines(View& view, const Measurement& m) {
  const std::vector<TrackerReading>& trackers = m.trackers;
  for (int k = 1; k <= kStatusLines; ++k) {
    // A line without a tracker is written too, from a null reading, so no text of a removed
    // tracker stays behind.
    const TrackerReading* t = static_cast<int>(trackers.size()) >= k ? &trackers[k - 1] : nullptr;
    view.SetText("statusbar_" + std::to_string(k), StatusLineText(k, t));
  }
}

void ShowLamps(View& view, const Measurement& m) {
  const std::vector<TrackerReading>& trackers = m.trackers;
  for (size_t k = 1; k <= kTrackerLamps; ++k) {
    const std::string lamp = "Indicator_" + std::to_string(k);
    if (trackers.size() >= k) {
      view.SetFill(lamp, LampColour(trackers[k - 1]));
    } else if (trackers.empty()) {
      // Grey only when there is no tracker at all: with two trackers, lamp 3 is left untouched.
      view.SetFill(lamp, "grey");
    }
  }
  view.SetFill("Indicator_4", m.mode == Mode::Marker ? "lime" : "grey");
}

void ShowOutputLine(View& view, const Measurement& m) {
  view.SetText("statusbar_0", OutputLine(m));
}

void ShowSendReport(View& view, const UdpSocket::Report& report) {
  // Tests whether an outcome is present, not whether it is good: a failed send in `now` wins over
  // an earlier success.
  std::optional<bool> newest = report.now ? report.now : report.earlier;
  if (!newest) return;
  view.SetBackground("entry_ip", *newest ? "white" : "pink");
  view.SetFill("Indicator_5_UDP", *newest ? "lime" : "grey");
}

// Port and host are taken independently, so a bad port does not keep a new host from being used.
void Connect_UDP_Click(View& view, TelegramSender& sender, const Printer& printer) {
  if (std::optional<int> port = ParseWholeNumber(view.Text("entry_port"))) {
    sender.SetPort(*port);
    view.SetBackground("entry_port", "white");
  } else {
    view.SetBackground("entry_port", "pink");
    printer.Print("Not valid port input");
  }
  // Blanks around a pasted address are never part of a host name; anything else unusable in
  // the host shows at the next send.
  sender.SetHost(std::string(TrimBlanks(view.Text("entry_ip"))));
  printer.Print("Program: Socket Connected");
}

// Scheduler, view and printer are held by reference and must outlive the presenter and its pending
// passes.
PanelPresenter::PanelPresenter(Scheduler& sched, View& view, const Printer& printer, Latest latest)
    : sched_(sched), view_(view), printer_(printer), latest_(std::move(latest)) {}

// Call once to start. Each call schedules its own successor after its work is done, so a second
// call from outside would start a second chain beside the first.
void PanelPresenter::Update_statusbar() {
  Guarded(printer_, "Update_statusbar", [this] { ShowStatusLines(view_, latest_()); });
  sched_.ScheduleOnce(kStatusPeriodMs, [this] { Update_statusbar(); });
}

void PanelPresenter::Output_control() {
  Guarded(printer_, "Output_control", [this] { ShowOutputLine(view_, latest_()); });
  sched_.ScheduleOnce(kOutputPeriodMs, [this] { Output_control(); });
}

void PanelPresenter::Update_Indicators() {
  Guarded(printer_, "Update_Indicators", [this] { ShowLamps(view_, latest_()); });
  sched_.ScheduleOnce(kLampPeriodMs, [this] { Update_Indicators(); });
}

}  // namespace cvpos
