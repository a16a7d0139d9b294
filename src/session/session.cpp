#include "session/session.h"

#include <QMetaObject>

#include "engine/display_picture.h"
#include "camera/frame_loop.h"
#include "engine/measurers.h"
#include "tracking/health.h"
#include "util/guard.h"

namespace cvpos {

Session::Session(const Printer& printer, Scheduler& sched, Options options)
    : printer_(printer), sched_(sched), options_(std::move(options)) {
  Engine::Feed feed;
  // A threaded engine reads the frame loop it was started on; a stepped one reads frames_ on the
  // caller's (GUI) thread, where tests may replace it.
  feed.latest = [this]() -> FramePtr { return frames_ ? frames_->Latest() : nullptr; };
  feed.outage = [this] { return !frames_ || frames_->inOutage(); };
  Engine::Sink sink;
  if (options_.threaded) {
    sink = [this](EngineOutput out) {
      // The engine stops before context_ goes, so no call is queued for a session that is gone.
      QMetaObject::invokeMethod(
          &context_, [this, out = std::move(out)]() mutable { Receive(std::move(out)); },
          Qt::QueuedConnection);
    };
  } else {
    sink = [this](EngineOutput out) { Receive(std::move(out)); };
  }
  Engine::Options eo;
  eo.rateHz = options_.measureRate;
  eo.measuredFrame = options_.measuredFrame;
  eo.measuring = options_.measuring;
  eo.makePicture = [](const cv::Mat& bgr, cv::Mat& out) { MakeDisplayPicture(bgr, out); };
  engine_ = std::make_unique<Engine>(std::move(feed), printer_, std::move(sink), std::move(eo));
  Publish();
}

Session::~Session() {
  StopEngine();
}

void Session::StartEngine() {
  if (options_.threaded) engine_->Start();
}

void Session::StopEngine() {
  engine_->Stop();
}

void Session::SetMode(Mode m) {
  mode_ = m;
  ++generation_;
  current_ = Measurement{};
  current_.mode = m;
}

void Session::AddMeasurementListener(std::function<void(const Measurement&)> listener) {
  listeners_.push_back(std::move(listener));
}

void Session::Publish() {
  Measurement m = current_;
  m.mode = mode_;
  // While idle nothing is measured; the measurement still tells whether pictures come. A running
  // mode tells what its last step met.
  if (mode_ == Mode::Idle || !IsMeasured(m)) {
    m.noPicture = !frames_ || !frames_->Latest() || frames_->inOutage();
  }
  published_ = std::move(m);
  for (const auto& listener : listeners_) {
    Guarded(printer_, "Measurement", [&] { listener(published_); });
  }
}

void Session::Receive(EngineOutput out) {
  Guarded(printer_, "Measurement", [&] {
    if (out.generation != generation_) {
      ++droppedStale_;
      return;
    }
    switch (out.kind) {
      case EngineOutput::Kind::Ended:
        SetMode(Mode::Idle);
        Publish();
        break;
      case EngineOutput::Kind::Measurement:
        current_ = std::move(out.measurement);
        current_.published = std::chrono::steady_clock::now();
        Publish();
        break;
      case EngineOutput::Kind::Picture:
        if (options_.picture) options_.picture(out.picture);
        break;
    }
  });
}

bool Session::StartTracking(const TrackingSettings& settings, cv::Rect box,
                            const FramePtr& drawnOn) {
  StopAll();
  if (!drawnOn || drawnOn->image.empty()) return false;
  // Until the engine's first step the lists' trackers show as starting, with no position to send.
  std::vector<TrackerReading> starting;
  for (const std::string& kind : settings.kinds) {
    if (!IsTrackerKind(kind)) continue;
    TrackerReading r;
    r.kind = kind;
    r.running = true;
    starting.push_back(r);
  }
  if (starting.empty()) {
    // Nothing to initialise: the set tells why at once, and nothing starts.
    TrackerSet none(options_.trackerFactory);
    none.Start(settings, box, *drawnOn, [this](const std::string& line) { printer_.Print(line); });
    Publish();
    return false;
  }
  SetMode(Mode::Tracking);
  current_.trackers = std::move(starting);
  jumpSample_.reset();
  // The trackers initialise on the engine's thread; one that cannot start ends the mode there.
  engine_->Begin(generation_, std::make_unique<TrackingMeasurer>(settings, box, drawnOn,
                                                                 options_.trackerFactory, printer_));
  // One sampling chain and one check chain serve every tracker of the run.
  if (!jumpChainsStarted_) {
    jumpChainsStarted_ = true;
    Error_timer();
    Error_detection();
  }
  Publish();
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
    printer_.Print("Aruco Start: " + OneLine(e.what()) + "; marker mode not started");
    Publish();
    return false;
  }
  MarkerReading first;
  first.id = settings.id_to_find;
  first.size = settings.marker_size;
  first.target = estimator->reading().target;
  first.targetMarkers = estimator->reading().targetMarkers;
  first.originSetAt = estimator->reading().originSetAt;
  SetMode(Mode::Marker);
  current_.marker = first;
  engine_->Begin(generation_, std::make_unique<MarkerMeasurer>(std::move(estimator), first));
  Publish();
  return true;
}

bool Session::SetOrigin(const std::string& setAt) {
  std::optional<PoseOrigin> here;
  const std::optional<MarkerReading>& k = current_.marker;
  if (mode_ == Mode::Marker && k && k->seen && k->inTargetFrame) {
    const std::array<double, 6>& p = *k->inTargetFrame;
    here = OriginAt(cv::Vec3d(p[0], p[1], p[2]), p[3], p[4], p[5], setAt);
  }
  if (!here) {
    printer_.Print("Set origin: no marker pose to take (the target must be in view in marker mode)");
    return false;
  }
  origin_ = here;
  // The engine's next measurement is the first relative to it.
  engine_->SetOrigin(generation_, origin_);
  if (current_.marker) current_.marker->originSetAt = origin_->setAt;
  Publish();
  return true;
}

void Session::ClearOrigin() {
  origin_.reset();
  engine_->SetOrigin(generation_, std::nullopt);
  if (current_.marker) current_.marker->originSetAt.reset();
  Publish();
}

void Session::StopAll() {
  SetMode(Mode::Idle);
  engine_->Halt(generation_);
  Publish();
}

void Session::Error_timer() {
  Guarded(printer_, "Error_timer", [this] {
    // Only a measurement of this start's own frames is a sample: the offsets before the first
    // step (or of an earlier start) would make the first real offsets look like a jump.
    if (mode_ != Mode::Tracking || !IsMeasured(current_) || current_.noPicture) return;
    if (std::optional<JumpSample> s = TakeJumpSample(current_.trackers)) jumpSample_ = s;
  });
  sched_.ScheduleOnce(kJumpSamplingMs, [this] { Error_timer(); });
}

void Session::Error_detection() {
  Guarded(printer_, "Error_detection", [this] {
    // Nothing to compare with until a sampling pass has met a measurement of this start.
    if (mode_ != Mode::Tracking || !jumpSample_ || !IsMeasured(current_)) return;
    // The engine's next measurement carries the warning.
    for (size_t k : JumpedTrackers(current_.trackers, *jumpSample_)) engine_->Warn(generation_, k);
  });
  sched_.ScheduleOnce(kJumpCheckMs, [this] { Error_detection(); });
}

}  // namespace cvpos
