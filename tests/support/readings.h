#pragma once
// Measurements as the session publishes them, built for the tests of their readers.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "measurement/combine.h"
#include "measurement/measurement.h"

namespace cvpos::testing {

// A running tracker of the given kind with its offsets and flags.
inline TrackerReading Reading(const std::string& kind, double dx, double dy, double dz,
                              bool warning = false, bool error = false) {
  TrackerReading t;
  t.kind = kind;
  t.dx = dx;
  t.dy = dy;
  t.dz = dz;
  t.running = true;
  t.warning = warning;
  t.error = error;
  t.everUpdated = true;
  return t;
}

// A tracking measurement as an engine step makes it: the output rule applied to its trackers.
inline Measurement TrackingOf(std::vector<TrackerReading> trackers) {
  Measurement m;
  m.mode = Mode::Tracking;
  m.trackers = std::move(trackers);
  m.combined = CombineOffsets(m.trackers);
  return m;
}

// x, y, z, roll, pitch, yaw.
inline MarkerReading MarkerAt(const std::array<double, 6>& v, bool seen) {
  MarkerReading r;
  r.x = v[0];
  r.y = v[1];
  r.z = v[2];
  r.roll = v[3];
  r.pitch = v[4];
  r.yaw = v[5];
  r.seen = seen;
  return r;
}

inline Measurement MarkerOf(const MarkerReading& r) {
  Measurement m;
  m.mode = Mode::Marker;
  m.marker = r;
  return m;
}

}  // namespace cvpos::testing
