#include "engine/worker_priority.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace cvpos {

bool RunBelowTheWindow() {
#ifdef __linux__
  // On Linux the nice value belongs to the thread (its id names it for setpriority).
  const id_t self = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (errno != 0) return false;
  return setpriority(PRIO_PROCESS, self, now + kMeasuringNiceness) == 0;
#else
  return false;
#endif
}

void StartOpenCvWorkersBelowTheWindow() {
  std::thread starter([] {
    if (!RunBelowTheWindow()) return;
    // Enough work for every worker to be woken, hence made, by this thread or its workers.
    const int stripes = std::max(1, cv::getNumThreads()) * 4;
    std::atomic<int> done{0};
    cv::parallel_for_(cv::Range(0, stripes), [&done](const cv::Range& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      done += r.size();
    });
  });
  starter.join();
}

}  // namespace cvpos
