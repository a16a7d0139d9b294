#include "camera/frame_loop.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace cvpos {

namespace {

using Clock = FrameLoop::Clock;

std::string OneLineText(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// A source that neither blocks nor names a pace is read no faster than this.
constexpr std::chrono::microseconds kLeastInterval{4000};
// Takes closer together than this (seconds) count as one.
constexpr double kSameRound = 0.005;

}  // namespace

// Everything the worker touches lives here, owned jointly by the loop and its worker, so a
// worker abandoned in a blocking read outlives the FrameLoop object safely.
struct FrameLoop::Core {
  Core(Opener o, std::string d, Print p, Options opt)
      : options(std::move(opt)), print(std::move(p)), opener(std::move(o)), description(std::move(d)) {
    started = options.now();
    lastPicture = started;
    lastReopen = started;
  }

  bool Step();
  void Run();
  void TellOutage(bool everRead);
  // Runs fn (a callback the owner gave) unless the loop is stopping; Stop() waits for one
  // that runs.
  template <typename Fn>
  void Call(Fn&& fn) {
    std::lock_guard<std::mutex> lock(callMutex);
    if (!stop) fn();
  }
  void Say(const std::string& line) {
    Call([&] {
      if (print) print(line);
    });
  }
  // Opens the source when there is none and an attempt is due. Needs sourceMutex.
  void OpenIfDue();
  // Tries a replacement source; calls its report in every case.
  bool TrySwitch(Opener pending, const std::string& description,
                 const std::function<void(bool, const std::string&)>& done);
  // Decodes the picture grabbed last, if nobody has yet, and publishes it. Needs sourceMutex.
  void DecodeGrabbed();
  void Publish(FramePtr frame, long seq);
  FramePtr Take();

  const Options options;
  // Cleared by Stop(): an abandoned worker keeps nothing of its owner's alive.
  Print print;

  // Held while the source is used (open, grab, retrieve, reopen, replacement). The worker
  // waits for it; a consumer only tries it, so a camera that blocks never holds a consumer.
  std::mutex sourceMutex;
  std::unique_ptr<FrameSource> source;

  // The state below.
  mutable std::mutex mutex;
  std::condition_variable wake;
  Opener opener;
  std::string description;
  // A replacement waiting to be opened by the worker, and who to tell.
  Opener pendingOpener;
  std::string pendingDescription;
  std::function<void(bool, const std::string&)> pendingDone;
  std::function<void(const FramePtr&)> listener;
  FramePtr latest;
  // The picture grabbed last: its number and capture times, and whether it still waits to be
  // decoded.
  Frame grabbed;
  bool grabbedWaiting = false;
  // Grabs counted over the run, and the count of the frame in `latest`: the order of the
  // pictures, which their numbers are not (a recording starts its numbers again).
  long grabs = 0;
  long grabbedSeq = 0;
  long latestSeq = 0;
  // When frames were taken: the last take, and the usual time between two takes (0 while
  // unknown), from which the worker tells which grabbed picture the next take will want.
  Clock::time_point lastTake{};
  bool everTaken = false;
  double takeInterval = 0.0;
  // The usual time between two grabs (s), for a source that does not name its pace.
  Clock::time_point lastGrab{};
  double grabInterval = 0.0;
  // A take found only a grabbed picture: the worker decodes it as soon as it can.
  bool decodeAsked = false;
  // The worker runs: only it decodes (a consumer may be the GUI thread).
  bool workerRuns = false;
  long nextNumber = 1;
  bool outage = false;
  bool everRead = false;
  bool opened = false;
  // No source yet: the opener is (re)tried when due; the first attempt is at once.
  bool openTried = false;
  std::string openError;
  Clock::time_point lastPicture{};
  Clock::time_point lastReopen{};
  Clock::time_point started{};
  Clock::time_point nextDue{};
  // Capture times of the recent frames, for measuredRate().
  Clock::time_point rateFrom{};
  long rateFrames = 0;
  double rate = 0.0;

