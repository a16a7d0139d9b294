#include "tracking/status_lines.h"

#include "util/guard.h"
#include "util/numbers.h"

namespace cvpos {

namespace {
constexpr int kStatusPeriodMs = 200;
constexpr int kStatusLines = 3;
}  // namespace

std::string StatusLineText(int k, const TrackerReading* tracker) {
  std::string name = "Tr." + std::to_string(k);
  if (!tracker) return name;
  return name + ":  " + tracker->kind + " \tx: " + FormatWhole(tracker->dx) +
         "\ty: " + FormatWhole(tracker->dy) + "\tz: " + FormatWhole(tracker->dz);
}

void Update_statusbar(App& app) {
  Guarded(app, "Update_statusbar", [&app] {
    const std::vector<TrackerReading>& trackers = app.measurement.trackers;
    for (int k = 1; k <= kStatusLines; ++k) {
      const TrackerReading* t = static_cast<int>(trackers.size()) >= k ? &trackers[k - 1] : nullptr;
      app.view.SetText("statusbar_" + std::to_string(k), StatusLineText(k, t));
    }
  });
  app.sched.ScheduleOnce(kStatusPeriodMs, [&app] { Update_statusbar(app); });
}

}  // namespace cvpos
