#pragma once
// One measurement as one OSC bundle (liblo), so that a receiver gets the values of one frame
// together in one datagram. Addresses, under /<prefix>/<camera>/:
//   mode               s    "Idle", "Tracking" or "Marker"
//   frame              h h f  frame number, capture time (ns since 1970, UTC), latency ms
//   quality            f    0 to 1
//   marker/xyz         f f f  camera position in the marker's frame (marker mode)
//   marker/rpy         f f f  roll, pitch, yaw in degrees (marker mode)
//   marker/seen        i    1 when the marker is in the latest frame (marker mode)
//   tracking/xyz       f f f  offsets averaged over the healthy trackers, px (tracking mode)
//   tracking/healthy   i    healthy trackers (tracking mode)
// A value that is not finite is sent as 0 (marker/seen and quality tell it is of no use).

#include <chrono>
#include <string>

#include "measurement/measurement.h"

namespace cvpos {

// The bundle's bytes; empty when liblo cannot build it.
std::string OscBundle(const Measurement& m, const std::string& prefix, const std::string& camera,
                      std::chrono::steady_clock::time_point now);

}  // namespace cvpos
