#pragma once
// A calibration run on a worker thread of its own, so that no window and no timer waits for
// it. Everything the run reports goes to `Events`, called on the worker thread; the owner
// hands it on to its own thread.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "calibration/calibration_run.h"

namespace cvpos {

class CalibrationJob {
 public:
  using Runner =
      std::function<CalibrationOutcome(const std::vector<std::string>&, const CalibrationHooks&)>;

  // Called on the worker thread; any may be empty.
  struct Events {
    std::function<void(const std::string&)> print;
    std::function<void(const cv::Mat&)> found;
    std::function<void(const CalibrationProgress&)> progress;
    // Always called, exactly once and last, also when the run threw or was cancelled.
    std::function<void(const CalibrationOutcome&)> finished;
  };

  // Starts `run` (RunCalibration unless a test says otherwise) on the program's arguments.
  CalibrationJob(std::vector<std::string> args, Events events, Runner run = RunCalibration);
  // Cancels the run and waits for the worker: only a run that is already writing its files
  // goes on to its end.
  ~CalibrationJob();
  CalibrationJob(const CalibrationJob&) = delete;
  CalibrationJob& operator=(const CalibrationJob&) = delete;

  // Asks the run to stop at its next step; it then writes nothing.
  void Cancel() { cancel_ = true; }
  bool cancelRequested() const { return cancel_; }
  // The worker has called `finished`.
  bool done() const { return done_; }

 private:
  void Work(const std::vector<std::string>& args, const Events& events, const Runner& run);

  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::thread worker_;
};

}  // namespace cvpos
