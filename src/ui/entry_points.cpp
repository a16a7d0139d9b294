#include "ui/entry_points.h"

#include <array>
#include <string>

#include <opencv2/highgui.hpp>

#include "camera/frame_loop.h"
#include "session/session.h"
#include "ui/marker_entries.h"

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

RegionSelection ModeButtons::SelectRegion() {
  RegionSelection out;
  const std::shared_ptr<FrameLoop>& frames = session_.frames();
  FramePtr frame = frames ? frames->Latest() : nullptr;
  if (!frame || frame->image.empty() || frames->inOutage()) return out;
  out.frame = frame;
  BusyScope busy(busy_, kSelectionName);
  if (hint) hint(kSelectionHint);
  if (selectRegion) {
    out.box = selectRegion(frame->image);
  } else {
    SelectorWindowScope window;
    // selectROI draws on the picture it is given: the frame itself stays as it was.
    out.box = cv::selectROI(kSelectorWindow, frame->image.clone());
  }
  return out;
}

void ModeButtons::Click_multi_start() {
  // A second start would add trackers to the running ones.
  if (session_.mode() == Mode::Tracking) {
    printer_.Print("Start Tracker: trackers are already running; press \"Stop All\" first");
    return;
  }
  // Marker mode ends here, whatever the selection gives.
  if (session_.mode() == Mode::Marker) session_.StopAll();

  TrackingSettings settings;
  for (size_t k = 0; k < kTrackerLists.size(); ++k) settings.kinds[k] = view_.Text(kTrackerLists[k]);
  settings.deltaMethod = view_.Text("delta_drop");

  RegionSelection selection = SelectRegion();
  if (!selection.frame) {
    printer_.Print("Start Tracker: no camera picture to select a region on; nothing started");
    return;
  }
  const cv::Rect box = selection.box;
  if (box.width <= 0 || box.height <= 0) {
    printer_.Print("Start Tracker: no region selected; nothing started");
    return;
  }
  session_.StartTracking(settings, box, selection.frame);
}

void ModeButtons::Stop_all_trackers() {
  session_.StopAll();
}

void ModeButtons::Aruco_Click() {
  session_.StopAll();
  std::optional<ArucoSettings> settings =
      ReadArucoSettings(view_, [this](const std::string& line) { printer_.Print(line); });
  if (!settings) return;  // told why; marker mode stays off
  ApplyMarkerOptions(markerOptions, *settings);
  session_.StartMarker(*settings);
}

}  // namespace cvpos
