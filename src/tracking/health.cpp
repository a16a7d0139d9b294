#include "tracking/health.h"

#include <cmath>

#include "app/guard.h"
#include "tracking/tracker.h"

namespace cvpos {

namespace {

constexpr int kSamplingPeriodMs = 1000;
constexpr int kCheckPeriodMs = 1500;
constexpr int kLampPeriodMs = 400;
constexpr int kTrackerLamps = 3;

bool Jumped(double now, double sample) {
  return std::fabs(now) >= std::fabs(sample) + kJumpThresholdPx;
}

}  // namespace

std::string LampColour(const Tracker& t) {
  if (t.error) return "red";
  if (t.warning && t.tracker_running) return "yellow";
  if (t.tracker_running) return "lime";
  return "grey";
}

void Error_timer(App& app) {
  Guarded(app, "Error_timer", [&app] {
    // The sample ends up holding the last tracker's offsets.
    for (const std::shared_ptr<Tracker>& t : app.tList) {
      if (!t) continue;
      app.pre_dx = t->dx;
      app.pre_dy = t->dy;
      app.pre_dz = t->dz;
      app.havePreSample = true;
    }
  });
  app.sched.ScheduleOnce(kSamplingPeriodMs, [&app] { Error_timer(app); });
}

void Error_detection(App& app) {
  Guarded(app, "Error_detection", [&app] {
    // Nothing to compare with until a sampling pass has met a tracker.
    if (!app.havePreSample) return;
    for (const std::shared_ptr<Tracker>& t : app.tList) {
      if (!t) continue;
      if (Jumped(t->dx, app.pre_dx) || Jumped(t->dy, app.pre_dy) || Jumped(t->dz, app.pre_dz)) {
        t->warning = true;
      }
    }
  });
  app.sched.ScheduleOnce(kCheckPeriodMs, [&app] { Error_detection(app); });
}

void Update_Indicators(App& app) {
  Guarded(app, "Update_Indicators", [&app] {
    const int n = static_cast<int>(app.tList.size());
    for (int k = 1; k <= kTrackerLamps; ++k) {
      const std::string lamp = "Indicator_" + std::to_string(k);
      if (n >= k) {
        const Tracker* t = app.tList[k - 1].get();
        app.view.SetFill(lamp, t ? LampColour(*t) : "grey");
      } else if (n == 0) {
        app.view.SetFill(lamp, "grey");
      }
      // With fewer than k trackers (but some), lamp k keeps its colour.
    }
    app.view.SetFill("Indicator_4", app.arucoRunning ? "lime" : "grey");
  });
  app.sched.ScheduleOnce(kLampPeriodMs, [&app] { Update_Indicators(app); });
}

}  // namespace cvpos
