#include "tracking/health.h"

namespace cvpos {

void Error_timer(App& app) { app.sched.ScheduleOnce(1000, [&app] { Error_timer(app); }); }
void Error_detection(App& app) {
  app.sched.ScheduleOnce(1500, [&app] { Error_detection(app); });
}
void Update_Indicators(App& app) {
  app.sched.ScheduleOnce(400, [&app] { Update_Indicators(app); });
}

}  // namespace cvpos
