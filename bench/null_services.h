#pragma once
// Timers that never fire and a window that shows nothing, for benchmarks of one task run.

#include <benchmark/benchmark.h>

#include "util/scheduler.h"
#include "ui/view.h"

namespace cvpos::bench {

class NoTimers : public Scheduler {
 public:
  void ScheduleOnce(int, std::function<void()>) override {}
};

class NoWindow : public View {
 public:
  std::string Text(const std::string&) const override { return {}; }
  void SetText(const std::string&, const std::string&) override {}
  void SetFill(const std::string&, const std::string&) override {}
  void SetBackground(const std::string&, const std::string&) override {}
  void SetEnabled(const std::string&, bool) override {}
  // The picture is kept from being optimised away, as a real window would read it.
  void SetPicture(const cv::Mat& rgb) override { benchmark::DoNotOptimize(rgb.data); }
};

}  // namespace cvpos::bench
