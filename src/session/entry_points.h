#pragma once
// The buttons' handlers as the window calls them: each reads the panel, builds typed settings
// and calls the session. Nothing here keeps state of its own.

#include <opencv2/core.hpp>

#include "app/app.h"
#include "camera/frame.h"

namespace cvpos {

// What the region selection gave: the frame the operator drew on (nullptr when there was no
// picture to select on) and the box (empty when the operator cancelled or drew nothing).
struct RegionSelection {
  FramePtr frame;
  cv::Rect box;
};

// Freezes the newest frame and lets the operator draw a box on it (app.selectRegion, else
// OpenCV's selectROI in the window "ROI selector"). app.busy names the selection while it runs.
RegionSelection SelectRegion(App& app);
// The box alone.
cv::Rect New_ROI(App& app);

// "Start Tracker": the three tracker lists and the delta method, a box drawn on a still frame,
// then tracking on that very frame.
void Click_multi_start(App& app);
// "Stop All".
void Stop_all_trackers(App& app);
// "Aruco Start": the marker entries, the dictionary list and the calibration files, then marker
// mode.
void Aruco_Click(App& app);

}  // namespace cvpos
