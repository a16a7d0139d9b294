#pragma once
// Start-up and the event loop of cvpos.

#include <chrono>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QString>

#include "app/command_line.h"
#include "app/qt_scheduler.h"
#include "app/settings_sync.h"
#include "app/shell.h"
#include "app/teardown.h"
#include "camera/frame_source.h"
#include "log/measurement_log.h"
#include "output/output_channels.h"
#include "record/recorder.h"
#include "settings/settings.h"
#include "ui/main_window.h"
#include "ui/pose_view_3d.h"
#include "ui/qt_view.h"

namespace cvpos {

// A camera source that the command line names wrongly (a bad demo option, for instance).
class CameraSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything start-up builds, alive until the process ends.
class Program {
 public:
  struct Options {
    CommandLine commandLine;
    // Replaces the source named on the command line (tests).
    std::unique_ptr<FrameSource> source;
    QString iconPath = "favicon.ico";
    std::function<void(const std::string&)> printSink;
    // What "Quit" and closing the main window do; by default the process ends at once with
    // exit status 0.
    std::function<void()> quit;
    // The settings in force (file and command line), the file they were read from ("" with
    // --no-settings), whether that file existed, and what loading it had to say.
    AppSettings settings;
    std::string settingsPath;
    bool settingsFromFile = false;
    std::string settingsMessage;
  };

  // Runs the start-up sequence: socket, window, capture, then the six tasks once each. Throws
  // CameraSourceError when the --camera text cannot name a source.
  explicit Program(Options options);
  // Stops the workers (frame loop, recorder) before the rest goes.
  ~Program();

  Shell& shell() { return *shell_; }
  MainWindow& window() { return *window_; }

  // Starts the mode the command line names; prints why when it cannot.
  void StartMode();
  // The way out of "Quit", waiting at most recordingWait for a recording's queue.
  void Quit(std::chrono::milliseconds recordingWait);

 private:
  QtScheduler sched_;
  QtView view_;
  std::unique_ptr<Shell> shell_;
  // The workers' lines pass here; closed when they are stopped.
  std::shared_ptr<PrintGate> gate_;
  std::function<void(std::chrono::milliseconds)> quit_;
  CommandLine commandLine_;
  AppSettings settings_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PoseView3D> view3d_;
  std::unique_ptr<SettingsKeeper> keeper_;
  std::unique_ptr<MeasurementLog> log_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<OutputSet> outputs_;
};

// The whole program: command line, QApplication, start-up, event loop. Returns the exit status.
int RunProgram(int argc, char** argv);

// Writes the target the settings configure (target, id, size, dictionary) as a picture to
// print at `dpi` (--print-target and "Print target"); an empty text on success, else one line.
std::string PrintConfiguredTarget(const AppSettings& settings, int dpi, const std::string& path);
// The outlines of the target's markers the settings configure (for the 3-D view); none for a
// target that cannot be used.
std::vector<std::array<cv::Point3f, 4>> TargetOutlines(const AppSettings& settings);
// Where "Print target" writes the picture, in the working folder.
constexpr const char* kPrintTargetFile = "target.png";

}  // namespace cvpos