  // Callbacks run under this; Stop() takes it to set `stop`, so none runs after Stop().
  std::mutex callMutex;
  std::atomic<bool> stop{false};
  // Set by the worker as its last act.
  bool finished = false;
  std::condition_variable finishedCv;
};

FrameLoop::FrameLoop(Opener opener, std::string description, Print print, Options options)
    : core_(std::make_shared<Core>(std::move(opener), std::move(description), std::move(print),
                                   std::move(options))) {}

FrameLoop::FrameLoop(Opener opener, std::string description, Print print)
    : FrameLoop(std::move(opener), std::move(description), std::move(print), Options()) {}

FrameLoop::~FrameLoop() { Stop(core_->options.stopWait); }

void FrameLoop::Start() {
  if (worker_.joinable() || core_->stop) return;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->workerRuns = true;
  }
  std::shared_ptr<Core> core = core_;
  worker_ = std::thread([core] {
    core->Run();
    std::lock_guard<std::mutex> lock(core->mutex);
    core->finished = true;
    core->finishedCv.notify_all();
  });
}

bool FrameLoop::Stop(std::chrono::milliseconds wait) {
  {
    // Waits for a callback in progress; none starts after this.
    std::lock_guard<std::mutex> calls(core_->callMutex);
    core_->stop = true;
    core_->print = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->listener = nullptr;
    core_->pendingDone = nullptr;
    core_->pendingOpener = nullptr;
  }
  core_->wake.notify_all();
  if (!worker_.joinable()) return true;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(core_->mutex);
    ended = core_->finishedCv.wait_for(lock, wait, [this] { return core_->finished; });
  }
  if (ended) {
    worker_.join();
  } else {
    // A read or an open that cannot be interrupted: the worker holds its own share of the
    // state and ends when the source lets it go.
    worker_.detach();
  }
  return ended;
}

void FrameLoop::Core::Run() {
  while (!stop) {
    std::string failure;
    try {
      Step();
    } catch (const cv::Exception& e) {
      failure = OneLineText(e.what());
    } catch (const std::exception& e) {
      failure = OneLineText(e.what());
    } catch (...) {
      failure = "unknown failure";
    }
    if (!failure.empty()) Say("Camera: " + failure);
    // A source that does not block by itself is read at its own pace; a failed read rests a
    // little, so a dead source does not spin.
    std::unique_lock<std::mutex> lock(mutex);
    if (!failure.empty()) nextDue = Clock::now() + options.failRest;
    auto due = [this] { return stop.load() || bool(pendingOpener) || (decodeAsked && grabbedWaiting); };
    while (!stop && !pendingOpener) {
      if (decodeAsked && grabbedWaiting) {
        // A take found the newest picture still only grabbed.
        lock.unlock();
        {
          std::lock_guard<std::mutex> using_source(sourceMutex);
          try {
            DecodeGrabbed();
          } catch (const std::exception&) {
            // Not shown; the next picture may be.
          }
        }
        lock.lock();
      }
      decodeAsked = false;
      if (Clock::now() >= nextDue) break;
      wake.wait_until(lock, nextDue, due);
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

void FrameLoop::Core::TellOutage(bool ever) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    name = source ? source->describe() : description;
  }
  Say(ever ? "Camera: no picture from " + name + " (waiting for it to return)"
           : "Camera: cannot read a picture from " + name);
}

bool FrameLoop::Core::TrySwitch(Opener pending, const std::string& pendingDescription,
                                const std::function<void(bool, const std::string&)>& done) {
  std::unique_ptr<FrameSource> candidate;
  std::string why;
  cv::Mat raw, bgr;
  // Whatever the new source does, thrown or not, its report is given: the camera list waits
  // for it.
  try {
    candidate = pending();
    if (!candidate || !candidate->isOpened()) {
      why = "it cannot be opened";
    } else {
      const Clock::time_point until = options.now() + options.stallAfter;
      bool got = false;
      while (!got && !stop) {
        got = candidate->read(raw) && Normalise(raw, bgr);
        if (got || options.now() >= until) break;
        // A source that fails at once is tried again after a rest, not in a tight loop.
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, options.failRest, [this] { return stop.load(); });
      }
      if (!got) why = "it delivers no picture";
    }
  } catch (const cv::Exception& e) {
    why = OneLineText(e.what());
  } catch (const std::exception& e) {
    why = OneLineText(e.what());
  } catch (...) {
    why = "unknown failure";
  }
  if (why.empty()) {
    std::lock_guard<std::mutex> lock(mutex);
    std::swap(source, candidate);
    opener = std::move(pending);
    description = pendingDescription;
    opened = true;
    openTried = true;
    openError.clear();
  }
  // The source that lost (the old one, or a failed candidate) is released with no lock held
  // but the worker's own: a slow release holds no consumer.
  candidate.reset();
  if (done) Call([&] { done(why.empty(), why); });
  if (!why.empty()) return false;
  // The first picture of the new source counts like any other.
  auto frame = std::make_shared<Frame>();
  frame->image = bgr.data == raw.data ? bgr.clone() : bgr;
  frame->captured = options.now();
  frame->capturedWall = std::chrono::system_clock::now();
  bool back;
  long seq;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const long given = source->frameNumber();
    frame->number = given > 0 ? given : nextNumber++;
    nextNumber = std::max(nextNumber, frame->number + 1);
    grabbed = *frame;
    grabbedWaiting = false;
    seq = grabbedSeq = ++grabs;
    back = outage;
    outage = false;
    everRead = true;
    lastPicture = frame->captured;
    nextDue = Clock::now();
  }
  if (back) Say("Camera: pictures from " + pendingDescription + " arriving");
  Publish(frame, seq);
  return true;
}

