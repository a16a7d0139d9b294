#pragma once
// The session: the one owner of the mode (Idle, Tracking, Marker) and of the measuring work that
// runs in it. It runs the measurement cycles on the frame loop's newest frame, every tracker of
// one cycle on the same frame, and publishes each cycle's result as `app.measurement`, which is
// all that output, lamps, status lines and logs read. Starting tracking, starting marker mode
// and stopping are its operations; nothing else changes the mode.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "app/app.h"
#include "camera/frame.h"
#include "marker/aruco.h"
#include "measurement/measurement.h"
#include "tracking/health.h"
#include "tracking/tracker_set.h"

namespace cvpos {

// Period of the tracking cycle (the trackers' `tms`) and of the marker cycle.
constexpr int kTrackingCycleMs = 100;
constexpr int kMarkerCycleMs = 40;
// Jump sampling and jump check: one chain each for the whole run, from the first tracking start.
constexpr int kJumpSamplingMs = 1000;
constexpr int kJumpCheckMs = 1500;

class Session {
 public:
  explicit Session(App& app);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Mode mode() const { return mode_; }

  // Starts the trackers the settings name on the box the operator drew on `drawnOn`, all on that
  // frame, and with them tracking mode; the first cycle runs at once. False (after printing why)
  // when no tracker started; the mode is then Idle.
  bool StartTracking(const TrackingSettings& settings, cv::Rect box, const FramePtr& drawnOn);
  // Starts marker mode with an estimator made from the settings; the first cycle runs at once.
  // False (after printing why) when the estimator cannot be made.
  bool StartMarker(const ArucoSettings& settings);
  // Stops whatever runs; the mode is Idle afterwards.
  void StopAll();

  // "Set origin": the marker pose of the latest cycle becomes the origin, stamped `setAt`
  // ("14:02:11"), for this and every later marker start. False (after printing why) without a
  // pose in the latest cycle.
  bool SetOrigin(const std::string& setAt);
  // "Clear origin": the values are in the target's frame again.
  void ClearOrigin();
  // The origin in force (kept in the settings file); RestoreOrigin sets it at start-up.
  const std::optional<PoseOrigin>& origin() const { return origin_; }
  void RestoreOrigin(std::optional<PoseOrigin> origin) { origin_ = std::move(origin); }

  // One tracking cycle: every running tracker on the newest frame. Re-arms while tracking.
  void Run();
  // One marker cycle: the estimator on the newest frame, the annotated frame shown.
  void Aruco_run();

  // The frame the last tracking cycle measured, with the trackers' overlays drawn on a copy;
  // nullptr outside tracking mode or before the first cycle.
  cv::Mat TrackingDisplay();
  // Frame numbers the trackers of the last cycle updated on (for checks and logs).
  std::vector<long> LastCycleFrames() const;

  // The jump sampling and jump check passes (periodic, started by the first tracking start).
  void Error_timer();
  void Error_detection();

  // Publishes the measurement again (the camera's state changed while nothing was measured).
  void Refresh() { Publish(); }

  // Called after every published measurement (readout, plot, log, recorder).
  void AddMeasurementListener(std::function<void(const Measurement&)> listener);

 private:
  void SetMode(Mode m);
  void Publish();
  void ArmTracking();
  void ArmMarker();

  App& app_;
  Mode mode_ = Mode::Idle;
  // Each start begins a new generation; a cycle of an older generation ends its chain.
  long generation_ = 0;
  // The start a cycle timer is armed for (-1: none armed).
  long trackingArmedFor_ = -1;
  long markerArmedFor_ = -1;

  TrackerSet trackers_;
  FramePtr lastTracked_;
  FramePtr lastMarkerFrame_;
  std::unique_ptr<Aruco> estimator_;
  std::optional<MarkerReading> marker_;
  std::optional<PoseOrigin> origin_;

  // The jump sample: the last tracker's offsets at the latest sampling pass.
  std::optional<JumpSample> jumpSample_;
  bool jumpChainsStarted_ = false;

  std::vector<std::function<void(const Measurement&)>> listeners_;
};

}  // namespace cvpos
