#include "app/teardown.h"

#include <csignal>

#include <atomic>

namespace cvpos {

namespace {

volatile std::sig_atomic_t gStop = 0;

extern "C" void OnStopSignal(int) { gStop = 1; }

}  // namespace

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // A read interrupted by the signal is restarted; the flag is looked at by the event loop.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() { return gStop != 0; }

void RequestStop() { gStop = 1; }

void PrintGate::Print(const std::string& line) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!closed_) printer_.Print(line);
}

void PrintGate::Close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  closed_ = true;
}

std::function<void(const std::string&)> PrintGate::Line() {
  std::shared_ptr<PrintGate> self = shared_from_this();
  return [self](const std::string& line) { self->Print(line); };
}

}  // namespace cvpos
