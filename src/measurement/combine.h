#pragma once
// The output rule: how a tracker set becomes the one position the telegram, the output line and
// the log carry. The engine applies it once per measurement; readers take its result.

#include <vector>

#include "measurement/measurement.h"

namespace cvpos {

// Averages dx, dy over the healthy trackers (running, no error) and dz over those that are not
// "MOSSE"; an empty average is 0. Each value is rounded to the nearest whole pixel, an exact
// half going to the even neighbour.
CombinedOffsets CombineOffsets(const std::vector<TrackerReading>& trackers);

// Tracking: the share of healthy trackers (0 without trackers).
double TrackingQuality(const std::vector<TrackerReading>& trackers);
// Marker: 0 when not seen, else 1 / (1 + mean reprojection error in pixels).
double MarkerQuality(const MarkerReading& marker);

}  // namespace cvpos
