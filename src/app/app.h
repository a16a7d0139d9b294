#pragma once
// The context every task and handler works in: the shared state plus the services it needs
// (timers, the main window, standard output). One App lives for the whole run.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "util/scheduler.h"
#include "app/shared_state.h"
#include "app/view.h"
#include "util/printer.h"

namespace cvpos {

class LineWriter;
class Session;

struct App : SharedState, Printer {
  App(Scheduler& scheduler, View& main_view) : sched(scheduler), view(main_view) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Scheduler& sched;
  View& view;

  // Prints one line on standard output. Never waits for the reader: a stalled reader loses
  // lines (they are counted), a closed one ends the printing, not the program. Any thread may
  // print; lines never interleave.
  void Print(const std::string& line) const override;
  // Takes the lines in place of standard output, called synchronously and in order (tests).
  std::function<void(const std::string&)> printSink;
  // Where lines go without a sink; empty means the process's standard output.
  std::shared_ptr<LineWriter> lineWriter;
  // Also hands every printed line to listener, on the thread that printed it and in printing
  // order; a listener passes the line on to its own thread. A line a listener prints itself
  // goes out but reaches no listener.
  void AddLineListener(std::function<void(const std::string&)> listener);

  // Period of the telegram sender in milliseconds.
  int telegramPeriodMs = 1000;

  // The opt-in marker options, switched on by the command line, the settings or the window's
  // check boxes; "Aruco Start" hands them to the estimator.
  struct MarkerOptions {
    bool precision = false;
    bool poseFilter = false;
    double filterMinCutoff = 1.0;
    double filterBeta = 0.007;
    bool fastDetection = false;
  } markerOptions;

  // The owner of the mode and of the measuring work; made at start-up.
  std::shared_ptr<Session> session;
  // Number of the frame the live view showed last; a frame is converted for display once.
  long shownFrame = 0;
  // Shows the operator a how-to sentence in the window (the region selector's keys); empty
  // without a window.
  std::function<void(const std::string&)> hint;
  // Lets the operator draw a box on a frame; empty means OpenCV's selectROI ("ROI selector").
  std::function<cv::Rect(const cv::Mat&)> selectRegion;

  // The program's name and its positional arguments, read by each calibration run.
  std::vector<std::string> args;
  // Name of a modal operation in progress (a region selection, a calibration run), else empty.
  // OpenCV's window loop runs events meanwhile, so handlers check it to avoid re-entering.
  std::string busy;

 private:
  mutable std::mutex printMutex_;
  std::vector<std::function<void(const std::string&)>> lineListeners_;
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
