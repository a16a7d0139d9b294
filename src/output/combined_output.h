#pragma once
// The combined output of the running mode (tx, ty, tz averaged over the healthy trackers, made
// once per measurement by the engine) and the text of the output status line. Works from one
// measurement only.

#include <string>
#include <vector>

#include "measurement/measurement.h"

namespace cvpos {

// The healthy trackers of a set merged into one output.
struct CombinedOutput {
  long tx = 0, ty = 0, tz = 0;
  // "/" and the first three letters of each healthy tracker's kind, in creation order.
  std::string labels;
};

// The output rule (measurement/combine.h): dx, dy averaged over the healthy trackers (running, no
// error), dz over those that are not "MOSSE"; an empty average is 0; whole pixels, halves to even.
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

// The output line of one measurement: its combined offsets or its marker pose; kIdleOutputLine
// while idle.
std::string OutputLine(const Measurement& m);

}  // namespace cvpos
