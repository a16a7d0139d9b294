#include "app/program.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QApplication>

#include "app/source_factory.h"
#include "ui/automation_map.h"
#include "app/button_states.h"
#include "camera/capture.h"
#include "camera/frame_loop.h"
#include "camera/latest_frame_source.h"
#include "app/frame_pump.h"
#include "app/guard.h"
#include "ui/calibration_window.h"
#include "ui/window_feeds.h"
#include "marker/aruco.h"
#include "output/combined_output.h"
#include "output/telegram.h"
#include "output/udp_socket.h"
#include "tracking/health.h"
#include "tracking/status_lines.h"
#include "tracking/tracker_set.h"

namespace cvpos {

namespace {

bool IsNumber(const std::string& s) {
  if (s.size() < 2 || s[0] != '-') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (!(s[i] >= '0' && s[i] <= '9') && s[i] != '.') return false;
  }
  return true;
}

// How long start-up waits for the camera's first picture before it shows the window anyway.
constexpr int kFirstFrameWaitMs = 1000;

void EndProcess() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Ending at once keeps OpenCV's window module from tearing down its Qt objects after the
  // application object; nothing is left to save.
  std::_Exit(0);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& argv) {
  CommandLine cl;
  cl.args.push_back(argv.empty() ? std::string("cvpos") : argv[0]);
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-h" || a == "--h" || a == "--help") {
      cl.help = true;
    } else if (a == "--camera") {
      if (i + 1 >= argv.size() || argv[i + 1].empty()) {
        cl.error = "--camera needs a source: a device index, a file, a URL or demo";
        return cl;
      }
      cl.camera = argv[++i];
    } else if (a.rfind("--camera=", 0) == 0) {
      cl.camera = a.substr(9);
      if (cl.camera.empty()) {
        cl.error = "--camera needs a source: a device index, a file, a URL or demo";
        return cl;
      }
    } else if (a.size() > 1 && a[0] == '-' && !IsNumber(a)) {
      cl.error = "unknown option " + a;
      return cl;
    } else {
      cl.args.push_back(a);
    }
  }
  return cl;
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " [--camera SOURCE] [FOLDER ENDING ROWS COLUMNS ITERATIONS]\n"
         "\n"
         "Computer vision position estimation: tracks an object or an ArUco marker in the\n"
         "camera picture and sends the position once a second as a UDP telegram.\n"
         "\n"
         "  --camera SOURCE  what to read pictures from (default: camera device 0):\n"
         "                   a device index (0, 1, ...), a video file, an image sequence\n"
         "                   such as frames/img_%04d.png, a stream URL, or 'demo' for the\n"
         "                   built-in demo scene\n"
         "  -h, --h, --help  print this text and exit\n"
         "\n"
         "The five positional arguments override the calibration defaults, read at each\n"
         "calibration run: picture folder (./Cal_Images), file ending (jpg), rows (9) and\n"
         "columns (6) of inner chessboard corners, and the refinement iterations (33).\n"
         "\n"
         "Run it in a folder that holds Calibration/, Cal_Images/ and favicon.ico.\n";
}

