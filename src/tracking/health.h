#pragma once
// Tracker health: the jump check and the indicator lamps, all read from measurements.

#include <optional>
#include <string>
#include <vector>

#include "measurement/measurement.h"

namespace cvpos {

// An offset of at least this many pixels beyond the jump sample, in absolute value, is a jump.
constexpr double kJumpThresholdPx = 100.0;

// The offsets the jump check compares with: one sample for all trackers together.
struct JumpSample {
  double dx = 0.0, dy = 0.0, dz = 0.0;
};

// The sample a sampling pass takes: the offsets of the last tracker; nothing when there is no
// tracker (the caller then keeps its previous sample).
std::optional<JumpSample> TakeJumpSample(const std::vector<TrackerReading>& trackers);

// A tracker jumped when |d| >= |sample d| + kJumpThresholdPx for x, y or z. Absolute values, not
// differences: an offset that only changes sign never jumps.
bool Jumped(const TrackerReading& tracker, const JumpSample& sample);

// Positions (0-based) of the trackers that jumped against the sample.
std::vector<size_t> JumpedTrackers(const std::vector<TrackerReading>& trackers,
                                   const JumpSample& sample);

// Lamp colour of a tracker: "red" on error, else "yellow" when warned and running, else
// "lime" when running, else "grey".
std::string LampColour(const TrackerReading& tracker);

}  // namespace cvpos
