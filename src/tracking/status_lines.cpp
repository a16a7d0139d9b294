#include "tracking/status_lines.h"

namespace cvpos {

void Update_statusbar(App& app) {
  app.sched.ScheduleOnce(200, [&app] { Update_statusbar(app); });
}

}  // namespace cvpos
