#pragma once
// The operator's choices and the settings file: the panel restored from the settings at start,
// and the settings written back when a choice changes (never merely because the program ran).

#include <string>

#include "app/app.h"
#include "settings/settings.h"

namespace cvpos {

// Puts the settings' choices into the panel's lists and entries, as the operator would.
void RestorePanel(View& view, const AppSettings& settings);

// The settings as the operator has chosen them now: the lists and entries of the panel, the
// destination "Connect" took, the marker options; everything else as in `base`. An entry that
// holds no usable value keeps the base value.
AppSettings ChosenSettings(const View& view, const App& app, const AppSettings& base);

// Writes the settings file when the operator's choices differ from what it last held.
class SettingsKeeper {
 public:
  // `path` empty: nothing is ever written (--no-settings).
  SettingsKeeper(App& app, std::string path, const AppSettings& loaded);
  // Compares and writes when needed; re-arms itself every kPeriodMs.
  void Check();

  static constexpr int kPeriodMs = 1000;

 private:
  App& app_;
  std::string path_;
  AppSettings saved_;
  bool toldFailure_ = false;
};

}  // namespace cvpos
