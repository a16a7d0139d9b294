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

// A running mode enables only "Stop All"; idle enables everything but "Stop All".
ButtonStates ButtonStatesFor(Mode mode);

// Sets the four buttons from the mode and re-arms itself.
void Button_controll(App& app);

}  // namespace cvpos
