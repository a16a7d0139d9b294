#include "app/headless.h"

#include <csignal>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include "util/guard.h"
#include "util/line_writer.h"
#include "util/numbers.h"
#include "app/qt_scheduler.h"
#include "app/source_factory.h"
#include "app/start_mode.h"
#include "app/text_panel.h"
#include "camera/frame_loop.h"
#include "log/measurement_log.h"
#include "output/combined_output.h"
#include "output/telegram.h"
#include "output/udp_socket.h"
#include "record/recorder.h"
#include "session/entry_points.h"
#include "session/session.h"

namespace cvpos {

namespace {

// How often the signal flag and the camera are watched.
constexpr int kWatchPeriodMs = 50;

std::atomic<bool> gStop{false};

extern "C" void OnStopSignal(int) {
  gStop = true;
}

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The panel as the window would show it after the operator made the settings' choices.
void FillPanel(TextPanel& panel, const AppSettings& s) {
  panel.texts["tracker_drop_1"] = s.trackers[0];
  panel.texts["tracker_drop_2"] = s.trackers[1];
  panel.texts["tracker_drop_3"] = s.trackers[2];
  panel.texts["delta_drop"] = s.deltaMethod;
  panel.texts["entry_aruco_id"] = std::to_string(s.markerId);
  panel.texts["entry_aruco_size"] = FormatShortest(s.markerSize);
  panel.texts["aruco_lib_drop"] = s.markerDictionary;
  panel.texts["entry_ip"] = s.host;
  panel.texts["entry_port"] = std::to_string(s.port);
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "cvpos: %s\n", why.c_str());
  std::fflush(stdout);
  return 2;
}

}  // namespace

int RunHeadless(const CommandLine& cl, const AppSettings& settings) {
  QtScheduler sched;
  TextPanel panel;
  FillPanel(panel, settings);
  App app(sched, panel);
  app.args = cl.args;

  std::unique_ptr<MeasurementLog> log;
  if (!cl.logFile.empty()) {
    std::string error;
    log = MeasurementLog::Open(cl.logFile, &error);
    if (!log) return Fail(error);
  }

  app.main_socket = UdpSocket::Create();
  app.Print(app.main_socket->IsOpen()
                ? "Program: Socket Created"
                : "Program: cannot create the UDP socket; telegrams fail until it can be made");
  app.ip = settings.host;
  app.port = settings.port;
  app.telegramPeriodMs = TelegramPeriodMs(settings.telegramRate);
  app.markerOptions = MarkerOptionsFrom(settings);

  const std::string text = settings.cameraSource;
  const SourceOptions sourceOptions = SourceOptionsFrom(settings, cl, app);
  // The demo scene is made here, so a bad option ends the run before anything starts.
  std::unique_ptr<FrameSource> given;
  if (IsDemoSourceText(text)) {
    try {
      given = OpenFrameSource(text, sourceOptions);
    } catch (const std::exception& e) {
      return Fail(OneLine(e.what()));
    }
  }
  // A fast replay is measured frame by frame; the run ends at the recording's end.
  std::shared_ptr<ReplayPacer> pacer = ReplayPacerFor(cl, settings, [&app] {
    app.Print("Replay: end of the recording");
    QCoreApplication::quit();
  });
  FrameLoop::Opener opener = SourceOpener(std::move(given), text, sourceOptions, pacer);
  app.frames = std::make_shared<FrameLoop>(opener, text,
                                           [&app](const std::string& l) { app.Print(l); });
  std::shared_ptr<Recorder> recorder;
  if (!cl.recordDir.empty()) {
    recorder = std::make_shared<Recorder>(cl.recordDir,
                                          [&app](const std::string& l) { app.Print(l); });
    std::string error;
    if (!recorder->Start(&error)) return Fail(error);
  }
  app.frames->Start();
  app.session = std::make_shared<Session>(app, SessionOptionsFrom(settings, pacer));
  RouteMeasurements(app, log.get());
  StartMeasuring(app, recorder);

  const std::string why = StartModeFromCommandLine(app, cl, settings);
  if (!why.empty()) return Fail(why);

  Output_control(app);
  SendData(app);

  InstallStopSignals();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&app] {
    if (gStop) {
      QCoreApplication::quit();
      return;
    }
    Guarded(app, "Camera", [&app] { app.frames->Watch(); });
  });
  watch.start(kWatchPeriodMs);
  QCoreApplication::exec();
  // Measuring ends before what it prints through and posts to goes; a replay waiting for it
  // lets go.
  if (pacer) pacer->Release();
  app.session->StopEngine();
  // Pictures still queued for the disk go out first, for a bounded time: a service manager
  // waits only so long after SIGTERM.
  app.frames->SetFrameListener(nullptr);
  if (recorder) recorder->Finish(kRecordingFinishWait);
  // Every row of the log is on disk already; standard output gets its last lines out.
  log.reset();
  FlushStandardOutput(std::chrono::milliseconds(500));
  return 0;
}

}  // namespace cvpos
