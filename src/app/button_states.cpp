#include "app/button_states.h"

#include "util/guard.h"

namespace cvpos {

ButtonStates ButtonStatesFor(Mode mode) {
  if (mode != Mode::Idle) return {true, false, false, false};
  return {false, true, true, true};
}

void Button_controll(App& app) {
  Guarded(app, "Button_controll", [&] {
    ButtonStates s = ButtonStatesFor(app.measurement.mode);
    app.view.SetEnabled("button_stop_all", s.stopAll);
    app.view.SetEnabled("button_start_multiple", s.startTracker);
    app.view.SetEnabled("button_aruco", s.arucoStart);
    app.view.SetEnabled("button_calibrate", s.calibrate);
  });
  app.sched.ScheduleOnce(kButtonStatesPeriodMs, [&app] { Button_controll(app); });
}

}  // namespace cvpos
