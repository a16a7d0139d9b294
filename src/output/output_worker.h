#pragma once
// One output's sender: a thread of its own with a small bounded queue, so a receiver that is
// slow, absent or never reads costs the caller (the GUI thread) one short lock and a copy.
// When the queue is full the oldest measurement is dropped and counted; memory stays flat.
//
// The worker opens its channel (resolves the host, connects to the broker), sends, and on a
// fault opens it again after a back-off that doubles up to kMaxBackoff. A fault is printed
// once, when it begins, and the recovery once; the lamp shows the state and the latest reason.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "measurement/measurement.h"
#include "util/printer.h"

namespace cvpos {

// What one send did.
struct SendResult {
  // Skipped: the measurement holds nothing this output sends (mavlink while tracking).
  enum Outcome { Sent, Dropped, Skipped, Failed };
  Outcome outcome = Sent;
  // Why, for Failed.
  std::string why;
  static SendResult Ok() { return {Sent, ""}; }
  static SendResult Drop() { return {Dropped, ""}; }
  static SendResult Skip() { return {Skipped, ""}; }
  static SendResult Fail(std::string why) { return {Failed, std::move(why)}; }
};

// The kind-specific part of an output; every call comes from the worker's thread.
class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  // Gets ready to send (resolve, connect); empty when ready, else why not.
  virtual std::string Open() = 0;
  virtual SendResult Send(const Measurement& m) = 0;
  // Called between sends, at least every kTickPeriod while open (heartbeats, a broker's
  // traffic); a Failed result closes the channel.
  virtual SendResult Tick(std::chrono::steady_clock::time_point) { return SendResult::Ok(); }
  // After a fault, before the next Open.
  virtual void Close() {}
  // Any thread: the output is ending; a wait inside Open (a broker's answer) ends early.
  void RequestStop() { stopping_ = true; }

 protected:
  bool stopping() const { return stopping_; }

 private:
  std::atomic<bool> stopping_{false};
};

enum class OutputState { Starting, Ok, Fault };

struct OutputStatus {
  OutputState state = OutputState::Starting;
  // The fault, while in Fault.
  std::string fault;
  long sent = 0;
  // Measurements that were never sent: queue overflow, the rate bound, a channel that could
  // not take them, or a fault.
  long dropped = 0;
};

class OutputWorker {
 public:
  static constexpr std::chrono::milliseconds kTickPeriod{50};
  static constexpr std::chrono::milliseconds kFirstBackoff{500};
  static constexpr std::chrono::milliseconds kMaxBackoff{4000};
  // Measurements waiting to be sent at most (per-measurement rate).
  static constexpr size_t kQueueCapacity = 8;

  struct Options {
    // "json 127.0.0.1:6000", the start of every line printed.
    std::string label;
    // Every measurement (bounded by minInterval) instead of the latest one each period.
    bool perMeasurement = false;
    std::chrono::milliseconds period{1000};
    std::chrono::milliseconds minInterval{10};
  };

  OutputWorker(std::unique_ptr<OutputChannel> channel, Options options, const Printer& printer);
  // Stops the thread; the channel is closed and destroyed on it.
  ~OutputWorker();
  OutputWorker(const OutputWorker&) = delete;
  OutputWorker& operator=(const OutputWorker&) = delete;

  // Hands over a measurement; returns at once, whatever the receiver does.
  void Offer(const Measurement& m);
  OutputStatus Status() const;
  const std::string& label() const { return options_.label; }

 private:
  void Loop();
  void Deliver(SendResult r);
  void EnterFault(const std::string& why);
  void MarkOk();

  std::unique_ptr<OutputChannel> channel_;
  const Options options_;
  const Printer& printer_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::deque<Measurement> queue_;
  std::optional<Measurement> latest_;
  OutputStatus status_;
  std::thread thread_;
};

}  // namespace cvpos
