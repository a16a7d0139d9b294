#include "session/session.h"

#include <cmath>

#include "app/display.h"
#include "util/guard.h"
#include "camera/frame_loop.h"
#include "tracking/health.h"

namespace cvpos {

Session::Session(App& app) : app_(app) {
  Publish();
}

void Session::SetMode(Mode m) {
  mode_ = m;
  ++generation_;
}

void Session::AddMeasurementListener(std::function<void(const Measurement&)> listener) {
  listeners_.push_back(std::move(listener));
}

void Session::Publish() {
  Measurement m;
  m.mode = mode_;
  if (mode_ == Mode::Tracking) {
    m.trackers = trackers_.Readings();
    if (lastTracked_) {
      m.frame = lastTracked_->number;
      m.captured = lastTracked_->captured;
      m.capturedWall = lastTracked_->capturedWall;
    }
  } else if (mode_ == Mode::Marker) {
    m.marker = marker_;
    if (lastMarkerFrame_) {
      m.frame = lastMarkerFrame_->number;
      m.captured = lastMarkerFrame_->captured;
      m.capturedWall = lastMarkerFrame_->capturedWall;
    }
  }
  m.noPicture = !app_.frames || !app_.frames->Latest() || app_.frames->inOutage();
  app_.measurement = std::move(m);
  for (const auto& listener : listeners_) {
    Guarded(app_, "Measurement", [&] { listener(app_.measurement); });
  }
}

bool Session::StartTracking(const TrackingSettings& settings, cv::Rect box,
                            const FramePtr& drawnOn) {
  StopAll();
  if (!drawnOn || drawnOn->image.empty()) return false;
  auto print = [this](const std::string& line) { app_.Print(line); };
  if (!trackers_.Start(settings, box, *drawnOn, print)) {
    Publish();
    return false;
  }
  SetMode(Mode::Tracking);
  lastTracked_ = drawnOn;
  // One sampling chain and one check chain serve every tracker of the run.
  if (!jumpChainsStarted_) {
    jumpChainsStarted_ = true;
    Error_timer();
    Error_detection();
  }
  Run();
  return true;
}

bool Session::StartMarker(const ArucoSettings& settings) {
  StopAll();
  std::unique_ptr<Aruco> estimator;
  try {
    ArucoSettings withOrigin = settings;
    if (!withOrigin.origin) withOrigin.origin = origin_;
    estimator = std::make_unique<Aruco>(withOrigin);
  } catch (const std::exception& e) {
    app_.Print("Aruco Start: " + OneLine(e.what()) + "; marker mode not started");
    Publish();
    return false;
  }
  estimator_ = std::move(estimator);
  MarkerReading first;
  first.id = settings.id_to_find;
  first.size = settings.marker_size;
  first.target = estimator_->reading().target;
  first.targetMarkers = estimator_->reading().targetMarkers;
  first.originSetAt = estimator_->reading().originSetAt;
  marker_ = first;
  SetMode(Mode::Marker);
  Aruco_run();
  return true;
}

bool Session::SetOrigin(const std::string& setAt) {
  std::optional<PoseOrigin> here;
  if (mode_ == Mode::Marker && estimator_ && marker_ && marker_->seen) {
    here = estimator_->OriginHere(setAt);
  }
  if (!here) {
    app_.Print("Set origin: no marker pose to take (the target must be in view in marker mode)");
    return false;
  }
  origin_ = here;
  estimator_->SetOrigin(origin_);
  if (marker_) marker_->originSetAt = origin_->setAt;
  Publish();
  return true;
}

void Session::ClearOrigin() {
  origin_.reset();
  if (estimator_) estimator_->SetOrigin(std::nullopt);
  if (marker_) marker_->originSetAt.reset();
  Publish();
}

void Session::StopAll() {
  trackers_.Stop();
  trackers_ = TrackerSet();
  estimator_.reset();
  marker_.reset();
  lastTracked_.reset();
  lastMarkerFrame_.reset();
  SetMode(Mode::Idle);
  Publish();
}

// One armed cycle per start: a timer armed for an earlier start ends its chain when it fires.
void Session::ArmTracking() {
  if (trackingArmedFor_ == generation_) return;
  const long gen = trackingArmedFor_ = generation_;
  app_.sched.ScheduleOnce(app_.tms, [this, gen] {
    if (trackingArmedFor_ == gen) trackingArmedFor_ = -1;
    if (gen == generation_) Run();
  });
}

void Session::ArmMarker() {
  if (markerArmedFor_ == generation_) return;
  const long gen = markerArmedFor_ = generation_;
  app_.sched.ScheduleOnce(kMarkerCycleMs, [this, gen] {
    if (markerArmedFor_ == gen) markerArmedFor_ = -1;
    if (gen == generation_) Aruco_run();
  });
}

void Session::Run() {
  if (mode_ != Mode::Tracking) return;
  Guarded(app_, "Tracking", [this] {
    FramePtr frame = app_.frames ? app_.frames->Latest() : nullptr;
    const bool outage = !frame || (app_.frames && app_.frames->inOutage());
    if (outage) {
      // No picture counts as a failed update for every tracker; OpenCV never sees it.
      trackers_.Update(Frame{});
    } else if (!lastTracked_ || frame->number != lastTracked_->number) {
      trackers_.Update(*frame);
      lastTracked_ = frame;
    }
  });
  Publish();
  ArmTracking();
}

void Session::Aruco_run() {
  if (mode_ != Mode::Marker || !estimator_) return;
  Guarded(app_, "Aruco_run", [this] {
    FramePtr frame = app_.frames ? app_.frames->Latest() : nullptr;
    const bool outage = !frame || (app_.frames && app_.frames->inOutage());
    if (outage) {
      // A lost frame counts as a frame without the marker; the frame loop tells the operator.
      if (marker_) marker_->seen = false;
      return;
    }
    if (lastMarkerFrame_ && frame->number == lastMarkerFrame_->number) return;
    lastMarkerFrame_ = frame;
    cv::Mat annotated = frame->image.clone();
    try {
      marker_ = estimator_->Track(frame->image, &annotated, frame->captured);
    } catch (...) {
      if (marker_) marker_->seen = false;
      throw;
    }
    ShowPicture(app_, annotated);
  });
  Publish();
  ArmMarker();
}

cv::Mat Session::TrackingDisplay() {
  if (mode_ != Mode::Tracking || !lastTracked_) return cv::Mat();
  cv::Mat picture = lastTracked_->image.clone();
  auto print = [this](const std::string& line) { app_.Print(line); };
  // A failing overlay must not cost the operator the picture.
  Guarded(app_, "Overlay", [&] { trackers_.DrawOverlays(picture, print); });
  return picture;
}

std::vector<long> Session::LastCycleFrames() const {
  return trackers_.LastFrameNumbers();
}

void Session::Error_timer() {
  Guarded(app_, "Error_timer", [this] {
    // The sample ends up holding the last tracker's offsets; without trackers it stays.
    if (mode_ != Mode::Tracking) return;
    if (std::optional<JumpSample> s = TakeJumpSample(trackers_.Readings())) jumpSample_ = s;
  });
  app_.sched.ScheduleOnce(kJumpSamplingMs, [this] { Error_timer(); });
}

void Session::Error_detection() {
  Guarded(app_, "Error_detection", [this] {
    // Nothing to compare with until a sampling pass has met a tracker.
    if (mode_ != Mode::Tracking || !jumpSample_) return;
    for (size_t k : JumpedTrackers(trackers_.Readings(), *jumpSample_)) trackers_.SetWarning(k);
  });
  app_.sched.ScheduleOnce(kJumpCheckMs, [this] { Error_detection(); });
}

}  // namespace cvpos
