#pragma once
#include "app/app.h"

namespace cvpos {

// Jump sampling (1000 ms), jump check (1500 ms) and the lamps of trackers 1-3 and marker
// mode (400 ms).
void Error_timer(App& app);
void Error_detection(App& app);
void Update_Indicators(App& app);

}  // namespace cvpos
