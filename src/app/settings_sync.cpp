/*
 * Carries settings between the window's fields and the settings file. RestorePanel fills the
 * fields, ChosenSettings reads them and the shell's state back over a base, and SettingsKeeper
 * saves when that result differs from what it last saved, periodically through Check and on demand
 * through Flush. What the fields show when a keeper is built counts as already saved, so they are
 * restored before that.
 */
#include "app/settings_sync.h"

#include <cmath>

#include "session/session.h"
#include "util/guard.h"
#include "util/numbers.h"
#include "util/printable.h"
#include "marker/aruco.h"

namespace cvpos {

void RestorePanel(View& view, const AppSettings& s) {
  view.SetText("tracker_drop_1", s.trackers[0]);
  view.SetText("tracker_drop_2", s.trackers[1]);
  view.SetText("tracker_drop_3", s.trackers[2]);
  view.SetText("delta_drop", s.deltaMethod);
  view.SetText("entry_aruco_id", std::to_string(s.markerId));
  view.SetText("entry_aruco_size", FormatShortest(s.markerSize));
  view.SetText("aruco_lib_drop", s.markerDictionary);
  view.SetText("aruco_target_drop", s.markerTarget);
  view.SetText("entry_ip", s.host);
  view.SetText("entry_port", std::to_string(s.port));
}

AppSettings ChosenSettings(const View& view, const Shell& shell, const AppSettings& base) {
  AppSettings s = base;
  s.trackers = {view.Text("tracker_drop_1"), view.Text("tracker_drop_2"), view.Text("tracker_drop_3")};
  s.deltaMethod = view.Text("delta_drop");
  // An entry that cannot be used leaves the base value: with a base id of 7, typing "-3" keeps 7.
  if (std::optional<int> id = ParseWholeNumber(view.Text("entry_aruco_id")); id && *id >= 0) {
    s.markerId = *id;
  }
  if (std::optional<double> size = ParseMarkerSizeEntry(view.Text("entry_aruco_size"))) {
    s.markerSize = *size;
  }
  const std::string dict = view.Text("aruco_lib_drop");
  if (dict == "4x4_100" || dict == "5x5_100" || dict == "Classic") s.markerDictionary = dict;
  if (const std::string target = view.Text("aruco_target_drop"); !target.empty())
    s.markerTarget = target;
  // The destination is what "Connect" took, not what is being typed.
  s.host = shell.sender.host();
  const int port = shell.sender.port();
  // A port outside 1 to 65535 keeps the base's port.
  if (port >= 1 && port <= 65535) s.port = port;
  s.precision = shell.buttons.markerOptions.precision;
  s.poseFilter = shell.buttons.markerOptions.poseFilter;
  s.fastDetection = shell.buttons.markerOptions.fastDetection;
  s.markerOrigin = OriginText(shell.session->origin());
  return s;
}

SettingsKeeper::SettingsKeeper(Shell& shell, std::string path, const AppSettings& loaded)
    : shell_(shell), path_(std::move(path)), saved_(ChosenSettings(shell.view, shell, loaded)) {}

// Arms itself again after each run, so it is called once; a second call would start a second cycle
// beside the first.
void SettingsKeeper::Check() {
  Guarded(shell_.printer, "Settings", [this] { Save(/*retry=*/false); });
  shell_.sched.ScheduleOnce(kPeriodMs, [this] { Check(); });
}

void SettingsKeeper::Flush() {
  Guarded(shell_.printer, "Settings", [this] { Save(/*retry=*/true); });
}

void SettingsKeeper::Save(bool retry) {
  if (path_.empty()) return;
  // With saved_ as the base, a half-typed entry falls back to the last saved value and does not
  // count as a change.
  AppSettings now = ChosenSettings(shell_.view, shell_, saved_);
  if (now == saved_) {
    failed_.reset();  // changed back: nothing is pending any more
    return;
  }
  // The timer does not repeat a save that failed for these same values; a further change is tried,
  // and Flush tries regardless.
  if (failed_ && now == *failed_ && !retry) return;
  const std::string error = SaveChangedSettings(saved_, now, path_);
  if (error.empty()) {
    saved_ = now;
    failed_.reset();
    // Printed only after a reported failure; ordinary saves stay silent.
    if (toldFailure_) shell_.printer.Print("Settings: saved to " + Printable(path_));
    toldFailure_ = false;
    return;
  }
  failed_ = now;
  if (!toldFailure_) {
    // Told once; the change stays pending.
    shell_.printer.Print("Settings: " + error);
    toldFailure_ = true;
  }
}

}  // namespace cvpos
