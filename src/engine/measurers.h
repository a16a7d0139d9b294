#pragma once
// The two measurers the engine runs: the trackers of one "Start Tracker" and the marker
// estimator of one "Aruco Start". Each is made on the GUI thread at the press (so a start that
// cannot be made is told there and then) and handed to the engine, which alone uses it after.

#include <memory>

#include "engine/engine.h"
#include "marker/aruco.h"
#include "tracking/tracker_set.h"
#include "util/printer.h"

namespace cvpos {

class TrackingMeasurer : public Measurer {
 public:
  // The trackers the settings name, to start on `box` of `drawnOn`, the frame the operator drew
  // it on; they are made and initialised by Prepare, on the engine's thread (three CSRT on a large
  // box take long enough to be felt in the window).
  TrackingMeasurer(TrackingSettings settings, cv::Rect box, FramePtr drawnOn,
                   TrackerFactory make, const Printer& printer);
  Mode mode() const override { return Mode::Tracking; }
  const char* name() const override { return "Tracking"; }
  bool Prepare() override;
  void Measure(const Frame* frame, Measurement& m, cv::Mat* picture) override;
  void Warn(size_t k) override { trackers_.SetWarning(k); }

 private:
  TrackingSettings settings_;
  cv::Rect box_;
  FramePtr drawnOn_;
  TrackerSet trackers_;
  const Printer& printer_;
};

class MarkerMeasurer : public Measurer {
 public:
  MarkerMeasurer(std::unique_ptr<Aruco> estimator, MarkerReading first);
  Mode mode() const override { return Mode::Marker; }
  const char* name() const override { return "Aruco_run"; }
  void Measure(const Frame* frame, Measurement& m, cv::Mat* picture) override;
  void SetOrigin(const std::optional<PoseOrigin>& origin) override { estimator_->SetOrigin(origin); }

 private:
  std::unique_ptr<Aruco> estimator_;
  MarkerReading reading_;
};

}  // namespace cvpos
