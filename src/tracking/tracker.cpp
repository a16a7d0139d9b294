#include "tracking/tracker.h"

#include "app/guard.h"
#include "app/numbers.h"
#include "tracking/health.h"

namespace cvpos {

namespace {

std::string BoxText(const cv::Rect2d& b) {
  return "(" + FormatWhole(b.x) + ", " + FormatWhole(b.y) + ", " + FormatWhole(b.width) + ", " +
         FormatWhole(b.height) + ")";
}

}  // namespace

bool IsTrackerKind(const std::string& kind) {
  return kind == "MEDIANFLOW" || kind == "MOSSE" || kind == "CSRT";
}

cv::Ptr<cv::legacy::Tracker> CreateLegacyTracker(const std::string& kind) {
  if (kind == "MEDIANFLOW") return cv::legacy::TrackerMedianFlow::create();
  if (kind == "MOSSE") return cv::legacy::TrackerMOSSE::create();
  if (kind == "CSRT") return cv::legacy::TrackerCSRT::create();
  return nullptr;
}

Tracker::Tracker(App& a, std::string type, cv::Rect box, std::shared_ptr<Capture> video_capture,
                 cv::Scalar c)
    : Tracker(a, std::move(type), box, std::move(video_capture), c, CreateLegacyTracker) {}

Tracker::Tracker(App& a, std::string type, cv::Rect box, std::shared_ptr<Capture> video_capture,
                 cv::Scalar c, const TrackerFactory& make)
    : app(a), bbox(box), tracker_type(std::move(type)), cap(std::move(video_capture)), color(c) {
  tracker = make ? make(tracker_type) : nullptr;
  if (!tracker) {
    throw TrackerStartError("\"" + tracker_type +
                            "\" is not a tracker kind (MEDIANFLOW, CSRT or MOSSE)");
  }
  if (!cap || !cap->isOpened()) throw TrackerStartError("Could not open video");
  if (!cap->read(frame) || frame.empty()) throw TrackerStartError("Cannot read video file");

  // OpenCV refuses some boxes by returning false and others (too thin for CSRT or MOSSE) by
  // throwing; either way this tracker has nothing to follow.
  std::string why;
  try {
    ok = tracker->init(frame, bbox);
  } catch (const cv::Exception& e) {
    ok = false;
    why = ": " + OneLine(e.what());
  }
  if (!ok) {
    throw TrackerStartError("Cannot start tracker " + tracker_type + " on the region " +
                            BoxText(bbox) + why);
  }

  delta_method = app.view.Text("delta_drop");
  if (delta_method == kMarkedObject) {
    Create_offsett_from_ref_bbox();
  } else if (delta_method == kSenterScreen) {
    Create_offsett_from_center_screen();
  } else {
    app.Print("Delta method \"" + delta_method + "\" is not known: tracker " + tracker_type +
              " keeps its offsets at 0");
  }

  // One sampling chain and one check chain serve every tracker of the run.
  if (!app.jumpChainsStarted) {
    app.jumpChainsStarted = true;
    Error_timer(app);
    Error_detection(app);
  }
}

Tracker::Tracker(App& a, Detached, std::string type, cv::Scalar c)
    : app(a), tracker_type(std::move(type)), color(c) {}

void Tracker::Start() {
  tracker_running = true;
  // A tick still pending carries the chain on by itself.
  if (!tickArmed_) Run();
  app.trackRunning = true;
}

void Tracker::Stop_tracker() {
  tracker_running = false;
}

void Tracker::Run() {
  tickArmed_ = false;
  if (!tracker_running) return;
  const std::string where = "Tracker " + tracker_type;
  if (!Guarded(app, where.c_str(), [this] { Tick(); })) {
    ok = false;
    error = true;
  }
  std::shared_ptr<Tracker> self = shared_from_this();
  tickArmed_ = true;
  app.sched.ScheduleOnce(app.tms, [self] { self->Run(); });
}

void Tracker::Tick() {
  app.trackRunning = true;
  error = false;

  // A tick without a picture counts as a failed update; OpenCV never sees an empty frame.
  cv::Mat next;
  if (!tracker || !cap || !cap->read(next) || next.empty()) {
    ok = false;
    error = true;
    return;
  }
  frame = next;

  try {
    ok = tracker->update(frame, bbox);
  } catch (const cv::Exception& e) {
    ok = false;
    // Shown once per run of failures, not ten times a second.
    if (!updateFaultShown_) {
      app.Print("Tracker " + tracker_type + ": update failed: " + OneLine(e.what()));
      updateFaultShown_ = true;
    }
  }
  if (!ok) {
    error = true;
    return;
  }
  updateFaultShown_ = false;

  const double x = bbox.x, y = bbox.y, w = bbox.width, h = bbox.height;
  p1 = cv::Point(TruncateToInt(x), TruncateToInt(y));
  p2 = cv::Point(TruncateToInt(x + w), TruncateToInt(y + h));
  centerXbbox = TruncateToInt(x + w / 2);
  centerYbbox = TruncateToInt(y + h / 2);

  // The method of the construction, whatever the list says now: only its reference exists.
  if (delta_method == kMarkedObject) {
    Sett_offsett_from_ref_bbox();
  } else if (delta_method == kSenterScreen) {
    Sett_offsett_from_center_screen();
  }
}

void Tracker::Create_offsett_from_ref_bbox() {
  const double rx = bbox.x, ry = bbox.y, rw = bbox.width, rh = bbox.height;
  refBox = bbox;
  refP1 = cv::Point(TruncateToInt(rx), TruncateToInt(ry));
  refP2 = cv::Point(TruncateToInt(rx + rw), TruncateToInt(ry + rh));
  centerXrefBox = TruncateToInt(rx + rw / 2);
  centerYrefBox = TruncateToInt(ry + rh / 2);
}

void Tracker::Sett_offsett_from_ref_bbox() {
  const cv::Point centre(centerXrefBox.value(), centerYrefBox.value());
  cRefP1 = centre;
  cRefP2 = centre;
  dx = static_cast<double>(centre.x - centerXbbox.value());
  dy = static_cast<double>(centerYbbox.value() - centre.y);
  dz = refBox.height - bbox.height;
}

void Tracker::Create_offsett_from_center_screen() {
  refBox = bbox;
  centerFrameY = TruncateToInt(frame.rows / 2.0);
  centerFrameX = TruncateToInt(frame.cols / 2.0);
}

void Tracker::Sett_offsett_from_center_screen() {
  const double rw = refBox.width, rh = refBox.height;
  const int cx = centerFrameX.value(), cy = centerFrameY.value();
  refP1 = cv::Point(TruncateToInt(cx - rw / 2), TruncateToInt(cy - rh / 2));
  refP2 = cv::Point(TruncateToInt(cx + rw / 2), TruncateToInt(cy + rh / 2));
  cRefP1 = cv::Point(cx, cy);
  cRefP2 = cv::Point(cx, cy);
  dx = static_cast<double>(centerXbbox.value() - cx);
  dy = static_cast<double>(cy - centerYbbox.value());
  dz = rh - bbox.height;
}

}  // namespace cvpos
