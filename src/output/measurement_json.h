#pragma once
// One measurement as a JSON object (docs/measurement.schema.json), the payload of the json
// output and of the mqtt measurements. Never longer than kMaxJsonBytes, and never a
// non-finite number: a value that is not finite is written as null.

#include <chrono>
#include <optional>
#include <string>

#include "measurement/measurement.h"

namespace cvpos {

// Fits one UDP datagram on any Ethernet path without fragments.
constexpr size_t kMaxJsonBytes = 1400;

// The trackers' offsets averaged over the healthy ones (running, no error), unrounded; dz
// leaves out MOSSE, whose box never changes size. Nothing when no tracker is healthy.
struct TrackingOffsets {
  double dx = 0.0, dy = 0.0, dz = 0.0;
  int healthy = 0;
};
TrackingOffsets AveragedOffsets(const Measurement& m);

// From 0 (nothing usable) to 1: the share of healthy trackers; for a seen marker
// 1 / (1 + reprojection error in pixels); 0 while idle, without a picture or marker unseen.
double MeasurementQuality(const Measurement& m);

// "2026-12-16T13:12:14.123456Z".
std::string IsoTimeMicros(std::chrono::system_clock::time_point t);

// The JSON object, on one line.
std::string MeasurementJson(const Measurement& m, const std::string& camera,
                            std::chrono::steady_clock::time_point now);

}  // namespace cvpos
