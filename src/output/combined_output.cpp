/*
 * Writes the text of the output status line from one measurement. The mode and the contents decide
 * between tracker offsets, a marker pose and the idle line, and tracker offsets are taken as
 * already combined in the measurement, not averaged again.
 */
#include "output/combined_output.h"

#include "util/guard.h"
#include "measurement/combine.h"
#include "util/numbers.h"

namespace cvpos {

CombinedOutput CombineTrackers(const std::vector<TrackerReading>& trackers) {
  const CombinedOffsets c = CombineOffsets(trackers);
  return CombinedOutput{c.x, c.y, c.z, c.labels};
}

std::string OutputLineForTrackers(const CombinedOutput& out) {
  return "Output: Tracker:" + out.labels + ";" + " \tx: " + FormatWhole(out.tx) +
         "\ty: " + FormatWhole(out.ty) + "\tz: " + FormatWhole(out.tz);
}

std::string OutputLineForMarker(const MarkerReading& m) {
  auto f = [](double v) { return FormatFixedWidth(v, 2, 0); };
  return "Output: Aruco:  x: " + f(m.x) + "  y: " + f(m.y) + "  z: " + f(m.z) +
         "\troll: " + f(m.roll) + "  pitch: " + f(m.pitch) + "  yaw: " + f(m.yaw);
}

// Tracking mode with an empty set fails this test, so OutputLine falls through to the idle line.
bool HasTrackerSet(const Measurement& m) {
  return m.mode == Mode::Tracking && !m.trackers.empty();
}

// Whether the marker is in view is not asked: while it is out of sight, the line goes on showing
// the last good pose.
bool HasMarkerResult(const Measurement& m) {
  return m.mode == Mode::Marker && m.marker.has_value();
}

std::string OutputLine(const Measurement& m) {
  if (HasTrackerSet(m)) {
    // Before the first step of a start has measured there is no combined output yet.
    if (!m.combined) return OutputLineForTrackers(CombinedOutput{0, 0, 0, ""});
    const CombinedOffsets& c = *m.combined;
    return OutputLineForTrackers(CombinedOutput{c.x, c.y, c.z, c.labels});
  }
  if (HasMarkerResult(m)) return OutputLineForMarker(*m.marker);
  return kIdleOutputLine;
}

}  // namespace cvpos
