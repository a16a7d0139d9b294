#pragma once
// One-shot timers on the event loop. Periodic tasks re-arm themselves as their last step, so a
// period counts from the end of one run to the start of the next.

#include <functional>

namespace cvpos {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Calls fn once, on the GUI thread, after at least ms milliseconds.
  virtual void ScheduleOnce(int ms, std::function<void()> fn) = 0;
};

}  // namespace cvpos
