#pragma once
// The frame loop: the one reader of the camera. A worker thread reads every picture the source
// delivers, once, normalises it to 8-bit BGR, numbers it (a recording keeps its own numbers)
// and keeps the newest; every consumer (display, trackers, marker estimator, calibration
// preview) takes that newest frame and never waits for the camera. Opening, reading and reopening never happen on the caller's thread.
//
// Outages are told once when they start and once when pictures return: a failed read, or no
// picture for `stallAfter` while the source blocks. A lost device or stream is reopened at
// most every `reopenInterval`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camera/frame.h"
#include "camera/frame_source.h"

namespace cvpos {

class FrameLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Makes the source; called on the worker thread, so a slow open holds nobody.
  using Opener = std::function<std::unique_ptr<FrameSource>()>;
  // One line for the operator; called from the worker thread and from Watch().
  using Print = std::function<void(const std::string&)>;

  struct Options {
    // No picture for this long counts as an outage even while a read still blocks.
    std::chrono::milliseconds stallAfter{2000};
    // Least time between two attempts to reopen a lost source.
    std::chrono::milliseconds reopenInterval{5000};
    // Rest after a failed read before the next attempt, so a dead source does not spin.
    std::chrono::milliseconds failRest{50};
    // The clock behind every interval above (tests pass their own).
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  FrameLoop(Opener opener, std::string description, Print print, Options options);
  FrameLoop(Opener opener, std::string description, Print print);
  // Stops the worker and waits for a read in progress (the program itself never destroys its
  // loop: it ends with the process).
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // Starts the worker thread. Without it, Step() drives the loop (tests).
  void Start();

  // One turn of the worker: open the source if needed, read one picture, publish it or count
  // the failure, reopen after an outage when due. True when a new frame was published.
  bool Step();

  // The newest frame; nullptr before the first one.
  FramePtr Latest() const;
  // Tells a stall (no picture for stallAfter) once; the owner calls it now and then from any
  // thread (the frame pump does, every 100 ms).
  void Watch();

  // A picture arrived at least once and the source is open now.
  bool isOpened() const;
  bool inOutage() const;
  std::string describe() const;
  // Pictures a second of the last few seconds; 0 before there are two frames.
  double measuredRate() const;
  // Size of the newest frame; empty before the first.
  cv::Size frameSize() const;

  // Called on the worker thread with every new frame (the recorder listens here).
  void SetFrameListener(std::function<void(const FramePtr&)> listener);

  // Replaces the source: the worker opens the new one; the old stays until the new one has
  // delivered a picture. `done` is called (worker thread) with true once it has, or with false
  // and the reason when it cannot be opened or gives no picture within `stallAfter`.
  void Switch(Opener opener, std::string description,
              std::function<void(bool, const std::string&)> done);

  // Turns any picture into 8-bit BGR; false for a layout no camera delivers.
  static bool Normalise(const cv::Mat& raw, cv::Mat& bgr);

 private:
  void Run();
  void TellOutage(bool everRead);
  bool Publish(const cv::Mat& bgr);

  Options options_;
  Print print_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Opener opener_;
  std::string description_;
  std::unique_ptr<FrameSource> source_;
  // A replacement waiting to be opened by the worker, and who to tell.
  Opener pendingOpener_;
  std::string pendingDescription_;
  std::function<void(bool, const std::string&)> pendingDone_;
  std::function<void(const FramePtr&)> listener_;
  FramePtr latest_;
  long nextNumber_ = 1;
  bool outage_ = false;
  bool everRead_ = false;
  bool opened_ = false;
  bool triedOpen_ = false;
  Clock::time_point lastPicture_{};
  Clock::time_point lastReopen_{};
  Clock::time_point started_{};
  Clock::time_point nextDue_{};
  // Capture times of the recent frames, for measuredRate().
  Clock::time_point rateFrom_{};
  long rateFrames_ = 0;
  double rate_ = 0.0;

  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace cvpos
