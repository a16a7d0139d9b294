#pragma once
// A fast replay (--replay-fast) measured frame by frame: the recording is read no faster than the
// engine measures it, so every recorded frame is measured once, in order, and the replay ends at
// the recording's end instead of starting again.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "camera/frame_source.h"

namespace cvpos {

class ReplayPacer {
 public:
  // While nothing is measured a picture waits at most this long to be taken.
  static constexpr std::chrono::milliseconds kIdleHold{1000};
  // Even while measuring, a picture is held no longer than this (an engine that stopped taking
  // frames must not hold the replay for ever).
  static constexpr std::chrono::milliseconds kLongestHold{10000};

  // `ended` is called once, on the frame loop's thread, when the recording has been read to its
  // end.
  explicit ReplayPacer(std::function<void()> ended = nullptr) : ended_(std::move(ended)) {}

  // The engine: a frame was measured; measuring runs (a start) or not (a stop, a fault).
  void Measured(long number);
  void Measuring(bool on);
  // Lets every wait go (the program ends).
  void Release();

  // The source: waits until the frame delivered last was measured (see the holds above).
  void WaitTaken();
  void Delivered(long number);
  // The end of the recording; true the first time.
  bool End();
  bool ended() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  long delivered_ = 0;
  long measured_ = 0;
  bool measuring_ = false;
  bool released_ = false;
  bool ended_flag_ = false;
  std::function<void()> ended_;
};

// The recording as a source read at the pace of the measuring, once through.
std::unique_ptr<FrameSource> PacedReplay(std::unique_ptr<FrameSource> recording,
                                         std::shared_ptr<ReplayPacer> pacer);

}  // namespace cvpos
