#pragma once
// Keeps the window's additions up to date from the session: every printed line into the messages
// panel, the readout and the live plot from the latest measurement every 200 ms, and the camera
// list, which switches the frame loop's source while the program is idle.

#include <chrono>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>

#include "camera/frame_loop.h"
#include "measurement/measurement.h"
#include "util/busy.h"
#include "util/process_printer.h"
#include "ui/gui_post.h"
#include "ui/main_window.h"

namespace cvpos {

// "Tr.3 (MOSSE) lost its target" (or "Tr.1 (CSRT), Tr.3 (MOSSE) lost their target") for the
// trackers whose last update failed; empty when none did.
std::string NameLostTrackers(const std::vector<TrackerReading>& trackers);

class WindowFeeds : public QObject {
 public:
  // Period of the readout, the plot and the camera lines.
  static constexpr int kPeriodMs = 200;

  struct Options {
    // The --camera text the program started with.
    std::string startedSource = "0";
    // What camera devices are asked for (empty, 0: their own choice).
    cv::Size cameraSize;
    double cameraFps = 0.0;
    // Where the program's printed lines wait for the messages panel (made before the window,
    // already one of the printer's line listeners); without it the panel listens from now on.
    std::shared_ptr<MessageInbox> messages;
  };

  // What the feeds read and print through.
  struct Services {
    ProcessPrinter& printer;
    // The measurement in force.
    std::function<const Measurement&()> latest;
    // The camera whose source the list switches.
    std::shared_ptr<FrameLoop> frames;
    BusyFlag& busy;
  };

  // Lives as a child of the window; starts its timer at once.
  WindowFeeds(Services services, MainWindow& window, Options options);
  ~WindowFeeds() override;

  // One refresh as the timer does it, at `now` (tests call it directly).
  void Tick(std::chrono::steady_clock::time_point now);
  // Switches the camera to `source` (a list entry's source or a typed text) when idle.
  void Choose(const std::string& source);

  // The source running now, and the one being opened ("" when none).
  const std::string& source() const { return current_; }
  const std::string& switching() const { return pending_; }

 private:
  void Switched(const std::string& source, bool ok, const std::string& why);
  std::string CameraInfo() const;

  Services s_;
  MainWindow& window_;
  Options options_;
  QTimer timer_;
  GuiPost post_;
  std::string current_;
  std::string pending_;
};

}  // namespace cvpos
