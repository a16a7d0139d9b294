/*
 * Holds a recording back to the speed of the measuring. Each read of the wrapped source first
 * waits until the picture handed out before it is reported measured, a hold time runs out or the
 * waits are released. Reader and engine meet only in the counters and flags under one mutex, and
 * once the end is marked further reads fail.
 */
#include "engine/replay_pacer.h"

namespace cvpos {

void ReplayPacer::Measured(long number) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the highest number, so a late report of an older frame cannot undo a newer one.
    if (number > measured_) measured_ = number;
  }
  cv_.notify_all();
}

void ReplayPacer::Measuring(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    measuring_ = on;
  }
  cv_.notify_all();
}

void ReplayPacer::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

void ReplayPacer::WaitTaken() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto since = std::chrono::steady_clock::now();
  // Before the first delivery there is nothing to wait for. With 7 delivered, 6 measured waits and
  // 7 passes.
  auto taken = [&] { return released_ || delivered_ == 0 || measured_ >= delivered_; };
  while (!taken()) {
    const auto hold = measuring_ ? kLongestHold : kIdleHold;
    if (cv_.wait_until(lock, since + hold, taken)) return;
    if (std::chrono::steady_clock::now() >= since + hold) return;
  }
}

void ReplayPacer::Delivered(long number) {
  std::lock_guard<std::mutex> lock(mutex_);
  delivered_ = number;
}

bool ReplayPacer::End() {
  std::function<void()> tell;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_flag_) return false;
    ended_flag_ = true;
    // Copied under the lock but called after it, so the callback may use this pacer without
    // deadlock.
    tell = ended_;
  }
  if (tell) tell();
  return true;
}

bool ReplayPacer::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_flag_;
}

namespace {

class PacedSource : public FrameSource {
 public:
  PacedSource(std::unique_ptr<FrameSource> inner, std::shared_ptr<ReplayPacer> pacer)
      : inner_(std::move(inner)), pacer_(std::move(pacer)) {}
  bool isOpened() const override { return inner_->isOpened(); }
  bool read(cv::Mat& frame) override {
    if (pacer_->ended()) return false;
    pacer_->WaitTaken();
    cv::Mat next;
    if (!inner_->read(next)) return false;
    // After picture 250, number 1 means a second pass: that picture is dropped and the caller's
    // frame stays untouched.
    const long number = inner_->frameNumber();
    // The recording starts again after its last picture: its numbers go back.
    if (last_ != 0 && number <= last_) {
      pacer_->End();
      return false;
    }
    last_ = number;
    pacer_->Delivered(number);
    frame = next;
    return true;
  }
  long frameNumber() const override { return last_; }
  std::string describe() const override { return inner_->describe(); }

 private:
  std::unique_ptr<FrameSource> inner_;
  std::shared_ptr<ReplayPacer> pacer_;
  long last_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> PacedReplay(std::unique_ptr<FrameSource> recording,
                                         std::shared_ptr<ReplayPacer> pacer) {
  return std::make_unique<PacedSource>(std::move(recording), std::move(pacer));
}

}  // namespace cvpos
