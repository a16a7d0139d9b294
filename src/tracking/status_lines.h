#pragma once
#include <string>

#include "app/app.h"
#include "measurement/measurement.h"

namespace cvpos {

// The text of tracker status line k (1 to 3): "Tr.k:  <kind> \tx: <dx>\ty: <dy>\tz: <dz>" for
// a tracker, "Tr.k" alone for none; offsets as whole numbers, halves to even.
std::string StatusLineText(int k, const TrackerReading* tracker);

// Tracker status lines "Tr.1" to "Tr.3" from the trackers of app.measurement; every 200 ms.
void Update_statusbar(App& app);

}  // namespace cvpos
