#pragma once
// The trackers as a set: "Start Tracker", "Stop All" and the overlay drawn into the live view.

#include <opencv2/core.hpp>

#include "app/app.h"

namespace cvpos {

// Reads one frame and lets the operator draw a box on it; an empty box when none was drawn.
cv::Rect New_ROI(App& app);
void Click_multi_start(App& app);
void Stop_all_trackers(App& app);
// The overlay step of the frame pump: draws every running tracker's overlay in place.
void DrawTrackerOverlays(App& app, cv::Mat& frame);

}  // namespace cvpos
