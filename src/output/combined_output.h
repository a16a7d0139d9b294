#pragma once
// The combined output of the running mode: tx, ty, tz averaged over the healthy trackers, and
// the output status line `statusbar_0`. Works from the latest measurement only.

#include <string>
#include <vector>

#include "app/app.h"
#include "measurement/measurement.h"

namespace cvpos {

// The healthy trackers of a set merged into one output.
struct CombinedOutput {
  long tx = 0, ty = 0, tz = 0;
  // "/" and the first three letters of each healthy tracker's kind, in creation order.
  std::string labels;
};

// Averages dx, dy over the healthy trackers (running, no error) and dz over those that are not
// "MOSSE"; an empty average is 0. Each value is rounded to the nearest whole pixel, an exact
// half going to the even neighbour.
CombinedOutput CombineTrackers(const std::vector<TrackerReading>& trackers);

// "Output: Tracker:/MED; \tx: 7\ty: -2\tz: 3".
std::string OutputLineForTrackers(const CombinedOutput& out);
// "Output: Aruco:  x:  1  y: -20  z: 85\troll: 178  pitch: -2  yaw: 10".
std::string OutputLineForMarker(const MarkerReading& marker);
// The line while idle.
inline constexpr const char* kIdleOutputLine = "Output:";

// The measurement holds a tracker set to combine (tracking mode with trackers).
bool HasTrackerSet(const Measurement& m);
// The measurement holds a marker result (marker mode).
bool HasMarkerResult(const Measurement& m);

// Combined output tx, ty, tz and the output line from app.measurement; re-arms every 200 ms.
void Output_control(App& app);

}  // namespace cvpos
