#pragma once
// Which of the four mode buttons are enabled, by mode; refreshed every 600 ms.

#include <functional>

#include "measurement/measurement.h"
#include "ui/view.h"
#include "util/printer.h"
#include "util/scheduler.h"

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

// Sets the four buttons from the mode `mode` tells now, and re-arms itself.
void Button_controll(Scheduler& sched, View& view, const Printer& printer,
                     std::function<Mode()> mode);

}  // namespace cvpos
