#include "engine/measurers.h"

#include <string>

namespace cvpos {

TrackingMeasurer::TrackingMeasurer(TrackingSettings settings, cv::Rect box, FramePtr drawnOn,
                                   TrackerFactory make, const Printer& printer)
    : settings_(std::move(settings)),
      box_(box),
      drawnOn_(std::move(drawnOn)),
      trackers_(std::move(make)),
      printer_(printer) {}

bool TrackingMeasurer::Prepare() {
  const bool started = drawnOn_ && trackers_.Start(settings_, box_, *drawnOn_, [this](const std::string& l) {
    printer_.Print(l);
  });
  drawnOn_.reset();
  return started;
}

void TrackingMeasurer::Measure(const Frame* frame, Measurement& m, cv::Mat* picture) {
  // No picture counts as a failed update for every tracker; OpenCV never sees it.
  trackers_.Update(frame ? *frame : Frame{});
  m.trackers = trackers_.Readings();
  if (picture && frame) {
    *picture = frame->image.clone();
    // A failing overlay shows as the tracker's error in the next measurement.
    trackers_.DrawOverlays(*picture, [this](const std::string& line) { printer_.Print(line); });
  }
}

MarkerMeasurer::MarkerMeasurer(std::unique_ptr<Aruco> estimator, MarkerReading first)
    : estimator_(std::move(estimator)), reading_(std::move(first)) {}

void MarkerMeasurer::Measure(const Frame* frame, Measurement& m, cv::Mat* picture) {
  if (!frame) {
    // A lost frame counts as a frame without the marker; the frame loop tells the operator.
    reading_.seen = false;
    m.marker = reading_;
    return;
  }
  try {
    reading_ = estimator_->Track(frame->image, picture, frame->captured);
  } catch (...) {
    reading_.seen = false;
    m.marker = reading_;
    throw;
  }
  m.marker = reading_;
}

}  // namespace cvpos
