#pragma once
// The context every task and handler works in: the shared state plus the services it needs
// (timers, the main window, standard output). One App lives for the whole run.

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/scheduler.h"
#include "app/shared_state.h"
#include "app/view.h"

namespace cvpos {

struct App : SharedState {
  App(Scheduler& scheduler, View& main_view) : sched(scheduler), view(main_view) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Scheduler& sched;
  View& view;

  // Prints one line on standard output and flushes it; tests may replace the sink.
  void Print(const std::string& line) const;
  std::function<void(const std::string&)> printSink;
  // Also told every printed line, from the printing thread (the window's messages panel).
  std::vector<std::function<void(const std::string&)>> lineListeners;

  // Draws the running trackers' overlays into a frame of the frame pump (set by tracking).
  std::function<void(cv::Mat&)> overlay;
  // Lets the operator draw a box on a frame; empty means OpenCV's selectROI ("ROI selector").
  std::function<cv::Rect(const cv::Mat&)> selectRegion;

  // The program's name and its positional arguments, read by each calibration run.
  std::vector<std::string> args;
  // Name of a modal operation in progress (a region selection, a calibration run), else empty.
  // OpenCV's window loop runs events meanwhile, so handlers check it to avoid re-entering.
  std::string busy;
};

// Names a modal operation in app.busy for as long as it runs, and clears it on every way out.
class BusyScope {
 public:
  BusyScope(App& app, const char* what) : app_(app) { app_.busy = what; }
  ~BusyScope() { app_.busy.clear(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  App& app_;
};

}  // namespace cvpos
