// Measuring yields to the window: the engine's thread and OpenCV's workers run at a lower
// priority than the GUI thread, which keeps its own.

#include "engine/worker_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace cvpos {
namespace {

// The lowest priority a thread can be given: a run that starts near it ends there.
constexpr int kLowestNice = 19;

int NiceOf(pid_t thread) {
  return getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

pid_t ThisThread() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Runs first in this binary: OpenCV's workers must not exist before the start-up call.
TEST(WorkerPriority, OpenCvWorkersAreMadeBelowTheWindowAndTheCallerKeepsItsOwn) {
  const pid_t gui = ThisThread();
  const int guiNice = NiceOf(gui);
  StartOpenCvWorkersBelowTheWindow();
  EXPECT_EQ(NiceOf(gui), guiNice) << "the calling (GUI) thread keeps its priority";

  // Work parallel enough for the workers to take part, started from the GUI thread.
  std::mutex m;
  std::set<pid_t> workers;
  cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t self = ThisThread();
    if (self == gui) return;
    std::lock_guard<std::mutex> lock(m);
    workers.insert(self);
  });
  if (cv::getNumThreads() <= 1) GTEST_SKIP() << "OpenCV runs without worker threads here";
  ASSERT_FALSE(workers.empty()) << "no worker took part";
  for (pid_t w : workers) {
    EXPECT_GE(NiceOf(w), std::min(kLowestNice, guiNice + kMeasuringNiceness)) << "worker thread " << w;
  }
}

TEST(WorkerPriority, AThreadLowersOnlyItself) {
  const int before = NiceOf(ThisThread());
  int inside = 0;
  bool took = false;
  std::thread t([&] {
    took = RunBelowTheWindow();
    inside = NiceOf(ThisThread());
  });
  t.join();
  ASSERT_TRUE(took);
  EXPECT_EQ(inside, std::min(kLowestNice, before + kMeasuringNiceness));
  EXPECT_EQ(NiceOf(ThisThread()), before);
}

}  // namespace
}  // namespace cvpos
