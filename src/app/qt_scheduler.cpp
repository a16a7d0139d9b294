#include "app/qt_scheduler.h"

#include <cstdio>
#include <exception>

#include <QTimer>

namespace cvpos {

void QtScheduler::ScheduleOnce(int ms, std::function<void()> fn) {
  QTimer::singleShot(ms, Qt::PreciseTimer, &context_, [fn = std::move(fn)] {
    // Tasks catch their own failures; this is the last line of defence for a Qt callback.
    try {
      fn();
    } catch (const std::exception& e) {
      std::printf("Timer task: %s\n", e.what());
      std::fflush(stdout);
    } catch (...) {
      std::printf("Timer task: unknown failure\n");
      std::fflush(stdout);
    }
  });
}

}  // namespace cvpos
