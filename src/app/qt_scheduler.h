#pragma once
#include <QObject>

#include "util/scheduler.h"

namespace cvpos {

// One-shot QTimers on the application's event loop. Precise timers: a coarse timer may fire
// up to 5 % early, which would break the one-second telegram rhythm.
class QtScheduler : public Scheduler {
 public:
  void ScheduleOnce(int ms, std::function<void()> fn) override;

 private:
  // Timers armed here are dropped with the scheduler, never run against a program that is gone.
  QObject context_;
};

}  // namespace cvpos
