#include "tracking/status_lines.h"

#include "app/guard.h"
#include "app/numbers.h"
#include "tracking/tracker.h"

namespace cvpos {

namespace {
constexpr int kStatusPeriodMs = 200;
constexpr int kStatusLines = 3;
}  // namespace

std::string StatusLineText(int k, const Tracker* tracker) {
  std::string name = "Tr." + std::to_string(k);
  if (!tracker) return name;
  return name + ":  " + tracker->tracker_type + " \tx: " + FormatWhole(tracker->dx) +
         "\ty: " + FormatWhole(tracker->dy) + "\tz: " + FormatWhole(tracker->dz);
}

void Update_statusbar(App& app) {
  Guarded(app, "Update_statusbar", [&app] {
    for (int k = 1; k <= kStatusLines; ++k) {
      const Tracker* t = static_cast<int>(app.tList.size()) >= k ? app.tList[k - 1].get() : nullptr;
      app.view.SetText("statusbar_" + std::to_string(k), StatusLineText(k, t));
    }
  });
  app.sched.ScheduleOnce(kStatusPeriodMs, [&app] { Update_statusbar(app); });
}

}  // namespace cvpos
