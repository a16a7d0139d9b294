#pragma once
// Which of the four mode buttons are enabled, by mode; refreshed every 600 ms.

#include "app/app.h"

namespace cvpos {

constexpr int kButtonStatesPeriodMs = 600;

struct ButtonStates {
  bool stopAll;
  bool startTracker;
  bool arucoStart;
  bool calibrate;
};

// Tracking mode is tested first, then marker mode; idle enables everything but "Stop All".
ButtonStates ButtonStatesFor(bool trackRunning, bool arucoRunning);

// Sets the four buttons from the mode flags and re-arms itself.
void Button_controll(App& app);

}  // namespace cvpos