void FrameLoop::Core::OpenIfDue() {
  Opener open;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (source) return;
    const Clock::time_point now = options.now();
    if (openTried && now - lastReopen < options.reopenInterval) return;
    openTried = true;
    lastReopen = now;
    open = opener;
  }
  // Opening may take long (a stream); nothing waits for it but this thread.
  std::unique_ptr<FrameSource> made;
  std::string why;
  try {
    // Nothing made is told by the outage line alone.
    made = open ? open() : nullptr;
  } catch (const cv::Exception& e) {
    why = OneLineText(e.what());
  } catch (const std::exception& e) {
    why = OneLineText(e.what());
  }
  bool tell = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    source = std::move(made);
    opened = source && source->isOpened();
    // The reason is told once; an opener that keeps failing the same way is tried again
    // quietly (the outage line stands for it).
    tell = !why.empty() && why != openError;
    openError = why;
  }
  if (tell) Say("Camera: " + why);
}

bool FrameLoop::Core::Step() {
  // A replacement source first: it takes over only once it has delivered a picture.
  Opener pending;
  std::string newDescription;
  std::function<void(bool, const std::string&)> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    pending = std::move(pendingOpener);
    pendingOpener = nullptr;
    newDescription = pendingDescription;
    done = std::move(pendingDone);
    pendingDone = nullptr;
  }
  std::unique_lock<std::mutex> using_source(sourceMutex);
  if (pending) return TrySwitch(std::move(pending), newDescription, done);

  OpenIfDue();
  // Only this thread replaces the source, and it holds sourceMutex.
  FrameSource* src = source.get();
  bool ok = src && src->isOpened() && src->grab();
  const Clock::time_point now = options.now();
  if (!ok && src && now - lastReopen >= options.reopenInterval) {
    lastReopen = now;
    if (src->reopen()) ok = src->grab();
    std::lock_guard<std::mutex> lock(mutex);
    opened = src->isOpened();
  }
  if (!ok) {
    bool tell = false, ever = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!outage) {
        outage = true;
        tell = true;
        ever = everRead;
      }
      nextDue = Clock::now() + options.failRest;
    }
    using_source.unlock();
    if (tell) TellOutage(ever);
    return false;
  }

  bool back = false, decodeNow = false;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A source that numbers its pictures (a recording) keeps its numbers; the own count stays
    // above them, so a later source without numbers never repeats one.
    const long given = src->frameNumber();
    grabbed.number = given > 0 ? given : nextNumber++;
    nextNumber = std::max(nextNumber, grabbed.number + 1);
    grabbed.captured = options.now();
    grabbed.capturedWall = std::chrono::system_clock::now();
    grabbedWaiting = true;
    grabbedSeq = ++grabs;
    back = outage;
    outage = false;
    everRead = true;
    opened = true;
    lastPicture = grabbed.captured;
    // Rate over windows of about two seconds.
    if (rateFrames == 0) rateFrom = grabbed.captured;
    ++rateFrames;
    const double span = std::chrono::duration<double>(grabbed.captured - rateFrom).count();
    if (span >= 2.0) {
      rate = (rateFrames - 1) / span;
      rateFrom = grabbed.captured;
      rateFrames = 1;
    }
    const double pace = src->pace();
    if (lastGrab != Clock::time_point{}) {
      const double gap = std::chrono::duration<double>(grabbed.captured - lastGrab).count();
      grabInterval = grabInterval > 0 ? 0.8 * grabInterval + 0.2 * gap : gap;
    }
    lastGrab = grabbed.captured;
    nextDue = pace > 0 ? std::max(nextDue + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(1.0 / pace)),
                                  Clock::now() - std::chrono::milliseconds(100))
                       : Clock::now() + kLeastInterval;
    // The first picture is always made, so the size is known and a consumer has something.
    // Then a picture is made when the next take is due before the next grab: that take will
    // want this one, and the next grab would replace it (a camera) or make it stale. While
    // the consumers' rhythm is unknown, every picture is made.
    const double untilTake = std::chrono::duration<double>(lastTake - grabbed.captured).count() +
                             takeInterval;
    const double grabPeriod = pace > 0 ? 1.0 / pace : grabInterval;
    const bool taking =
        everTaken &&
        grabbed.captured - lastTake <
            std::max<Clock::duration>(options.takeHold,
                                      std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(2 * takeInterval)));
    const bool takeDue = takeInterval <= 0 || untilTake <= grabPeriod;
    decodeNow = !latest || listener || decodeAsked || (taking && takeDue);
    decodeAsked = false;
    name = src->describe();
  }
  if (back) Say("Camera: pictures from " + name + " arriving");
  if (decodeNow) DecodeGrabbed();
  return true;
}

