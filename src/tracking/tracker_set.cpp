#include "tracking/tracker_set.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "tracking/colors.h"
#include "tracking/tracker.h"

namespace cvpos {

namespace {

constexpr const char* kSelectorWindow = "ROI selector";
constexpr const char* kSelectionName = "region selection";

struct TrackerList {
  const char* widget;
  cv::Scalar color;
};
const std::array<TrackerList, 3> kTrackerLists = {{
    {"tracker_drop_1", Colors::Aqua},
    {"tracker_drop_2", Colors::Lime},
    {"tracker_drop_3", Colors::Yellow},
}};

// Overlay layout, frame pixels.
constexpr int kKindX = 30;
constexpr int kFirstKindY = 50;
constexpr int kKindStepY = 25;
constexpr int kSetpointY = 25;
constexpr double kTextScale = 0.6;
// Plain numbers handed to rectangle() as line types, as the overlay has always drawn them.
constexpr int kRefBoxLineType = 1;
constexpr int kRefCentreLineType = 3;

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
  cv::Mat frame;
  if (!app.cap || !app.cap->read(frame) || frame.empty()) return out;
  out.haveFrame = true;
  BusyScope busy(app, kSelectionName);
  if (app.selectRegion) {
    out.box = app.selectRegion(frame);
  } else {
    SelectorWindowScope window;
    out.box = cv::selectROI(kSelectorWindow, frame);
  }
  return out;
}

cv::Rect New_ROI(App& app) {
  return SelectRegion(app).box;
}

void Click_multi_start(App& app) {
  // A second start would add trackers and tick the running ones twice per period.
  if (!app.tList.empty()) {
    app.Print("Start Tracker: trackers are already running; press \"Stop All\" first");
    return;
  }
  app.arucoRunning = false;

  RegionSelection selection = SelectRegion(app);
  if (!selection.haveFrame) {
    app.Print("Start Tracker: no camera picture to select a region on; nothing started");
    return;
  }
  const cv::Rect box = selection.box;
  if (box.width <= 0 || box.height <= 0) {
    app.Print("Start Tracker: no region selected; nothing started");
    return;
  }

  std::vector<std::shared_ptr<Tracker>> built;
  for (size_t k = 0; k < kTrackerLists.size(); ++k) {
    const std::string kind = app.view.Text(kTrackerLists[k].widget);
    if (kind == "0") continue;
    if (!IsTrackerKind(kind)) {
      app.Print("Tracker " + std::to_string(k + 1) + ": \"" + kind +
                "\" is not a tracker kind (MEDIANFLOW, CSRT or MOSSE); no tracker made");
      continue;
    }
    try {
      built.push_back(std::make_shared<Tracker>(app, kind, box, app.cap, kTrackerLists[k].color));
    } catch (const TrackerStartError& e) {
      // All or nothing: the trackers already built by this press are dropped unstarted.
      app.Print(e.what());
      return;
    }
  }

  app.tList.insert(app.tList.end(), built.begin(), built.end());
  for (const std::shared_ptr<Tracker>& t : app.tList) t->Start();
}

void Stop_all_trackers(App& app) {
  for (const std::shared_ptr<Tracker>& t : app.tList) {
    if (t) t->Stop_tracker();
  }
  app.tList.clear();
  app.aList.clear();
  app.trackRunning = false;
  app.arucoRunning = false;
}

void DrawTrackerOverlays(App& app, cv::Mat& frame) {
  int j = kFirstKindY;
  for (const std::shared_ptr<Tracker>& t : app.tList) {
    if (!t || !t->tracker_running) continue;
    // A point without a value (no successful update yet) throws bad_optional_access, which
    // ends this tracker's drawing like any OpenCV failure would.
    try {
      cv::rectangle(frame, t->refP1.value(), t->refP2.value(), Colors::Red, 2, kRefBoxLineType);
      cv::rectangle(frame, t->p1.value(), t->p2.value(), t->color, 1);
      cv::rectangle(frame, t->cRefP1.value(), t->cRefP2.value(), Colors::Red, 2,
                    kRefCentreLineType);
      cv::putText(frame, t->tracker_type, cv::Point(kKindX, j), cv::FONT_HERSHEY_SIMPLEX,
                  kTextScale, t->color, 1);
      cv::putText(frame, "Setpoint", cv::Point(kKindX, kSetpointY), cv::FONT_HERSHEY_SIMPLEX,
                  kTextScale, Colors::Red, 1);
      j += kKindStepY;
    } catch (const std::exception&) {
      app.Print("Error update tracker");
      t->error = true;
    }
  }
}

}  // namespace cvpos
