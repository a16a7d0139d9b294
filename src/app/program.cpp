#include "app/program.h"

#include <csignal>
#include <clocale>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include "app/button_states.h"
#include "app/check_calibration.h"
#include "util/guard.h"
#include "app/headless.h"
#include "app/outputs_wiring.h"
#include "app/start_mode.h"
#include "app/teardown.h"
#include "engine/worker_priority.h"
#include "tracking/allocator.h"
#include "util/line_writer.h"
#include "sources/source_factory.h"
#include "camera/frame_loop.h"
#include "ui/calibration_window.h"
#include "ui/messages_panel.h"
#include "ui/region_selector.h"
#include "calibration/calibration_run.h"
#include "ui/window_feeds.h"
#include "marker/aruco.h"
#include "marker/print_target.h"
#include "output/telegram.h"
#include "output/udp_socket.h"
#include "session/session.h"
#include "ui/automation_map.h"
#include "ui/outputs_list.h"
#include "ui/presenters.h"

namespace cvpos {

namespace {

// How long start-up waits for the camera's first picture before it shows the window anyway.
constexpr int kFirstFrameWaitMs = 1000;
// How long the way out waits for printed lines still queued for a slow reader.
constexpr std::chrono::milliseconds kExitFlush{500};

// Telegrams are sent, but only the other lines reach standard output (a service's journal).
std::function<void(const std::string&)> WithoutTelegrams() {
  return [](const std::string& line) {
    if (!IsTelegramLine(line)) StandardOutput().Write(line);
  };
}

// Why the positional calibration arguments cannot be used; empty when they can (or are none).
std::string CalibrationArgumentsProblem(const std::vector<std::string>& args) {
  const size_t given = args.empty() ? 0 : args.size() - 1;
  if (given == 0) return "";
  if (given < 5) {
    std::string listed;
    for (size_t i = 1; i < args.size(); ++i) listed += (i > 1 ? " " : "") + args[i];
    return "the calibration arguments FOLDER ENDING ROWS COLUMNS ITERATIONS come all five or "
           "not at all; " + std::to_string(given) + " given (" + listed + ")";
  }
  SettingsReading reading = ReadCalibrationSettings(args);
  return reading.error;
}

// A window needs a display; without one Qt would abort the process. An offscreen or other
// explicit platform needs none.
bool HasDisplay(const std::vector<std::string>& argv) {
  for (const std::string& a : argv) {
    if (a == "-platform" || a == "--platform" || a.rfind("-platform=", 0) == 0 ||
        a.rfind("--platform=", 0) == 0) {
      return true;
    }
  }
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) {
    return true;
  }
  return !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

constexpr const char* kNoDisplay =
    "cvpos: no display: use --headless to run without a window (or set DISPLAY)";

// A display that is named but cannot be reached ends Qt's start-up with a fatal message; the
// operator gets ours and the usual status for a run that could not start.
void NoDisplayWatch(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", kNoDisplay);
    std::fflush(stderr);
    std::_Exit(2);
  }
}

CalibrationServices CalibrationServicesOf(Shell& shell) {
  return CalibrationServices{shell.printer, shell.sched, shell.busy, shell.frames, shell.args};
}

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
    : commandLine_(options.commandLine), settings_(options.settings) {
  // A fast replay is measured frame by frame and ends at the recording's end.
  std::shared_ptr<ReplayPacer> pacer = ReplayPacerFor(commandLine_, settings_, [this] {
    Guarded(shell_->printer, "Replay", [this] {
      shell_->printer.Print("Replay: end of the recording; measuring stopped");
      shell_->session->StopAll();
    });
  });
  // The mode starts Idle and is the session's from here on.
  shell_ = std::make_unique<Shell>(sched_, view_, SessionOptionsFrom(settings_, pacer));
  Shell& shell = *shell_;
  ProcessPrinter& printer = shell.printer;
  gate_ = std::make_shared<PrintGate>(printer);
  if (options.printSink) {
    printer.printSink = options.printSink;
  } else if (settings_.quietTelegrams) {
    printer.printSink = WithoutTelegrams();
  }
  // Every printed line is shown in the window's messages panel, those before the window too.
  auto messages = std::make_shared<MessageInbox>();
  printer.AddLineListener([messages](const std::string& line) { messages->Post(line); });
  shell.args = options.commandLine.args;
  shell.sender.SetPeriodMs(TelegramPeriodMs(settings_.telegramRate));
  shell.buttons.markerOptions = MarkerOptionsFrom(settings_);

  // 1-3: the telegram socket and its first destination, before anything else.
  shell.sender.UseSocket(UdpSocket::Create());
  shell.sender.SetDestination("localhost", 5433);
  // A socket the system refused is not reported as created; each send tries again to make it.
  printer.Print(shell.sender.socket()->IsOpen()
                    ? "Program: Socket Created"
                    : "Program: cannot create the UDP socket; telegrams fail until it can be made");
  // 4-5
  shell.session->RestoreOrigin(ParseOriginText(settings_.markerOrigin));
  // 6: the main window and its handlers.
  window_ = std::make_unique<MainWindow>(options.iconPath);
  view_.Attach(window_.get());
  std::function<void()> end = options.quit ? options.quit : std::function<void()>(EndProcess);
  // The way out keeps what the run made: a choice changed just before is written to the
  // settings file, and the pictures still queued for a recording reach the disk (bounded).
  quit_ = [this, end](std::chrono::milliseconds recordingWait) {
    Guarded(shell_->printer, "Quit", [this, recordingWait] {
      if (keeper_) keeper_->Flush();
      if (recorder_) {
        shell_->frames->SetFrameListener(nullptr);
        recorder_->Finish(recordingWait);
      }
    });
    end();
  };
  std::function<void()> quit = [this] { Quit(kRecordingFinishWait); };
  MainWindow* win = window_.get();
  auto handler = [&shell](const char* name, std::function<void()> body) {
    return [&shell, name, body] {
      if (shell.busy.busy()) {
        shell.printer.Print(std::string(name) + ": wait until the " + shell.busy.name +
                            " has ended");
        return;
      }
      Guarded(shell.printer, name, body);
    };
  };
  window_->OnClick("button_quit", quit);
  window_->onClose = quit;
  window_->OnClick("button_start_multiple",
                   handler("Start Tracker", [&shell] { shell.buttons.Click_multi_start(); }));
  window_->OnClick("button_stop_all",
                   handler("Stop All", [&shell] { shell.buttons.Stop_all_trackers(); }));
  const BoardChoice board = CalibrationBoardFrom(settings_, shell.args);
  window_->OnClick("button_calibrate", handler("Calibrate", [&shell, win, board] {
                     // The settings' board, until the operator picks one in the window.
                     CalibrationWindow* w = Cal_Click(CalibrationServicesOf(shell), win);
                     if (w && !w->boardChosen()) w->SetBoard(board);
                   }));
  window_->OnClick("button_aruco", handler("Aruco Start", [this, &shell] {
                     shell.buttons.Aruco_Click();
                     if (view3d_)
                       view3d_->SetTarget(TargetOutlines(ChosenSettings(shell.view, shell, settings_)));
                   }));
  // The 3-D view: made now, its graph at the first show; fed only while shown.
  view3d_ = std::make_unique<PoseView3D>([&shell] { return shell.session->latest(); });
  if (auto* box = qobject_cast<QCheckBox*>(window_->Widget("view3d_shown"))) {
    QObject::connect(box, &QCheckBox::toggled, view3d_.get(),
                     [this](bool on) { view3d_->setVisible(on); });
  }
  window_->OnClick("button_connect", handler("Connect", [&shell] {
                     Connect_UDP_Click(shell.view, shell.sender, shell.printer);
                   }));
  window_->OnClick("button_set_origin", handler("Set origin", [&shell] {
                     shell.session->SetOrigin(WallClockText(std::chrono::system_clock::now()));
                   }));
  window_->OnClick("button_clear_origin",
                   handler("Clear origin", [&shell] { shell.session->ClearOrigin(); }));
  window_->OnClick(
      "button_print_target", handler("Print target", [this, &shell] {
        const AppSettings chosen = ChosenSettings(shell.view, shell, settings_);
        const std::string error = PrintConfiguredTarget(chosen, kDefaultPrintDpi, kPrintTargetFile);
        shell.printer.Print("Print target: " + (error.empty() ? std::string(kPrintTargetFile) +
                                                                    " written at 300 dpi"
                                                              : error));
      }));
  if (!options.settingsMessage.empty()) printer.Print("Settings: " + options.settingsMessage);
  if (options.settingsFromFile || GivesPanelValues(commandLine_)) {
    // The operator's last choices (and what the command line names), and the destination as
    // if "Connect" had been pressed.
    RestorePanel(view_, settings_);
    if (options.settingsFromFile) printer.Print("Settings: restored from " + options.settingsPath);
    Connect_UDP_Click(shell.view, shell.sender, printer);
  }
  // A target given on the command line is the one the next "Aruco Start" takes.
  if (commandLine_.target) view_.SetText("aruco_target_drop", *commandLine_.target);
  // 8: the frame loop, the one reader of the camera. The demo scene is made here, so a bad
  // option ends start-up; any other source is opened by the loop's own thread, so a camera or
  // stream that is slow to answer never holds the window.
  std::unique_ptr<FrameSource> given = std::move(options.source);
  const std::string text = settings_.cameraSource;
  const SourceOptions sourceOptions = SourceOptionsFrom(settings_, commandLine_, gate_->Line());
  if (!given && IsDemoSourceText(text)) {
    try {
      given = OpenFrameSource(text, sourceOptions);
    } catch (const std::exception& e) {
      throw CameraSourceError(e.what());
    }
  }
  SetDemoCalibrationFolder(IsDemoSourceText(text) ? kDemoCalibrationFolder : "");
  const bool waitForFirstPicture = bool(given);
  const std::string description = given ? given->describe() : text;
  FrameLoop::Opener opener = SourceOpener(std::move(given), text, sourceOptions, pacer);
  shell.UseFrames(std::make_shared<FrameLoop>(opener, description, gate_->Line()));
  if (!commandLine_.recordDir.empty()) {
    auto recorder = std::make_shared<Recorder>(commandLine_.recordDir, gate_->Line());
    std::string error;
    if (recorder->Start(&error)) {
      recorder_ = recorder;
    } else {
      printer.Print("Record: " + error);
    }
  }
  if (!commandLine_.logFile.empty()) {
    std::string error;
    log_ = MeasurementLog::Open(commandLine_.logFile, &error);
    if (!log_) printer.Print("Log: " + error);
  }
  RouteMeasurements(shell, log_.get());
  shell.frames->Start();
  // The outputs besides the telegram, on threads of their own, and their list in the window.
  outputs_ = StartOutputs(*shell.session, printer, settings_);
  if (outputs_) {
    std::weak_ptr<OutputSet> outputs = outputs_;
    window_->AddUnderMessages(new OutputsList(
        [outputs] {
          auto set = outputs.lock();
          return set ? set->Statuses() : std::vector<OutputSet::Entry>{};
        },
        window_.get()));
  }
  StartMeasuring(shell, recorder_, pacer || std::isinf(settings_.measureRate));
  // The window's messages, readout, plot and camera list (a child of the window).
  shell.buttons.hint = [win](const std::string& text) { win->messages()->ShowHint(text); };
  // Our own selector: it fits the screen, says what to do and takes the keyboard alone.
  shell.buttons.selectRegion = [win](const cv::Mat& frame) {
    return SelectRegionOnScreen(frame, win);
  };
  // The marker option check boxes show the options in force and change them.
  struct OptionBox {
    const char* name;
    bool MarkerOptions::*flag;
  };
  for (OptionBox o : {OptionBox{"precision_check", &MarkerOptions::precision},
                      OptionBox{"pose_filter_check", &MarkerOptions::poseFilter},
                      OptionBox{"fast_detection_check", &MarkerOptions::fastDetection}}) {
    if (auto* box = qobject_cast<QCheckBox*>(window_->Widget(o.name))) {
      box->setChecked(shell.buttons.markerOptions.*o.flag);
      QObject::connect(box, &QCheckBox::toggled, box, [&shell, flag = o.flag](bool on) {
        shell.buttons.markerOptions.*flag = on;
      });
    }
  }
  WindowFeeds::Services feeds{
      printer, [&shell]() -> const Measurement& { return shell.session->latest(); },
      shell.frames, shell.busy};
  new WindowFeeds(feeds, *window_,
                  WindowFeeds::Options{text,
                                       cv::Size(settings_.cameraWidth, settings_.cameraHeight),
                                       settings_.cameraFps, messages});
  // The first picture of a source that gives one at once (the demo scene) is on screen before
  // the window shows; a camera or stream that is slow to open never delays the window.
  if (waitForFirstPicture) {
    for (int i = 0; i < kFirstFrameWaitMs / 10 && !StopRequested() && !shell.frames->Latest();
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // 9: each start-up task runs once now and arms its own timer.
  Button_controll(shell.sched, shell.view, printer,
                  [&shell] { return shell.session->latest().mode; });
  shell.live.Show_frames_one();
  shell.panel.Update_statusbar();
  shell.panel.Update_Indicators();
  shell.panel.Output_control();
  shell.sender.SendData();
  keeper_ = std::make_unique<SettingsKeeper>(shell, options.settingsPath, settings_);
  keeper_->Check();
}

Program::~Program() {
  // The workers stop before anything they print through or post to goes: the frame loop (a
  // read that blocks is abandoned), then the recording's queue, then their lines. Measuring
  // ends before all of them.
  shell_->session->StopEngine();
  if (shell_->frames) shell_->frames->Stop(kStopFrameLoopWait);
  if (recorder_) recorder_->Finish(kStopRecordingWait);
  gate_->Close();
}

void Program::Quit(std::chrono::milliseconds recordingWait) { quit_(recordingWait); }

void Program::StartMode() {
  Guarded(shell_->printer, "Start", [this] {
    const std::string why = StartModeFromCommandLine(*shell_, commandLine_, settings_);
    if (!why.empty()) shell_->printer.Print("Start: " + why);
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
  // First of all: a signal at any moment from here on ends the run through its way out.
  InstallStopSignals();
  // Before any thread exists: large tracker buffers stay mapped between updates instead of
  // being given back and faulted in again every cycle.
  TuneAllocatorForTracking();
  // Measuring yields to the window: OpenCV's workers are made now, at a lower priority.
  StartOpenCvWorkersBelowTheWindow();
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
  if (const std::string why = CalibrationArgumentsProblem(cl.args); !why.empty()) {
    std::fprintf(stderr, "%s\n\n%s", why.c_str(), UsageText(cl.args[0]).c_str());
    return 2;
  }
  // The drift check and printing a target never open a window.
  if (!cl.headless && cl.checkCalibration.empty() && cl.printTarget.empty() &&
      !HasDisplay(std::vector<std::string>(argv, argv + argc))) {
    std::fprintf(stderr, "%s\n", kNoDisplay);
    return 2;
  }
  if (!cl.monitor.empty()) {
    const int status = RunMonitor(cl, argc, argv);
    FlushStandardOutput(kExitFlush);
    std::fflush(stdout);
    std::_Exit(status);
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
  if (!cl.checkCalibration.empty()) {
    if (!options.settingsMessage.empty())
      std::printf("Settings: %s\n", options.settingsMessage.c_str());
    return RunCalibrationCheck(cl, options.settings);
  }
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
    // Through the line writer, in order with every later line.
    if (!options.settingsMessage.empty()) {
      StandardOutput().Write("Settings: " + options.settingsMessage);
    }
    const int status = RunHeadless(cl, options.settings);
    FlushStandardOutput(kExitFlush);
    std::fflush(stdout);
    std::_Exit(status);
  }
  QtMessageHandler previous = qInstallMessageHandler(NoDisplayWatch);
  QApplication qapp(argc, argv);  // takes out Qt's own options (-platform, ...)
  qInstallMessageHandler(previous);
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
  // SIGINT and SIGTERM take the way out of "Quit", with a shorter wait for a recording; one
  // that came during start-up is seen at the first look.
  QTimer stopWatch;
  QObject::connect(&stopWatch, &QTimer::timeout, [&program, &stopWatch] {
    if (!StopRequested()) return;
    stopWatch.stop();
    program->Quit(kStopRecordingWait);
  });
  stopWatch.start(kStopWatchPeriodMs);
  if (StopRequested()) program->Quit(kStopRecordingWait);
  program->window().show();
  StartAutomationMap();
  program->StartMode();
  int status = qapp.exec();
  FlushStandardOutput(kExitFlush);
  std::fflush(stdout);
  std::_Exit(status == 0 ? 0 : status);
}

}  // namespace cvpos
