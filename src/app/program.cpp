#include "app/program.h"

#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>

#include "app/button_states.h"
#include "app/headless.h"
#include "app/source_factory.h"
#include "app/start_mode.h"
#include "camera/frame_loop.h"
#include "marker/aruco.h"
#include "marker/print_target.h"
#include "output/combined_output.h"
#include "output/telegram.h"
#include "output/udp_socket.h"
#include "session/entry_points.h"
#include "session/frame_pump.h"
#include "session/session.h"
#include "tracking/allocator.h"
#include "tracking/health.h"
#include "tracking/status_lines.h"
#include "ui/automation_map.h"
#include "ui/calibration_window.h"
#include "ui/window_feeds.h"
#include "util/guard.h"
#include "util/line_writer.h"

namespace cvpos {

namespace {

// How long start-up waits for the camera's first picture before it shows the window anyway.
constexpr int kFirstFrameWaitMs = 1000;
// How long the way out waits for printed lines still queued for a slow reader.
constexpr std::chrono::milliseconds kExitFlush{500};

void EndProcess() {
  FlushStandardOutput(kExitFlush);
  std::fflush(stdout);
  std::fflush(stderr);
  // Ending at once keeps OpenCV's window module from tearing down its Qt objects after the
  // application object; nothing is left to save.
  std::_Exit(0);
}

}  // namespace

Program::Program(Options options)
    : app_(sched_, view_), commandLine_(options.commandLine), settings_(options.settings) {
  if (options.printSink) app_.printSink = options.printSink;
  // Every printed line is shown in the window's messages panel, those before the window too.
  auto messages = std::make_shared<MessageInbox>();
  app_.AddLineListener([messages](const std::string& line) { messages->Post(line); });
  app_.args = options.commandLine.args;
  app_.telegramPeriodMs = TelegramPeriodMs(settings_.telegramRate);
  app_.markerOptions = MarkerOptionsFrom(settings_);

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
  // The mode starts Idle and is the session's from here on.
  app_.session = std::make_shared<Session>(app_);
  app_.session->RestoreOrigin(ParseOriginText(settings_.markerOrigin));
  // 6: the main window and its handlers.
  window_ = std::make_unique<MainWindow>(options.iconPath);
  view_.Attach(window_.get());
  std::function<void()> end = options.quit ? options.quit : std::function<void()>(EndProcess);
  // The way out keeps what the run made: a choice changed just before is written to the
  // settings file, and the pictures still queued for a recording reach the disk (bounded).
  std::function<void()> quit = [this, end] {
    Guarded(app_, "Quit", [this] {
      if (keeper_) keeper_->Check();
      if (recorder_) {
        app_.frames->SetFrameListener(nullptr);
        recorder_->Finish(kRecordingFinishWait);
      }
    });
    end();
  };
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
  window_->OnClick("button_aruco", handler("Aruco Start", [this, &app] {
                     Aruco_Click(app);
                     if (view3d_)
                       view3d_->SetTarget(TargetOutlines(ChosenSettings(app.view, app, settings_)));
                   }));
  // The 3-D view: made now, its graph at the first show; fed only while shown.
  view3d_ = std::make_unique<PoseView3D>([&app] { return app.measurement; });
  if (auto* box = qobject_cast<QCheckBox*>(window_->Widget("view3d_shown"))) {
    QObject::connect(box, &QCheckBox::toggled, view3d_.get(),
                     [this](bool on) { view3d_->setVisible(on); });
  }
  window_->OnClick("button_connect", handler("Connect", [&app] { Connect_UDP_Click(app); }));
  window_->OnClick("button_set_origin", handler("Set origin", [&app] {
                     app.session->SetOrigin(WallClockText(std::chrono::system_clock::now()));
                   }));
  window_->OnClick("button_clear_origin",
                   handler("Clear origin", [&app] { app.session->ClearOrigin(); }));
  window_->OnClick(
      "button_print_target", handler("Print target", [this, &app] {
        const AppSettings chosen = ChosenSettings(app.view, app, settings_);
        const std::string error = PrintConfiguredTarget(chosen, kDefaultPrintDpi, kPrintTargetFile);
        app.Print("Print target: " +
                  (error.empty() ? std::string(kPrintTargetFile) + " written at 300 dpi" : error));
      }));
  if (!options.settingsMessage.empty()) app_.Print("Settings: " + options.settingsMessage);
  if (options.settingsFromFile) {
    // The operator's last choices, and the destination as if "Connect" had been pressed.
    RestorePanel(view_, settings_);
    app_.Print("Settings: restored from " + options.settingsPath);
    Connect_UDP_Click(app_);
  }
  // A target given on the command line is the one the next "Aruco Start" takes.
  if (commandLine_.target) view_.SetText("aruco_target_drop", *commandLine_.target);
  // 8: the frame loop, the one reader of the camera. The demo scene is made here, so a bad
  // option ends start-up; any other source is opened by the loop's own thread, so a camera or
  // stream that is slow to answer never holds the window.
  std::unique_ptr<FrameSource> given = std::move(options.source);
  const std::string text = settings_.cameraSource;
  const SourceOptions sourceOptions = SourceOptionsFrom(settings_, commandLine_, app_);
  if (!given && IsDemoSourceText(text)) {
    try {
      given = OpenFrameSource(text, sourceOptions);
    } catch (const std::exception& e) {
      throw CameraSourceError(e.what());
    }
  }
  const bool waitForFirstPicture = bool(given);
  const std::string description = given ? given->describe() : text;
  FrameLoop::Opener opener = SourceOpener(std::move(given), text, sourceOptions);
  app_.frames = std::make_shared<FrameLoop>(
      opener, description, [&app](const std::string& line) { app.Print(line); });
  if (!commandLine_.recordDir.empty()) {
    auto recorder = std::make_shared<Recorder>(commandLine_.recordDir,
                                               [&app](const std::string& l) { app.Print(l); });
    std::string error;
    if (recorder->Start(&error)) {
      recorder_ = recorder;
      app_.frames->SetFrameListener([recorder](const FramePtr& f) { recorder->Push(f); });
    } else {
      app_.Print("Record: " + error);
    }
  }
  if (!commandLine_.logFile.empty()) {
    std::string error;
    log_ = MeasurementLog::Open(commandLine_.logFile, &error);
    if (log_) {
      LogEveryMeasurement(app_, *log_);
    } else {
      app_.Print("Log: " + error);
    }
  }
  app_.frames->Start();
  // The window's messages, readout, plot and camera list (a child of the window).
  app_.hint = [win](const std::string& text) { win->messages()->ShowHint(text); };
  // The marker option check boxes show the options in force and change them.
  struct OptionBox {
    const char* name;
    bool App::MarkerOptions::*flag;
  };
  for (OptionBox o : {OptionBox{"precision_check", &App::MarkerOptions::precision},
                      OptionBox{"pose_filter_check", &App::MarkerOptions::poseFilter},
                      OptionBox{"fast_detection_check", &App::MarkerOptions::fastDetection}}) {
    if (auto* box = qobject_cast<QCheckBox*>(window_->Widget(o.name))) {
      box->setChecked(app_.markerOptions.*o.flag);
      QObject::connect(box, &QCheckBox::toggled, box,
                       [&app, flag = o.flag](bool on) { app.markerOptions.*flag = on; });
    }
  }
  new WindowFeeds(app_, *window_, WindowFeeds::Options{text, cv::Size(settings_.cameraWidth, settings_.cameraHeight), settings_.cameraFps, messages});
  // The first picture of a source that gives one at once (the demo scene) is on screen before
  // the window shows; a camera or stream that is slow to open never delays the window.
  if (waitForFirstPicture) {
    for (int i = 0; i < kFirstFrameWaitMs / 10 && !app_.frames->Latest(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // 9: each start-up task runs once now and arms its own timer.
  Button_controll(app_);
  Show_frames_one(app_);
  Update_statusbar(app_);
  Update_Indicators(app_);
  Output_control(app_);
  SendData(app_);
  keeper_ = std::make_unique<SettingsKeeper>(app_, options.settingsPath, settings_);
  keeper_->Check();
}

void Program::StartMode() {
  Guarded(app_, "Start", [this] {
    const std::string why = StartModeFromCommandLine(app_, commandLine_, settings_);
    if (!why.empty()) app_.Print("Start: " + why);
  });
}

std::vector<std::array<cv::Point3f, 4>> TargetOutlines(const AppSettings& s) {
  std::vector<std::array<cv::Point3f, 4>> out;
  std::optional<TargetSpec> target = ParseTarget(s.markerTarget, nullptr);
  std::optional<cv::aruco::PREDEFINED_DICTIONARY_NAME> dict = DictionaryByName(s.markerDictionary);
  if (!target || !dict) return out;
  if (target->kind == TargetKind::Map && !LoadMarkerMap(target->mapFile, &target->map).empty())
    return out;
  TargetLayout layout =
      LayoutOf(*target, s.markerId, s.markerSize, *cv::aruco::getPredefinedDictionary(*dict));
  for (const TargetMarker& m : layout.markers) out.push_back(m.corners);
  return out;
}

std::string PrintConfiguredTarget(const AppSettings& s, int dpi, const std::string& path) {
  std::string error;
  std::optional<TargetSpec> target = ParseTarget(s.markerTarget, &error);
  if (!target) return error;
  PrintRequest request;
  request.target = *target;
  request.firstId = s.markerId;
  request.markerSizeCm = s.markerSize;
  request.dictionary = s.markerDictionary;
  request.dpi = dpi;
  return PrintTarget(request, path);
}

int RunProgram(int argc, char** argv) {
  // Before any thread exists: large tracker buffers stay mapped between updates instead of
  // being given back and faulted in again every cycle.
  TuneAllocatorForTracking();
  // A reader of standard output (or a peer) that went away shows as EPIPE, never ends the run.
  std::signal(SIGPIPE, SIG_IGN);
  // The capture tells the operator about outages in one line; FFmpeg would repeat its own
  // complaint for every failed read. An explicit setting in the environment still wins.
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", /*overwrite=*/0);
  // The whole line is read before the GUI starts: help, the version and a line that cannot
  // be used need no display.
  CommandLine cl = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  if (cl.help) {
    std::fputs(UsageText(cl.args[0]).c_str(), stdout);
    return 0;
  }
  if (!cl.error.empty()) {
    std::fprintf(stderr, "%s\n\n%s", cl.error.c_str(), UsageText(cl.args[0]).c_str());
    return 2;
  }
  if (cl.version) {
    std::printf("%s\n", VersionText().c_str());
    return 0;
  }
  Program::Options options;
  options.commandLine = cl;
  options.settingsPath = SettingsPath(cl);
  if (!options.settingsPath.empty()) {
    options.settingsFromFile = QFileInfo::exists(QString::fromStdString(options.settingsPath));
    LoadedSettings loaded = LoadSettings(options.settingsPath);
    options.settings = loaded.settings;
    options.settingsMessage = loaded.message;
  }
  ApplyCommandLine(cl, options.settings);
  if (!cl.printTarget.empty()) {
    const std::string error = PrintConfiguredTarget(options.settings, cl.printDpi, cl.printTarget);
    if (error.empty()) {
      std::printf("Print target: %s written at %d dpi\n", cl.printTarget.c_str(), cl.printDpi);
    } else {
      std::printf("Print target: %s\n", error.c_str());
    }
    std::fflush(stdout);
    return error.empty() ? 0 : 1;
  }
  if (cl.headless) {
    QCoreApplication core(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!options.settingsMessage.empty()) std::printf("Settings: %s\n", options.settingsMessage.c_str());
    const int status = RunHeadless(cl, options.settings);
    FlushStandardOutput(kExitFlush);
    std::fflush(stdout);
    std::_Exit(status);
  }
  QApplication qapp(argc, argv);  // takes out Qt's own options (-platform, ...)
  // Qt sets the C locale from the environment; numbers are written with "." regardless, and
  // libraries that print or parse numbers must not see a comma locale either.
  std::setlocale(LC_NUMERIC, "C");
  std::unique_ptr<Program> program;
  try {
    program = std::make_unique<Program>(std::move(options));
  } catch (const CameraSourceError& e) {
    std::fprintf(stderr, "%s\n\n%s", e.what(), UsageText(cl.args[0]).c_str());
    FlushStandardOutput(kExitFlush);
    std::fflush(stdout);
    std::_Exit(2);
  }
  program->window().show();
  StartAutomationMap();
  program->StartMode();
  int status = qapp.exec();
  FlushStandardOutput(kExitFlush);
  std::fflush(stdout);
  std::_Exit(status == 0 ? 0 : status);
}

}  // namespace cvpos
