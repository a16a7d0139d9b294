#include "app/headless.h"

#include <cstdio>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include "util/guard.h"
#include "util/line_writer.h"
#include "util/numbers.h"
#include "app/outputs_wiring.h"
#include "app/qt_scheduler.h"
#include "sources/source_factory.h"
#include "app/start_mode.h"
#include "app/teardown.h"
#include "app/shell.h"
#include "ui/text_panel.h"
#include "camera/frame_loop.h"
#include "log/measurement_log.h"
#include "output/combined_output.h"
#include "output/telegram.h"
#include "output/udp_socket.h"
#include "record/recorder.h"
#include "session/session.h"
#include "marker/aruco.h"
#include "ui/messages_panel.h"

namespace cvpos {

namespace {

// Stops the run's workers when the run ends, whichever way it ends: declared after the shell,
// it runs before anything they print through or post to is destroyed.
struct StopWorkers {
  Shell& shell;
  std::shared_ptr<PrintGate> gate;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<ReplayPacer> pacer;
  ~StopWorkers() {
    // Measuring ends first (a replay waiting for it lets go), then the frame loop, so nothing
    // is pushed to the recorder any more; a read that blocks is abandoned. Then the pictures still queued for the disk, for a bounded time: a service
    // manager waits only so long after SIGTERM.
    if (pacer) pacer->Release();
    shell.session->StopEngine();
    if (shell.frames) shell.frames->Stop(kStopFrameLoopWait);
    if (recorder) recorder->Finish(kStopRecordingWait);
    gate->Close();
  }
};

// The panel as the window would show it after the operator made the settings' choices.
void FillPanel(TextPanel& panel, const AppSettings& s) {
  panel.texts["tracker_drop_1"] = s.trackers[0];
  panel.texts["tracker_drop_2"] = s.trackers[1];
  panel.texts["tracker_drop_3"] = s.trackers[2];
  panel.texts["delta_drop"] = s.deltaMethod;
  panel.texts["entry_aruco_id"] = std::to_string(s.markerId);
  panel.texts["entry_aruco_size"] = FormatShortest(s.markerSize);
  panel.texts["aruco_lib_drop"] = s.markerDictionary;
  panel.texts["aruco_target_drop"] = s.markerTarget;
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
  // A fast replay is measured frame by frame; the run ends at the recording's end.
  Shell* shellOf = nullptr;
  std::shared_ptr<ReplayPacer> pacer = ReplayPacerFor(cl, settings, [&shellOf] {
    shellOf->printer.Print("Replay: end of the recording");
    QCoreApplication::quit();
  });
  Shell shell(sched, panel, SessionOptionsFrom(settings, pacer));
  shellOf = &shell;
  shell.args = cl.args;
  auto gate = std::make_shared<PrintGate>(shell.printer);
  if (settings.quietTelegrams) {
    // Sent, not printed: a service's journal keeps the messages only.
    shell.printer.printSink = [](const std::string& line) {
      if (!IsTelegramLine(line)) StandardOutput().Write(line);
    };
  }

  std::unique_ptr<MeasurementLog> log;
  if (!cl.logFile.empty()) {
    std::string error;
    log = MeasurementLog::Open(cl.logFile, &error);
    if (!log) return Fail(error);
  }
  StopWorkers stopWorkers{shell, gate, nullptr, pacer};

  shell.sender.UseSocket(UdpSocket::Create());
  shell.printer.Print(
      shell.sender.socket()->IsOpen()
          ? "Program: Socket Created"
          : "Program: cannot create the UDP socket; telegrams fail until it can be made");
  shell.sender.SetDestination(settings.host, settings.port);
  shell.sender.SetPeriodMs(TelegramPeriodMs(settings.telegramRate));
  shell.buttons.markerOptions = MarkerOptionsFrom(settings);

  const std::string text = settings.cameraSource;
  const SourceOptions sourceOptions = SourceOptionsFrom(settings, cl, gate->Line());
  // The demo scene is made here, so a bad option ends the run before anything starts.
  std::unique_ptr<FrameSource> given;
  if (IsDemoSourceText(text)) {
    try {
      given = OpenFrameSource(text, sourceOptions);
    } catch (const std::exception& e) {
      return Fail(OneLine(e.what()));
    }
  }
  SetDemoCalibrationFolder(IsDemoSourceText(text) ? kDemoCalibrationFolder : "");
  FrameLoop::Opener opener = SourceOpener(std::move(given), text, sourceOptions, pacer);
  shell.UseFrames(std::make_shared<FrameLoop>(opener, text, gate->Line()));
  std::shared_ptr<Recorder> recorder;
  if (!cl.recordDir.empty()) {
    recorder = std::make_shared<Recorder>(cl.recordDir, gate->Line());
    std::string error;
    if (!recorder->Start(&error)) return Fail(error);
    stopWorkers.recorder = recorder;
  }
  shell.frames->Start();
  shell.session->RestoreOrigin(ParseOriginText(settings.markerOrigin));
  RouteMeasurements(shell, log.get());
  std::shared_ptr<OutputSet> outputs = StartOutputs(*shell.session, shell.printer, settings);
  StartMeasuring(shell, recorder, pacer || std::isinf(settings.measureRate));

  const std::string why = StartModeFromCommandLine(shell, cl, settings);
  // A signal during the wait for the first picture ends the run as one later would.
  if (StopRequested()) return 0;
  if (!why.empty()) return Fail(why);

  shell.panel.Output_control();
  shell.sender.SendData();

  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&shell] {
    if (StopRequested()) {
      QCoreApplication::quit();
      return;
    }
    Guarded(shell.printer, "Camera", [&shell] { shell.frames->Watch(); });
  });
  watch.start(kStopWatchPeriodMs);
  // A signal that came during start-up is seen at the first watch.
  QCoreApplication::exec();
  // Every row of the log is on disk already; the outputs say goodbye (mqtt: "offline"), the
  // engine, the frame loop and the recorder stop as this function returns, and the caller
  // flushes standard output.
  return 0;
}

}  // namespace cvpos