Program::Program(Options options) : app_(sched_, view_) {
  if (options.printSink) app_.printSink = options.printSink;
  // Every printed line is shown in the window's messages panel, those before the window too.
  auto messages = std::make_shared<MessageInbox>();
  app_.lineListeners.push_back([messages](const std::string& line) { messages->Post(line); });
  app_.args = options.commandLine.args;

  // 1-3: the telegram socket and its first destination, before anything else.
  app_.main_socket = UdpSocket::Create();
  app_.ip = "localhost";
  app_.port = 5433;
  // A socket the system refused is not reported as created; each send tries again to make it.
  app_.Print(app_.main_socket->IsOpen()
                 ? "Program: Socket Created"
                 : "Program: cannot create the UDP socket; telegrams fail until it can be made");
  // 4-5
  app_.tms = 100;
  app_.arucoRunning = false;
  app_.trackRunning = false;
  // 6: the main window and its handlers.
  window_ = std::make_unique<MainWindow>(options.iconPath);
  view_.Attach(window_.get());
  std::function<void()> quit = options.quit ? options.quit : std::function<void()>(EndProcess);
  App& app = app_;
  MainWindow* win = window_.get();
  auto handler = [&app](const char* name, std::function<void()> body) {
    return [&app, name, body] {
      if (!app.busy.empty()) {
        app.Print(std::string(name) + ": wait until the " + app.busy + " has ended");
        return;
      }
      Guarded(app, name, body);
    };
  };
  window_->OnClick("button_quit", quit);
  window_->onClose = quit;
  window_->OnClick("button_start_multiple",
                   handler("Start Tracker", [&app] { Click_multi_start(app); }));
  window_->OnClick("button_stop_all", handler("Stop All", [&app] { Stop_all_trackers(app); }));
  window_->OnClick("button_calibrate", handler("Calibrate", [&app, win] { Cal_Click(app, win); }));
  window_->OnClick("button_aruco", handler("Aruco Start", [&app] { Aruco_Click(app); }));
  window_->OnClick("button_connect", handler("Connect", [&app] { Connect_UDP_Click(app); }));
  app_.overlay = [&app](cv::Mat& frame) { DrawTrackerOverlays(app, frame); };
  // 7
  app_.tList.clear();
  app_.aList.clear();
  // 8: the frame loop, the one reader of the camera. The demo scene is made here, so a bad
  // option ends start-up; any other source is opened by the loop's own thread, so a camera or
  // stream that is slow to answer never holds the window.
  std::unique_ptr<FrameSource> given = std::move(options.source);
  const std::string text = options.commandLine.camera;
  if (!given && IsDemoSourceText(text)) {
    try {
      given = OpenFrameSource(text);
    } catch (const std::exception& e) {
      throw CameraSourceError(e.what());
    }
  }
  FrameLoop::Opener opener;
  std::string description;
  if (given) {
    description = given->describe();
    auto holder = std::make_shared<std::unique_ptr<FrameSource>>(std::move(given));
    opener = [holder] { return std::move(*holder); };
  } else {
    description = text;
    opener = [text] { return OpenFrameSource(text); };
  }
  app_.frames = std::make_shared<FrameLoop>(
      opener, description, [&app](const std::string& line) { app.Print(line); });
  app_.frames->Start();
  // The window's messages, readout, plot and camera list (a child of the window).
  new WindowFeeds(app_, *window_, WindowFeeds::Options{text, cv::Size(), 0.0, messages});
  // Readers that still take one frame at a time get copies of the newest frame.
  app_.cap = std::make_shared<Capture>(std::make_unique<LatestFrameSource>(app_.frames), nullptr);
  // The first picture, when the camera gives one soon, is on screen before the window shows.
  for (int i = 0; i < kFirstFrameWaitMs / 10 && !app_.frames->Latest(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // 9: each start-up task runs once now and arms its own timer.
  Button_controll(app_);
  Show_frames_one(app_);
  Update_statusbar(app_);
  Update_Indicators(app_);
  Output_control(app_);
  SendData(app_);
}

int RunProgram(int argc, char** argv) {
  // The capture tells the operator about outages in one line; FFmpeg would repeat its own
  // complaint for every failed read. An explicit setting in the environment still wins.
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", /*overwrite=*/0);
  std::vector<std::string> raw(argv, argv + argc);
  // Help needs no display, so it is answered before the GUI starts.
  for (size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == "-h" || raw[i] == "--h" || raw[i] == "--help") {
      std::fputs(UsageText(raw[0]).c_str(), stdout);
      return 0;
    }
  }
  QApplication qapp(argc, argv);  // takes out Qt's own options (-platform, ...)
  // Qt sets the C locale from the environment; numbers are written with "." regardless, and
  // libraries that print or parse numbers must not see a comma locale either.
  std::setlocale(LC_NUMERIC, "C");
  CommandLine cl = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  if (!cl.error.empty()) {
    std::fprintf(stderr, "%s\n\n%s", cl.error.c_str(), UsageText(cl.args[0]).c_str());
    return 2;
  }
  Program::Options options;
  options.commandLine = cl;
  std::unique_ptr<Program> program;
  try {
    program = std::make_unique<Program>(std::move(options));
  } catch (const CameraSourceError& e) {
    std::fprintf(stderr, "%s\n\n%s", e.what(), UsageText(cl.args[0]).c_str());
    std::fflush(stdout);
    std::_Exit(2);
  }
  program->window().show();
  StartAutomationMap();
  int status = qapp.exec();
  std::fflush(stdout);
  std::_Exit(status == 0 ? 0 : status);
}

}  // namespace cvpos
