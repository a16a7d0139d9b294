#include "session/entry_points.h"

#include <array>
#include <string>

#include <opencv2/highgui.hpp>

#include "camera/frame_loop.h"
#include "session/session.h"

namespace cvpos {

namespace {

constexpr const char* kSelectorWindow = "ROI selector";
constexpr const char* kSelectionName = "region selection";
constexpr const char* kSelectionHint =
    "Draw a box around the object, then press Enter or Space; Esc or c cancels";
const std::array<const char*, 3> kTrackerLists = {"tracker_drop_1", "tracker_drop_2",
                                                  "tracker_drop_3"};

// Closes the selector window even when the selection threw.
class SelectorWindowScope {
 public:
  ~SelectorWindowScope() {
    try {
      cv::destroyWindow(kSelectorWindow);
    } catch (const cv::Exception&) {
      // No window was made; nothing to close.
    }
  }
};

}  // namespace

RegionSelection SelectRegion(App& app) {
  RegionSelection out;
  FramePtr frame = app.frames ? app.frames->Latest() : nullptr;
  if (!frame || frame->image.empty() || app.frames->inOutage()) return out;
  out.frame = frame;
  BusyScope busy(app, kSelectionName);
  if (app.hint) app.hint(kSelectionHint);
  if (app.selectRegion) {
    out.box = app.selectRegion(frame->image);
  } else {
    SelectorWindowScope window;
    // selectROI draws on the picture it is given: the frame itself stays as it was.
    out.box = cv::selectROI(kSelectorWindow, frame->image.clone());
  }
  return out;
}

cv::Rect New_ROI(App& app) {
  return SelectRegion(app).box;
}

void Click_multi_start(App& app) {
  Session& session = *app.session;
  // A second start would add trackers to the running ones.
  if (session.mode() == Mode::Tracking) {
    app.Print("Start Tracker: trackers are already running; press \"Stop All\" first");
    return;
  }
  // Marker mode ends here, whatever the selection gives.
  if (session.mode() == Mode::Marker) session.StopAll();

  TrackingSettings settings;
  for (size_t k = 0; k < kTrackerLists.size(); ++k) settings.kinds[k] = app.view.Text(kTrackerLists[k]);
  settings.deltaMethod = app.view.Text("delta_drop");

  RegionSelection selection = SelectRegion(app);
  if (!selection.frame) {
    app.Print("Start Tracker: no camera picture to select a region on; nothing started");
    return;
  }
  const cv::Rect box = selection.box;
  if (box.width <= 0 || box.height <= 0) {
    app.Print("Start Tracker: no region selected; nothing started");
    return;
  }
  session.StartTracking(settings, box, selection.frame);
}

void Stop_all_trackers(App& app) {
  app.session->StopAll();
}

void Aruco_Click(App& app) {
  Session& session = *app.session;
  session.StopAll();
  std::optional<ArucoSettings> settings =
      ReadArucoSettings(app.view, [&app](const std::string& line) { app.Print(line); });
  if (!settings) return;  // told why; marker mode stays off
  const App::MarkerOptions& o = app.markerOptions;
  settings->precision = o.precision;
  // The pose filter keeps the pose consistent from frame to frame and smooths it.
  settings->poseFilter = o.poseFilter;
  settings->smoothing = o.poseFilter;
  settings->smoothingMinCutoff = o.filterMinCutoff;
  settings->smoothingBeta = o.filterBeta;
  settings->fastDetection = o.fastDetection;
  session.StartMarker(*settings);
}

}  // namespace cvpos
