#include "output/combined_output.h"

namespace cvpos {

void Output_control(App& app) {
  app.tx = app.ty = app.tz = 0;
  app.view.SetText("statusbar_0", "Output:");
  app.sched.ScheduleOnce(200, [&app] { Output_control(app); });
}

}  // namespace cvpos
