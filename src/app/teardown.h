#pragma once
// The end of a run: the stop signals, and the gate that the workers' lines pass through.
//
// SIGINT and SIGTERM are caught from the first line of main on; the handler only sets a flag,
// which start-up's waits and the event loop's watch look at, so a signal at any moment ends
// the run through the normal way out with exit status 0.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "util/printer.h"

namespace cvpos {

// How often the event loop looks at the stop flag.
constexpr int kStopWatchPeriodMs = 50;
// What the way out after a signal may spend on the frame loop and on a recording's queue; with
// the last flush of standard output it stays within the 2 s a service manager is given.
constexpr std::chrono::milliseconds kStopFrameLoopWait{300};
constexpr std::chrono::milliseconds kStopRecordingWait{700};

// Installs the handlers for SIGINT and SIGTERM (again: harmless).
void InstallStopSignals();
// A stop signal has arrived.
bool StopRequested();
// Sets the flag as a signal would (tests).
void RequestStop();

// Lines from worker threads go through here to the printer until Close(): a worker abandoned
// in a camera read that cannot be interrupted may wake after the printer is gone.
class PrintGate : public std::enable_shared_from_this<PrintGate> {
 public:
  explicit PrintGate(const Printer& printer) : printer_(printer) {}
  // Prints the line unless the gate is closed.
  void Print(const std::string& line) const;
  // From now on lines are dropped; waits for a line being printed.
  void Close();
  // Print as a function that keeps the gate alive.
  std::function<void(const std::string&)> Line();

 private:
  const Printer& printer_;
  // Recursive: a line listener on a worker's thread may print through the gate again.
  mutable std::recursive_mutex mutex_;
  bool closed_ = false;
};

}  // namespace cvpos
