#include "camera/frame_loop.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace cvpos {

namespace {

std::string OneLineText(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// A source that neither blocks nor names a pace is read no faster than this.
constexpr std::chrono::microseconds kLeastInterval{4000};

}  // namespace

FrameLoop::FrameLoop(Opener opener, std::string description, Print print, Options options)
    : options_(std::move(options)),
      print_(std::move(print)),
      opener_(std::move(opener)),
      description_(std::move(description)) {
  started_ = options_.now();
  lastPicture_ = started_;
  lastReopen_ = started_;
}

FrameLoop::FrameLoop(Opener opener, std::string description, Print print)
    : FrameLoop(std::move(opener), std::move(description), std::move(print), Options()) {}

FrameLoop::~FrameLoop() {
  stop_ = true;
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void FrameLoop::Start() {
  if (worker_.joinable()) return;
  worker_ = std::thread([this] { Run(); });
}

void FrameLoop::Run() {
  while (!stop_) {
    try {
      Step();
    } catch (const std::exception& e) {
      if (print_) print_("Camera: " + OneLineText(e.what()));
    } catch (...) {
      if (print_) print_("Camera: unknown failure");
    }
    // A source that does not block by itself is read at its own pace; a failed read rests a
    // little, so a dead source does not spin.
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point until = nextDue_;
    if (until > Clock::now() && !stop_ && !pendingOpener_) {
      wake_.wait_until(lock, until, [this] { return stop_.load() || bool(pendingOpener_); });
    }
  }
}

bool FrameLoop::Normalise(const cv::Mat& raw, cv::Mat& bgr) {
  if (raw.empty()) return false;
  cv::Mat eight = raw;
  if (raw.depth() != CV_8U) {
    double scale = raw.depth() == CV_16U ? 1.0 / 256.0 : 1.0;
    raw.convertTo(eight, CV_8U, scale);
  }
  switch (eight.channels()) {
    case 1:
      cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
      return true;
    case 4:
      cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
      return true;
    case 3:
      bgr = eight;
      return true;
    default:
      return false;
  }
}

void FrameLoop::TellOutage(bool everRead) {
  if (!print_) return;
  print_(everRead ? "Camera: no picture from " + describe() + " (waiting for it to return)"
                  : "Camera: cannot read a picture from " + describe());
}

bool FrameLoop::Step() {
  // A replacement source first: it takes over only once it has delivered a picture.
  Opener pending;
  std::string pendingDescription;
  std::function<void(bool, const std::string&)> pendingDone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending = std::move(pendingOpener_);
    pendingOpener_ = nullptr;
    pendingDescription = pendingDescription_;
    pendingDone = std::move(pendingDone_);
    pendingDone_ = nullptr;
  }
  if (pending) {
    std::unique_ptr<FrameSource> candidate;
    std::string why;
    try {
      candidate = pending();
    } catch (const std::exception& e) {
      why = OneLineText(e.what());
    }
    cv::Mat raw, bgr;
    if (candidate && !candidate->isOpened()) why = "it cannot be opened";
    if (candidate && why.empty()) {
      const Clock::time_point until = options_.now() + options_.stallAfter;
      bool got = false;
      while (!got && options_.now() < until && !stop_) got = candidate->read(raw) && Normalise(raw, bgr);
      if (!got) why = "it delivers no picture";
    } else if (!candidate && why.empty()) {
      why = "it cannot be opened";
    }
    if (why.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      source_ = std::move(candidate);
      opener_ = std::move(pending);
      description_ = pendingDescription;
      opened_ = true;
      triedOpen_ = true;
    }
    if (pendingDone) pendingDone(why.empty(), why);
    if (!why.empty()) return false;
    // The first picture of the new source is published below like any other.
    return Publish(bgr);
  }

  bool needOpen = false;
  Opener open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    needOpen = !triedOpen_;
    triedOpen_ = true;
    open = opener_;
  }
  if (needOpen) {
    // Opening may take long (a stream); nothing waits for it but this thread.
    std::unique_ptr<FrameSource> made = open ? open() : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(made);
    opened_ = source_ && source_->isOpened();
  }
  // Only this thread replaces the source, so it stays valid outside the lock.
  FrameSource* source = source_.get();

  cv::Mat raw, bgr;
  bool ok = source && source->isOpened() && source->read(raw) && Normalise(raw, bgr);
  const Clock::time_point now = options_.now();
  if (!ok && source && now - lastReopen_ >= options_.reopenInterval) {
    lastReopen_ = now;
    if (source->reopen()) ok = source->read(raw) && Normalise(raw, bgr);
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = source->isOpened();
  }
  if (!ok) {
    bool tell = false, ever = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!outage_) {
        outage_ = true;
        tell = true;
        ever = everRead_;
      }
      nextDue_ = Clock::now() + options_.failRest;
    }
    if (tell) TellOutage(ever);
    return false;
  }
  return Publish(bgr);
}

bool FrameLoop::Publish(const cv::Mat& bgr) {
  auto frame = std::make_shared<Frame>();
  // The source may reuse its buffer for the next read; a published frame is never written.
  frame->image = bgr.data == nullptr ? bgr : bgr.clone();
  frame->captured = options_.now();
  frame->capturedWall = std::chrono::system_clock::now();
  bool back = false;
  std::function<void(const FramePtr&)> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A source that numbers its pictures (a recording) keeps its numbers; the own count stays
    // above them, so a later source without numbers never repeats one.
    const long given = source_ ? source_->frameNumber() : 0;
    if (given > 0) {
      frame->number = given;
      nextNumber_ = std::max(nextNumber_, given + 1);
    } else {
      frame->number = nextNumber_++;
    }
    back = outage_;
    outage_ = false;
    everRead_ = true;
    opened_ = true;
    lastPicture_ = frame->captured;
    latest_ = frame;
    listener = listener_;
    // Rate over windows of about two seconds.
    if (rateFrames_ == 0) rateFrom_ = frame->captured;
    ++rateFrames_;
    const double span = std::chrono::duration<double>(frame->captured - rateFrom_).count();
    if (span >= 2.0) {
      rate_ = (rateFrames_ - 1) / span;
      rateFrom_ = frame->captured;
      rateFrames_ = 1;
    }
    const double pace = source_ ? source_->pace() : 0.0;
    nextDue_ = pace > 0 ? std::max(nextDue_ + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(1.0 / pace)),
                                   Clock::now() - std::chrono::milliseconds(100))
                        : Clock::now() + kLeastInterval;
  }
  if (back && print_) print_("Camera: pictures from " + describe() + " arriving");
  if (listener) listener(frame);
  return true;
}

FramePtr FrameLoop::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void FrameLoop::Watch() {
  bool tell = false, ever = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outage_ && options_.now() - lastPicture_ >= options_.stallAfter) {
      outage_ = true;
      tell = true;
      ever = everRead_;
    }
  }
  if (tell) TellOutage(ever);
}

bool FrameLoop::isOpened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

bool FrameLoop::inOutage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outage_;
}

std::string FrameLoop::describe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_) return source_->describe();
  return description_;
}

double FrameLoop::measuredRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

cv::Size FrameLoop::frameSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_ ? latest_->image.size() : cv::Size();
}

void FrameLoop::SetFrameListener(std::function<void(const FramePtr&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

void FrameLoop::Switch(Opener opener, std::string description,
                       std::function<void(bool, const std::string&)> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingOpener_ = std::move(opener);
    pendingDescription_ = std::move(description);
    pendingDone_ = std::move(done);
  }
  wake_.notify_all();
}

}  // namespace cvpos
