#include "engine/engine.h"

#include <algorithm>
#include <cmath>

#include "engine/worker_priority.h"
#include "measurement/combine.h"
#include "util/guard.h"

namespace cvpos {

std::chrono::microseconds MeasuringPeriod(Mode mode, double rateHz) {
  using std::chrono::microseconds;
  if (std::isinf(rateHz) && rateHz > 0) return microseconds(0);
  if (rateHz > 0 && std::isfinite(rateHz)) {
    return microseconds(static_cast<long long>(std::llround(1e6 / rateHz)));
  }
  return std::chrono::milliseconds(mode == Mode::Marker ? kMarkerPeriodMs : kTrackingPeriodMs);
}

Engine::Engine(Feed feed, const Printer& printer, Sink sink, Options options)
    : feed_(std::move(feed)),
      printer_(printer),
      sink_(std::move(sink)),
      options_(std::move(options)),
      rateHz_(options_.rateHz) {}

Engine::~Engine() {
  Stop();
}

void Engine::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (worker_.joinable()) return;
  stop_ = false;
  worker_ = std::thread([this] {
    RunBelowTheWindow();
    Run();
  });
}

void Engine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void Engine::Post(Command c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(c));
  }
  wake_.notify_all();
}

void Engine::Begin(long generation, std::unique_ptr<Measurer> measurer) {
  Command c;
  c.kind = Command::Kind::Begin;
  c.generation = generation;
  c.measurer = std::move(measurer);
  Post(std::move(c));
}

void Engine::Halt(long generation) {
  Command c;
  c.kind = Command::Kind::Halt;
  c.generation = generation;
  Post(std::move(c));
}

void Engine::Warn(long generation, size_t k) {
  Command c;
  c.kind = Command::Kind::Warn;
  c.generation = generation;
  c.tracker = k;
  Post(std::move(c));
}

void Engine::SetOrigin(long generation, std::optional<PoseOrigin> origin) {
  Command c;
  c.kind = Command::Kind::Origin;
  c.generation = generation;
  c.origin = std::move(origin);
  Post(std::move(c));
}

void Engine::SetRate(double rateHz) {
  Command c;
  c.kind = Command::Kind::Rate;
  c.rateHz = rateHz;
  Post(std::move(c));
}

void Engine::FrameArrived() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frameArrived_ = true;
    framesTold_ = true;
  }
  wake_.notify_all();
}

Engine::Stats Engine::stats() const {
  std::lock_guard<std::mutex> lock(statsMutex_);
  return stats_;
}

Engine::Clock::duration Engine::Period() const {
  if (!measurer_) return std::chrono::milliseconds(kTrackingPeriodMs);
  return MeasuringPeriod(measurer_->mode(), rateHz_);
}

bool Engine::ApplyCommands() {
  std::deque<Command> commands;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands.swap(commands_);
  }
  bool began = false;
  for (Command& c : commands) {
    switch (c.kind) {
      case Command::Kind::Begin:
        measurer_ = std::move(c.measurer);
        generation_ = c.generation;
        began = measurer_ != nullptr;
        if (began) {
          bool ready = false;
          const char* name = measurer_->name();
          Guarded(printer_, name, [&] { ready = measurer_->Prepare(); });
          if (!ready) {
            End(c.generation);
            began = false;
            break;
          }
        }
        // A new start measures from its own first frame on; nothing of the last start carries.
        lastFrame_ = 0;
        lastWasOutage_ = false;
        lastCaptured_ = {};
        lastCapturedWall_ = {};
        lastPicture_ = {};
        if (options_.measuring) options_.measuring(began);
        break;
      case Command::Kind::Halt:
        // A halt for an older start does not stop a newer one.
        if (c.generation >= generation_) {
          measurer_.reset();
          generation_ = c.generation;
          began = false;
          if (options_.measuring) options_.measuring(false);
        }
        break;
      case Command::Kind::Origin:
        if (measurer_ && c.generation == generation_) measurer_->SetOrigin(c.origin);
        break;
      case Command::Kind::Warn:
        if (measurer_ && c.generation == generation_) measurer_->Warn(c.tracker);
        break;
      case Command::Kind::Rate:
        rateHz_ = c.rateHz;
        break;
    }
  }
  return began;
}

void Engine::End(long generation) {
  measurer_.reset();
  if (options_.measuring) options_.measuring(false);
  EngineOutput ended;
  ended.kind = EngineOutput::Kind::Ended;
  ended.generation = generation;
  ended.measurement.mode = Mode::Idle;
  if (sink_) sink_(std::move(ended));
}

