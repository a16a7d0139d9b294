#include "calibration/calibration_job.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include <opencv2/core.hpp>

namespace cvpos {

namespace {

// The run is background work: on a busy machine the windows, the frame loop and the telegram
// come first. Linux gives each thread its own nice value.
constexpr int kWorkerNice = 5;

// OpenCV's exception texts span several lines; the operator gets one.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "unknown failure" : line;
}

}  // namespace

CalibrationJob::CalibrationJob(std::vector<std::string> args, Events events, Runner run) {
  worker_ = std::thread([this, args = std::move(args), events = std::move(events),
                         run = std::move(run)] { Work(args, events, run); });
}

CalibrationJob::~CalibrationJob() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void CalibrationJob::Work(const std::vector<std::string>& args, const Events& events,
                          const Runner& run) {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kWorkerNice);
  auto print = [&events](const std::string& line) {
    if (events.print) events.print(line);
  };
  CalibrationOutcome outcome;
  std::string failure;
  // The boundary of the worker: whatever the run throws ends here as one line, and the owner
  // still hears that the run is over.
  try {
    CalibrationHooks hooks;
    hooks.print = print;
    hooks.showFound = events.found;
    hooks.progress = events.progress;
    hooks.cancelled = [this] { return cancel_.load(); };
    outcome = run(args, hooks);
  } catch (const cv::Exception& e) {
    failure = FirstLine(e.err.empty() ? e.what() : e.err);
  } catch (const std::exception& e) {
    failure = FirstLine(e.what());
  } catch (...) {
    failure = "unknown failure";
  }
  if (!failure.empty()) {
    outcome = CalibrationOutcome{};
    outcome.message = "Calibration failed: " + failure;
    print(*outcome.message);
  }
  try {
    if (events.finished) events.finished(outcome);
  } catch (...) {
    // Nobody is left to tell on this thread; the owner's side has its own boundary.
  }
  done_ = true;
}

}  // namespace cvpos
