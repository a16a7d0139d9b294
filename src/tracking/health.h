#pragma once
#include <string>

#include "app/app.h"

namespace cvpos {

class Tracker;

// An offset jump of at least this many pixels beyond the jump sample raises a warning.
constexpr double kJumpThresholdPx = 100.0;

// Lamp colour of a tracker: "red" on error, else "yellow" when warned and running, else
// "lime" when running, else "grey".
std::string LampColour(const Tracker& tracker);

// Jump sampling (1000 ms), jump check (1500 ms) and the lamps of trackers 1-3 and marker
// mode (400 ms).
void Error_timer(App& app);
void Error_detection(App& app);
void Update_Indicators(App& app);

}  // namespace cvpos
