#include "tracking/tracker_set.h"

#include "tracking/tracker.h"

namespace cvpos {

cv::Rect New_ROI(App&) { return {}; }

void Click_multi_start(App& app) {
  app.arucoRunning = false;
  app.Print("Start Tracker: not available yet");
}

void Stop_all_trackers(App& app) {
  app.tList.clear();
  app.aList.clear();
  app.trackRunning = false;
  app.arucoRunning = false;
}

void DrawTrackerOverlays(App&, cv::Mat&) {}

}  // namespace cvpos
