#pragma once
// The trackers as a set: "Start Tracker", "Stop All" and the overlay drawn into the live view.

#include <opencv2/core.hpp>

#include "app/app.h"

namespace cvpos {

// What the region selection gave: whether a frame could be read to select on, and the box
// (empty when the operator cancelled or drew nothing).
struct RegionSelection {
  bool haveFrame = false;
  cv::Rect box;
};

// Reads one frame and lets the operator draw a box on it (app.selectRegion, else OpenCV's
// selectROI in the window "ROI selector"). app.busy names the selection while it runs.
RegionSelection SelectRegion(App& app);

// Reads one frame and lets the operator draw a box on it; an empty box when none was drawn.
cv::Rect New_ROI(App& app);
void Click_multi_start(App& app);
void Stop_all_trackers(App& app);
// The overlay step of the frame pump: draws every running tracker's overlay in place.
void DrawTrackerOverlays(App& app, cv::Mat& frame);

}  // namespace cvpos
