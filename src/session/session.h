#pragma once
// The session: the one owner of the mode (Idle, Tracking, Marker). Starting tracking, starting
// marker mode and stopping are its operations; nothing else changes the mode. The measuring
// itself runs on the engine's thread: the session hands it each start and stop as a command
// tagged with a generation, receives its measurements on the GUI thread and publishes them as
// `latest()`, which is all that output, lamps, status lines and logs read. A measurement
// of an older generation (a start that has been stopped since) is dropped, never published.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <opencv2/core.hpp>

#include "camera/frame.h"
#include "camera/frame_loop.h"
#include "engine/engine.h"
#include "marker/aruco.h"
#include "measurement/measurement.h"
#include "tracking/health.h"
#include "tracking/tracker_set.h"
#include "util/printer.h"
#include "util/scheduler.h"

namespace cvpos {

// Jump sampling and jump check: one chain each for the whole run, from the first tracking start.
constexpr int kJumpSamplingMs = 1000;
constexpr int kJumpCheckMs = 1500;
// Kept for the callers that know the modes' periods by these names.
constexpr int kTrackingCycleMs = kTrackingPeriodMs;
constexpr int kMarkerCycleMs = kMarkerPeriodMs;

class Session {
 public:
  struct Options {
    // Measurements a second (0: each mode's own rate; kEveryFrame: every camera frame).
    double measureRate = 0.0;
    // The engine on its own thread, its results brought to the GUI thread by queued calls (the
    // program). Without it the engine runs only when engine().Step() is called, and its results
    // are published at once (tests).
    bool threaded = true;
    // Makes the trackers of a start (tests script them).
    TrackerFactory trackerFactory = CreateLegacyTracker;
    // Told on the engine's thread of every measured frame and of measuring beginning or ending
    // (a fast replay is paced by them).
    std::function<void(long)> measuredFrame;
    std::function<void(bool)> measuring;
    // Told on the GUI thread of each picture the engine made of a frame it measured (the
    // display picture, with the overlays).
    std::function<void(const cv::Mat&)> picture;
  };

  // Lines go to `printer`; the jump chains run on `sched`.
  Session(const Printer& printer, Scheduler& sched, Options options);
  Session(const Printer& printer, Scheduler& sched) : Session(printer, sched, Options{}) {}
  // Stops the engine's thread before anything it posts to goes.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The frame loop measured from: set before the engine's thread starts; a stepped session reads
  // it on the caller's thread, where tests may replace it.
  void UseFrames(std::shared_ptr<FrameLoop> frames) { frames_ = std::move(frames); }
  const std::shared_ptr<FrameLoop>& frames() const { return frames_; }
  // Starts the engine's thread on the frame loop (threaded sessions; the frame loop must exist).
  void StartEngine();
  // Stops the engine's thread; nothing is measured afterwards.
  void StopEngine();

  Mode mode() const { return mode_; }
  // The measurement published last: the whole truth of one moment.
  const Measurement& latest() const { return published_; }

  // Starts tracking mode with the trackers the settings name on the box the operator drew on
  // `drawnOn`: the engine initialises them all on that frame and measures the newest frame at
  // once. False (after printing why) when no list names a tracker; a tracker that cannot start
  // is told by the engine, which then ends the mode (Idle again).
  bool StartTracking(const TrackingSettings& settings, cv::Rect box, const FramePtr& drawnOn);
  // Starts marker mode with an estimator made from the settings; the engine measures at once.
  // False (after printing why) when the estimator cannot be made.
  bool StartMarker(const ArucoSettings& settings);
  // Stops whatever runs; the mode is Idle afterwards, and nothing measured before is published.
  void StopAll();

  // "Set origin": the marker pose of the latest measurement becomes the origin, stamped `setAt`
  // ("14:02:11"), for this and every later marker start. False (after printing why) without a
  // pose in the latest measurement.
  bool SetOrigin(const std::string& setAt);
  // "Clear origin": the values are in the target's frame again.
  void ClearOrigin();
  // The origin in force (kept in the settings file); RestoreOrigin sets it at start-up.
  const std::optional<PoseOrigin>& origin() const { return origin_; }
  void RestoreOrigin(std::optional<PoseOrigin> origin) { origin_ = std::move(origin); }

  // The jump sampling and jump check passes (periodic, started by the first tracking start).
  void Error_timer();
  void Error_detection();

  // Publishes the measurement again (the camera's state changed while nothing was measured).
  void Refresh() { Publish(); }

  // Called on the GUI thread after every published measurement (readout, plot, log, outputs), in
  // the order they were added. A consumer that must not wait for the GUI thread passes the
  // measurement on to its own thread from here.
  void AddMeasurementListener(std::function<void(const Measurement&)> listener);

  // The engine (tests step it; the frame loop's listener wakes it).
  Engine& engine() { return *engine_; }
  // Results of stopped starts that arrived after their stop and were dropped.
  long droppedStale() const { return droppedStale_; }

 private:
  void SetMode(Mode m);
  void Publish();
  void Receive(EngineOutput out);

  const Printer& printer_;
  Scheduler& sched_;
  Options options_;
  std::shared_ptr<FrameLoop> frames_;
  Measurement published_;
  Mode mode_ = Mode::Idle;
  // Each start and stop begins a new generation; results of another are dropped.
  long generation_ = 0;
  // The latest measurement of the running start (its first is made by the start itself).
  Measurement current_;

  std::optional<PoseOrigin> origin_;

  // The jump sample: the last tracker's offsets at the latest sampling pass of this start.
  std::optional<JumpSample> jumpSample_;
  bool jumpChainsStarted_ = false;

  long droppedStale_ = 0;
  std::vector<std::function<void(const Measurement&)>> listeners_;
  // Queued calls from the engine's thread land here; they are dropped with it.
  QObject context_;
  // Last: stopped and destroyed first.
  std::unique_ptr<Engine> engine_;
};

}  // namespace cvpos
