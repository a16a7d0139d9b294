/*
 * Turns the current mode into the enabled state of four buttons and then schedules the same call
 * again, so the buttons follow the mode by polling.
 */
#include "app/button_states.h"

#include "util/guard.h"

namespace cvpos {

ButtonStates ButtonStatesFor(Mode mode) {
  if (mode != Mode::Idle) return {true, false, false, false};
  return {false, true, true, true};
}

void Button_controll(Scheduler& sched, View& view, const Printer& printer,
                     std::function<Mode()> mode) {
  Guarded(printer, "Button_controll", [&] {
    ButtonStates s = ButtonStatesFor(mode());
    view.SetEnabled("button_stop_all", s.stopAll);
    view.SetEnabled("button_start_multiple", s.startTracker);
    view.SetEnabled("button_aruco", s.arucoStart);
    view.SetEnabled("button_calibrate", s.calibrate);
  });
  // The timer holds sched, view and printer by reference, so all three must outlive it.
  sched.ScheduleOnce(kButtonStatesPeriodMs, [&sched, &view, &printer, mode = std::move(mode)] {
    Button_controll(sched, view, printer, mode);
  });
}

}  // namespace cvpos
