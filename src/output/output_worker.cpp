/*
 * Runs one output on its own thread, between a caller that hands over measurements and a channel
 * that sends them. Offer stores under the mutex; Loop takes at most one measurement per pass,
 * opens the channel when that is due, sends, then ticks. The channel's Open, Send and Tick run
 * with the mutex released, so a slow receiver does not hold up Offer or Status. Deliver,
 * EnterFault and MarkOk turn results into the state and counts that Status copies out.
 */
#include "output/output_worker.h"

#include <algorithm>

#include "util/guard.h"

namespace cvpos {

OutputWorker::OutputWorker(std::unique_ptr<OutputChannel> channel, Options options,
                           const Printer& printer)
    : channel_(std::move(channel)), options_(std::move(options)), printer_(printer) {
  // Started in the body, once the mutex, queue and status that Loop uses have been constructed.
  thread_ = std::thread([this] { Loop(); });
}

OutputWorker::~OutputWorker() {
  // Comes before stop_ is set: Loop destroys the channel once it sees stop_, so a later call could
  // reach a freed object. It also lets a waiting Open end early, which the join would otherwise
  // sit out.
  channel_->RequestStop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OutputWorker::Offer(const Measurement& m) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (options_.perMeasurement) {
      if (queue_.size() >= kQueueCapacity) {
        queue_.pop_front();
        ++status_.dropped;
      }
      queue_.push_back(m);
    } else {
      latest_ = m;
    }
  }
  // A periodic output needs no wake-up: Loop sleeps to its next deadline and reads latest_ then.
  if (options_.perMeasurement) wake_.notify_one();
}

OutputStatus OutputWorker::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void OutputWorker::EnterFault(const std::string& why) {
  bool print = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once per outage: a fault that changes its reason meanwhile (lost, then refused) only
    // changes what the lamp says.
    print = status_.state != OutputState::Fault && !stop_;
    status_.state = OutputState::Fault;
    status_.fault = why;
  }
  if (print) printer_.Print("Output " + options_.label + ": " + why);
}

// A dropped or skipped measurement still marks the output Ok, since only Failed means the channel
// must be reopened.
void OutputWorker::Deliver(SendResult r) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.outcome == SendResult::Sent) ++status_.sent;
    if (r.outcome == SendResult::Dropped) ++status_.dropped;
  }
  if (r.outcome == SendResult::Failed) {
    EnterFault(r.why);
    return;
  }
  MarkOk();
}

void OutputWorker::MarkOk() {
  bool recovered = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recovered = status_.state == OutputState::Fault;
    status_.state = OutputState::Ok;
    status_.fault.clear();
  }
  if (recovered) printer_.Print("Output " + options_.label + ": sending again");
}

void OutputWorker::Loop() {
  using Clock = std::chrono::steady_clock;
  bool open = false;
  auto backoff = kFirstBackoff;
  Clock::time_point nextOpen = Clock::now();
  Clock::time_point nextPeriod = Clock::now() + options_.period;
  // Set back by one interval so that the first measurement need not wait.
  Clock::time_point lastSend = Clock::now() - options_.minInterval;
  auto guarded = [this](auto&& body) {
    SendResult r = SendResult::Fail("unknown failure");
    if (!Guarded(printer_, ("Output " + options_.label).c_str(), [&] { r = body(); })) {
      r = SendResult::Fail("the output failed");
    }
    return r;
  };
  while (true) {
    std::optional<Measurement> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      Clock::time_point until = Clock::now() + kTickPeriod;
      if (!open) until = std::min(until, nextOpen);
      if (options_.perMeasurement && !queue_.empty()) {
        until = std::min(until, lastSend + options_.minInterval);
      }
      if (!options_.perMeasurement) until = std::min(until, nextPeriod);
      wake_.wait_until(lock, until, [&] {
        return stop_ || (options_.perMeasurement && !queue_.empty() &&
                         Clock::now() >= lastSend + options_.minInterval);
      });
      if (stop_) break;
      const Clock::time_point now = Clock::now();
      if (options_.perMeasurement) {
        if (!queue_.empty() && now >= lastSend + options_.minInterval) {
          next = std::move(queue_.front());
          queue_.pop_front();
        }
      } else if (now >= nextPeriod) {
        // Keeps a steady beat without replaying periods missed in a stall: with a period of 1000
        // ms due at 5000, a pass at 5020 sets 6000, one at 7300 sets 7300.
        nextPeriod = std::max(nextPeriod + options_.period, now);
        next = latest_;
      }
    }
    const Clock::time_point now = Clock::now();
    if (!open && now >= nextOpen) {
      std::string why;
      if (!Guarded(printer_, ("Output " + options_.label).c_str(),
                   [&] { why = channel_->Open(); })) {
        why = "cannot be opened";
      }
      if (why.empty()) {
        open = true;
        backoff = kFirstBackoff;
        MarkOk();
      } else {
        EnterFault(why);
        nextOpen = now + backoff;
        // Failed opens wait 500, 1000, 2000, 4000, 4000 ms; a successful one starts again at 500.
        backoff = std::min(backoff * 2, kMaxBackoff);
      }
    }
    if (next) {
      if (open) {
        lastSend = now;
        SendResult r = guarded([&] { return channel_->Send(*next); });
        Deliver(r);
        if (r.outcome == SendResult::Failed) {
          open = false;
          channel_->Close();
          nextOpen = now + backoff;
        }
      } else {
        // Already taken from the queue or latest_, so it counts as lost.
        std::lock_guard<std::mutex> lock(mutex_);
        ++status_.dropped;
      }
    }
    if (open) {
      SendResult r = guarded([&] { return channel_->Tick(now); });
      if (r.outcome == SendResult::Failed) {
        Deliver(r);
        open = false;
        channel_->Close();
        nextOpen = now + backoff;
      }
    }
  }
  Guarded(printer_, ("Output " + options_.label).c_str(), [&] { channel_.reset(); });
}

}  // namespace cvpos
