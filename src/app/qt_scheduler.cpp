#include "app/qt_scheduler.h"

#include <exception>
#include <string>

#include <QTimer>

#include "util/guard.h"
#include "util/line_writer.h"

namespace cvpos {

void QtScheduler::ScheduleOnce(int ms, std::function<void()> fn) {
  QTimer::singleShot(ms, Qt::PreciseTimer, &context_, [fn = std::move(fn)] {
    // Tasks catch their own failures; this is the last line of defence for a Qt callback.
    try {
      fn();
    } catch (const std::exception& e) {
      StandardOutput().Write(std::string("Timer task: ") + OneLine(e.what()));
    } catch (...) {
      StandardOutput().Write("Timer task: unknown failure");
    }
  });
}

}  // namespace cvpos