void FrameLoop::Core::DecodeGrabbed() {
  Frame info;
  long seq;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!grabbedWaiting || !source) return;
    grabbedWaiting = false;
    info = grabbed;
    seq = grabbedSeq;
  }
  cv::Mat raw, bgr;
  if (!source->retrieve(raw) || !Normalise(raw, bgr)) return;
  auto frame = std::make_shared<Frame>(std::move(info));
  // The source may reuse its buffer for the next picture; a published frame is never written.
  frame->image = bgr.data == raw.data ? bgr.clone() : bgr;
  Publish(std::move(frame), seq);
}

void FrameLoop::Core::Publish(FramePtr frame, long seq) {
  std::function<void(const FramePtr&)> tell;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stop) return;
    // A consumer and the worker may finish decoding out of order; the newest stays newest.
    if (seq <= latestSeq) return;
    latestSeq = seq;
    latest = frame;
    tell = listener;
  }
  if (tell) Call([&] { tell(frame); });
}

FramePtr FrameLoop::Core::Take() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = options.now();
    // Takes a few milliseconds apart are one consumer round (or several consumers at once).
    const double gap = std::chrono::duration<double>(now - lastTake).count();
    if (everTaken && gap >= kSameRound) {
      takeInterval = takeInterval > 0 ? 0.8 * takeInterval + 0.2 * gap : gap;
    }
    if (!everTaken || gap >= kSameRound) lastTake = now;
    everTaken = true;
    if (!grabbedWaiting) return latest;
    if (workerRuns) {
      // A take the worker did not foresee: it gets the newest frame made, and the worker
      // makes the waiting picture for the next take.
      decodeAsked = true;
      wake.notify_all();
      return latest;
    }
  }
  // Without a worker (Step() drives the loop) the taker decodes.
  std::unique_lock<std::mutex> using_source(sourceMutex, std::try_to_lock);
  if (using_source.owns_lock() && !stop) {
    try {
      DecodeGrabbed();
    } catch (const std::exception&) {
      // A picture that cannot be decoded is simply not shown; the next one may be.
    }
  }
  using_source.unlock();
  std::lock_guard<std::mutex> lock(mutex);
  return latest;
}

bool FrameLoop::Step() { return core_->Step(); }

FramePtr FrameLoop::Latest() const { return core_->Take(); }

void FrameLoop::Watch() {
  bool tell = false, ever = false;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (!core_->outage && core_->options.now() - core_->lastPicture >= core_->options.stallAfter) {
      core_->outage = true;
      tell = true;
      ever = core_->everRead;
    }
  }
  if (tell) core_->TellOutage(ever);
}

bool FrameLoop::isOpened() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->opened;
}

bool FrameLoop::inOutage() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->outage;
}

std::string FrameLoop::describe() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (core_->source) return core_->source->describe();
  return core_->description;
}

double FrameLoop::measuredRate() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->rate;
}

cv::Size FrameLoop::frameSize() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->latest ? core_->latest->image.size() : cv::Size();
}

void FrameLoop::SetFrameListener(std::function<void(const FramePtr&)> listener) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->listener = std::move(listener);
}

void FrameLoop::Switch(Opener opener, std::string description,
                       std::function<void(bool, const std::string&)> done) {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->pendingOpener = std::move(opener);
    core_->pendingDescription = std::move(description);
    core_->pendingDone = std::move(done);
  }
  core_->wake.notify_all();
}

}  // namespace cvpos
