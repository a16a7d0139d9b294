#pragma once
// The operator's choices and the settings file: the panel restored from the settings at start,
// and the settings written back when a choice changes (never merely because the program ran).

#include <optional>
#include <string>

#include "app/shell.h"
#include "settings/settings.h"

namespace cvpos {

// Puts the settings' choices into the panel's lists and entries, as the operator would.
void RestorePanel(View& view, const AppSettings& settings);

// The settings as the operator has chosen them now: the lists and entries of the panel, the
// destination "Connect" took, the marker options; everything else as in `base`. An entry that
// holds no usable value keeps the base value.
AppSettings ChosenSettings(const View& view, const Shell& shell, const AppSettings& base);

// Writes the settings file when the operator's choices differ from what it last held. Only
// the keys the operator changed in the window are written: a one-off choice from the command
// line (--camera demo, --rate 7) stays out of the file unless changed there.
class SettingsKeeper {
 public:
  // `path` empty: nothing is ever written (--no-settings). `loaded` is what the program started
  // with, the command line included.
  SettingsKeeper(Shell& shell, std::string path, const AppSettings& loaded);
  // Compares and writes when needed; re-arms itself every kPeriodMs. A change whose save
  // failed stays pending: it is tried again with the next change.
  void Check();
  // At the way out: tries a pending change once more even when nothing changed since it
  // failed. Does not re-arm.
  void Flush();

  static constexpr int kPeriodMs = 1000;

 private:
  void Save(bool retry);

  Shell& shell_;
  std::string path_;
  // The choices the file holds (or, for keys never written, the start's).
  AppSettings saved_;
  // The choices whose save failed last; tried again only when they change or at Flush.
  std::optional<AppSettings> failed_;
  bool toldFailure_ = false;
};

}  // namespace cvpos