bool Engine::MeasureNewest(bool paced) {
  if (!measurer_) return false;
  const Clock::time_point begin = Clock::now();
  FramePtr frame = feed_.latest ? feed_.latest() : nullptr;
  // Before the camera's first picture there is nothing to measure yet; an outage is what the
  // frame loop calls one (a failed read, or no picture for a while).
  const bool outage = (frame && frame->image.empty()) || (feed_.outage && feed_.outage());
  if (!frame && !outage) return false;
  if (outage) {
    // An outage is measured when it begins, then at the mode's own pace: a failed update for
    // every tracker, a frame without the marker.
    const auto ownPeriod = MeasuringPeriod(measurer_->mode(), 0.0);
    if (lastWasOutage_ && paced && begin - lastOutage_ < ownPeriod) return false;
    lastOutage_ = begin;
  } else if (frame->number == lastFrame_) {
    return false;  // nothing new since the last measurement
  }

  Measurement m;
  m.mode = measurer_->mode();
  m.noPicture = outage;
  const bool wantPicture =
      !outage && options_.makePicture && begin - lastPicture_ >= options_.pictureGap;
  cv::Mat annotated;
  const long generation = generation_;
  try {
    measurer_->Measure(outage ? nullptr : frame.get(), m, wantPicture ? &annotated : nullptr);
  } catch (const std::exception& e) {
    // One line, the mode ends, the engine lives on.
    const bool tracking = measurer_->mode() == Mode::Tracking;
    printer_.Print(std::string(measurer_->name()) + ": " + OneLine(e.what()) +
                   (tracking ? "; tracking stopped" : "; marker mode stopped"));
    {
      std::lock_guard<std::mutex> lock(statsMutex_);
      ++stats_.faults;
    }
    End(generation);
    return false;
  }
  const Clock::time_point end = Clock::now();
  lastStepEnd_ = end;

  if (outage) {
    // The frame the mode measured last stays the measurement's frame.
    m.frame = lastFrame_;
    m.captured = lastCaptured_;
    m.capturedWall = lastCapturedWall_;
  } else {
    m.frame = frame->number;
    m.captured = frame->captured;
    m.capturedWall = frame->capturedWall;
    // A recording replayed keeps its numbers, which may start anywhere or go back at its end.
    if (lastFrame_ > 0 && frame->number > lastFrame_) m.skipped = frame->number - lastFrame_ - 1;
    lastFrame_ = frame->number;
    lastCaptured_ = frame->captured;
    lastCapturedWall_ = frame->capturedWall;
  }
  lastWasOutage_ = outage;
  m.measured = end;
  if (m.mode == Mode::Tracking) {
    m.combined = CombineOffsets(m.trackers);
    m.quality = TrackingQuality(m.trackers);
  } else if (m.marker) {
    m.quality = MarkerQuality(*m.marker);
  }
  {
    std::lock_guard<std::mutex> lock(statsMutex_);
    ++stats_.measured;
    stats_.skipped += m.skipped;
    stats_.lastStepMs = std::chrono::duration<double, std::milli>(end - begin).count();
  }
  const long number = m.frame;
  if (sink_) {
    EngineOutput out;
    out.kind = EngineOutput::Kind::Measurement;
    out.generation = generation;
    out.measurement = std::move(m);
    sink_(std::move(out));
  }
  // The picture follows the measurement, so showing it never delays a telegram.
  if (wantPicture) {
    lastPicture_ = begin;
    Guarded(printer_, measurer_->name(), [&] {
      EngineOutput out;
      out.kind = EngineOutput::Kind::Picture;
      out.generation = generation;
      options_.makePicture(annotated.empty() ? frame->image : annotated, out.picture);
      if (sink_ && !out.picture.empty()) sink_(std::move(out));
    });
  }
  if (!outage && options_.measuredFrame) options_.measuredFrame(number);
  return true;
}

bool Engine::Step() {
  ApplyCommands();
  return MeasureNewest(/*paced=*/false);
}

void Engine::WaitForAFreshFrame(Clock::duration period) {
  // The newest frame may have waited up to a frame interval for the measurement to fall due;
  // the next one is measured the moment it arrives instead, so a measurement is only as old as
  // its own step. Without frames told (no listener), the newest is taken as it is.
  std::unique_lock<std::mutex> lock(mutex_);
  if (!framesTold_) return;
  frameArrived_ = false;
  wake_.wait_for(lock, period, [&] { return stop_ || frameArrived_ || !commands_.empty(); });
  frameArrived_ = false;
}

void Engine::WaitUnlessFresh() {
  // At every-frame rate a step that outlasts the camera's frame interval finds a frame that has
  // waited for it; the next one is measured the moment it arrives instead (the waited-for frame
  // counts as skipped).
  // A frame that arrived after the last step ended is fresh, however late this thread woke.
  constexpr auto kLongestWait = std::chrono::milliseconds(100);
  FramePtr newest = feed_.latest ? feed_.latest() : nullptr;
  if (!newest || newest->number == lastFrame_ || newest->captured >= lastStepEnd_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!framesTold_) return;
  frameArrived_ = false;
  lock.unlock();
  // A frame that came between the look and the reset is not waited for.
  FramePtr again = feed_.latest ? feed_.latest() : nullptr;
  if (again && again->number != newest->number) return;
  lock.lock();
  wake_.wait_for(lock, kLongestWait, [&] { return stop_ || frameArrived_ || !commands_.empty(); });
  frameArrived_ = false;
}

void Engine::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const bool everyFrame = measurer_ && Period() == Clock::duration::zero();
      Clock::time_point until;
      if (!measurer_) {
        until = Clock::now() + std::chrono::hours(1);
      } else if (everyFrame) {
        until = Clock::now() + options_.framePoll;
      } else {
        until = nextDue_;
      }
      wake_.wait_until(lock, until, [&] {
        return stop_ || !commands_.empty() || (everyFrame && frameArrived_);
      });
      if (stop_) return;
      frameArrived_ = false;
    }
    const bool began = ApplyCommands();
    if (!measurer_) continue;
    const Clock::time_point now = Clock::now();
    if (!began && now < nextDue_) continue;  // woken by a command; the measurement is not due
    // Due: from start to start, never catching up a backlog after a slow step.
    const Clock::duration period = Period();
    nextDue_ = std::max(nextDue_ + period, now);
    if (began) nextDue_ = now + period;
    if (!began && period > Clock::duration::zero()) WaitForAFreshFrame(period);
    if (!began && period == Clock::duration::zero()) WaitUnlessFresh();
    Guarded(printer_, "Engine", [&] {
      if (!MeasureNewest(/*paced=*/true) && period == Clock::duration::zero()) {
        // Nothing new yet at every-frame rate: look again at the next frame or poll.
        nextDue_ = now;
      }
    });
  }
}

}  // namespace cvpos
