#pragma once
// The measurement engine: the one place where measuring happens, on a thread of its own. It
// owns the running measurer (the tracker set or the marker estimator), takes the frame loop's
// newest frame when a measurement is due, skips the older ones (counted, never queued) and hands
// each measurement, and now and then the annotated picture, to a sink. Start and stop reach it
// as commands tagged with the session's generation; whatever it hands on carries that tag, so the
// session can drop what an older start made.
//
// Without Start() nothing runs by itself: Step() does one turn on the caller's thread (tests and
// benchmarks).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <opencv2/core.hpp>

#include "camera/frame.h"
#include "measurement/measurement.h"
#include "pose/pose.h"
#include "util/printer.h"

namespace cvpos {

// Measurements a second that mean "every camera frame" (--measure-rate camera).
constexpr double kEveryFrame = std::numeric_limits<double>::infinity();
// The modes' own measuring periods when no rate is set (tracking 10 a second, marker 25).
constexpr int kTrackingPeriodMs = 100;
constexpr int kMarkerPeriodMs = 40;

// The time between two measurements of `mode` at `rateHz` (0: the mode's own period; kEveryFrame:
// zero, every new frame).
std::chrono::microseconds MeasuringPeriod(Mode mode, double rateHz);

// What measures in a mode: the tracker set or the marker estimator behind one interface. Called
// on the engine's thread only.
class Measurer {
 public:
  virtual ~Measurer() = default;
  virtual Mode mode() const = 0;
  // The name a failure is printed with ("Tracking", "Aruco_run").
  virtual const char* name() const = 0;
  // Gets ready on the engine's thread before the first measurement (the trackers initialise on
  // the frame the box was drawn on); false, after telling why, when the mode cannot start.
  virtual bool Prepare() { return true; }
  // Measures `frame` into m's mode part (trackers or marker); nullptr means no picture (an
  // outage). When `picture` is given, leaves the frame with this mode's overlay in it (BGR).
  // Throws when the measuring step cannot be done; the mode then ends.
  virtual void Measure(const Frame* frame, Measurement& m, cv::Mat* picture) = 0;
  // The jump check saw tracker k jump (tracking only).
  virtual void Warn(size_t /*k*/) {}
  // The origin the values are given relative to from now on (marker only); none: the target's
  // own frame.
  virtual void SetOrigin(const std::optional<PoseOrigin>& /*origin*/) {}
};

// What the engine hands on, on its own thread.
struct EngineOutput {
  enum class Kind {
    // A new measurement of the running start.
    Measurement,
    // The picture of a recent measurement: the display picture made by Options::makePicture.
    Picture,
    // The running mode ended after a fault (told in one line), or could not start; the engine
    // is idle.
    Ended,
  };
  Kind kind = Kind::Measurement;
  // The session's generation of the start that made it.
  long generation = 0;
  Measurement measurement;
  cv::Mat picture;
};

class Engine {
 public:
  using Clock = std::chrono::steady_clock;

  // Where frames come from: the newest frame (nullptr before the first) and whether the camera
  // is in an outage. Both are called on the engine's thread and must not wait for the camera.
  struct Feed {
    std::function<FramePtr()> latest;
    std::function<bool()> outage;
  };
  using Sink = std::function<void(EngineOutput)>;

  struct Options {
    // Measurements a second: 0 for each mode's own rate, kEveryFrame for every camera frame.
    double rateHz = 0.0;
    // Least time between two pictures; pictures cost a copy and a conversion, the operator's eye
    // needs no more.
    std::chrono::milliseconds pictureGap{33};
    // At every-frame rate the engine is woken by FrameArrived(); it also looks this often, so it
    // works without (the least time between two looks at the newest frame).
    std::chrono::milliseconds framePoll{5};
    // Turns the annotated BGR frame into the picture the window shows; none: no pictures.
    std::function<void(const cv::Mat& bgr, cv::Mat& out)> makePicture;
    // Called after every measured frame with its number, and when measuring begins or ends (a
    // fast replay waits for them).
    std::function<void(long)> measuredFrame;
    std::function<void(bool)> measuring;
  };

  Engine(Feed feed, const Printer& printer, Sink sink, Options options);
  // Stops the thread; a step in progress finishes first.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the engine's thread.
  void Start();
  // Stops and joins the thread (a step in progress finishes; the camera is never waited for).
  void Stop();

  // Commands, from any thread; applied in order before the next step. A begin measures at once.
  void Begin(long generation, std::unique_ptr<Measurer> measurer);
  void Halt(long generation);
  // The jump check's verdict on tracker k of the start `generation`.
  void Warn(long generation, size_t k);
  // The origin of the start `generation` from its next measurement on (see Measurer).
  void SetOrigin(long generation, std::optional<PoseOrigin> origin);
  // The measuring rate from now on (measurements a second, see Options::rateHz).
  void SetRate(double rateHz);
  // A new frame is there (the frame loop's listener): wakes the engine at every-frame rate.
  void FrameArrived();

  // One turn on the caller's thread, unpaced: the commands, then the newest frame measured when it
  // is newer than the last one measured (or an outage began). True when a measurement was handed
  // on.
  bool Step();

  struct Stats {
    // Measurements handed on, frames skipped between them, steps that threw.
    long measured = 0;
    long skipped = 0;
    long faults = 0;
    // The duration of the last measuring step (without the picture), in milliseconds.
    double lastStepMs = 0.0;
  };
  Stats stats() const;

 private:
  struct Command {
    enum class Kind { Begin, Halt, Warn, Rate, Origin } kind = Kind::Halt;
    long generation = 0;
    std::unique_ptr<Measurer> measurer;
    size_t tracker = 0;
    double rateHz = 0.0;
    std::optional<PoseOrigin> origin;
  };

  void Run();
  void Post(Command c);
  // Applies the queued commands; true when a start began (it measures at once).
  bool ApplyCommands();
  // Drops the measurer and tells the session its start has ended.
  void End(long generation);
  // Measures the newest frame when there is something new to measure; `paced` keeps outage
  // measurements to the mode's own period.
  bool MeasureNewest(bool paced);
  Clock::duration Period() const;
  // At a set rate, once due: waits (at most a period) for the next frame to arrive.
  void WaitForAFreshFrame(Clock::duration period);
  // At every-frame rate: waits for the next frame when the newest one has waited for the engine.
  void WaitUnlessFresh();

  Feed feed_;
  const Printer& printer_;
  Sink sink_;
  Options options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Command> commands_;
  bool frameArrived_ = false;
  // FrameArrived() has been called: frames are told as they come.
  bool framesTold_ = false;
  bool stop_ = false;
  std::thread worker_;

  // Engine thread only (or the caller of Step).
  std::unique_ptr<Measurer> measurer_;
  long generation_ = 0;
  double rateHz_ = 0.0;
  long lastFrame_ = 0;
  bool lastWasOutage_ = false;
  std::chrono::steady_clock::time_point lastCaptured_{};
  std::chrono::system_clock::time_point lastCapturedWall_{};
  Clock::time_point nextDue_{};
  Clock::time_point lastOutage_{};
  Clock::time_point lastPicture_{};
  // When the last measuring step ended.
  Clock::time_point lastStepEnd_{};

  mutable std::mutex statsMutex_;
  Stats stats_;
};

}  // namespace cvpos
