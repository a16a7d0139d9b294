#pragma once
// The frame loop: the one reader of the camera. A worker thread grabs every picture the source
// delivers, once, numbers it (a recording keeps its own numbers) and stamps its capture time;
// a picture is decoded and normalised to 8-bit BGR only when a consumer takes it. Every
// consumer (display, trackers, marker estimator, calibration preview) takes the newest frame
// and never waits for the camera. Opening, reading and reopening never happen on the caller's
// thread.
//
// Decoding follows the takes: the worker learns the consumers' rhythm and decodes a grabbed
// picture when a take is due before the next grab (so the take gets the newest picture),
// and none while nobody takes frames (for longer than `takeHold`). A take never decodes on the
// consumer's thread (it may be the GUI's): one the worker did not foresee gets the newest
// frame made, and the worker makes the waiting picture at once. A frame listener (the
// recorder) gets every picture decoded.
//
// Outages are told once when they start and once when pictures return: a failed read, or no
// picture for `stallAfter` while the source blocks. A lost device or stream, or one that could
// not be opened at all, is reopened at most every `reopenInterval`.
//
// Stop() (and the destructor) ends the worker; a read or an open that blocks longer than
// `stopWait` is abandoned to finish on its own, and after Stop() no callback runs again.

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
    // Pictures are decoded while a frame was taken this recently (or two take intervals).
    std::chrono::milliseconds takeHold{500};
    // How long Stop() waits for a read or an open in progress before it abandons it.
    std::chrono::milliseconds stopWait{500};
    // The clock behind every interval above (tests pass their own).
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  FrameLoop(Opener opener, std::string description, Print print, Options options);
  FrameLoop(Opener opener, std::string description, Print print);
  // Stop() with the options' stopWait.
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // Starts the worker thread. Without it, Step() drives the loop (tests).
  void Start();
  // Ends the worker: waits at most `wait` for a read or an open in progress, then leaves it
  // to end by itself (its source is released when it does). From here on the loop calls
  // nothing it was given (print, listener, switch report) and delivers no new frame. True when
  // the worker ended within the wait.
  bool Stop(std::chrono::milliseconds wait);

  // One turn of the worker: open the source if needed, read one picture, publish it or count
  // the failure, reopen after an outage when due. True when a new frame was published.
  bool Step();

  // Takes the newest frame made; nullptr before the first one. Never waits for the camera and
  // never decodes on the caller's thread while the worker runs (without it, the caller does).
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
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread worker_;
};

}  // namespace cvpos
