#include "app/start_mode.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/teardown.h"
#include "camera/frame_loop.h"
#include "output/combined_output.h"
#include "output/telegram.h"
#include "record/recorder.h"
#include "record/replay_source.h"
#include "session/session.h"

namespace cvpos {

int TelegramPeriodMs(double rateHz) {
  if (rateHz == kTelegramRatePerMeasurement) return kTelegramPerMeasurement;
  if (!(rateHz > 0)) return 1000;
  return static_cast<int>(std::lround(1000.0 / rateHz));
}

MarkerOptions MarkerOptionsFrom(const AppSettings& s) {
  MarkerOptions o;
  o.precision = s.precision;
  o.poseFilter = s.poseFilter;
  o.filterMinCutoff = s.poseFilterMinCutoff;
  o.filterBeta = s.poseFilterBeta;
  o.fastDetection = s.fastDetection;
  return o;
}

SourceOptions SourceOptionsFrom(const AppSettings& s, const CommandLine& cl,
                                std::function<void(const std::string&)> print) {
  SourceOptions o;
  o.width = s.cameraWidth;
  o.height = s.cameraHeight;
  o.fps = s.cameraFps;
  o.replayFast = cl.replayFast;
  o.print = std::move(print);
  return o;
}

FrameLoop::Opener SourceOpener(std::unique_ptr<FrameSource> given, const std::string& text,
                               const SourceOptions& options, std::shared_ptr<ReplayPacer> pacer) {
  if (given) {
    auto holder = std::make_shared<std::unique_ptr<FrameSource>>(std::move(given));
    return [holder] { return std::move(*holder); };
  }
  if (pacer) {
    return [text, options, pacer] { return PacedReplay(OpenFrameSource(text, options), pacer); };
  }
  return [text, options] { return OpenFrameSource(text, options); };
}

std::shared_ptr<ReplayPacer> ReplayPacerFor(const CommandLine& cl, const AppSettings& settings,
                                            std::function<void()> ended) {
  if (!cl.replayFast || !IsRecordingDir(settings.cameraSource)) return nullptr;
  return std::make_shared<ReplayPacer>([ended] {
    // Told on the frame loop's thread; the program hears it on its own.
    QMetaObject::invokeMethod(QCoreApplication::instance(), ended, Qt::QueuedConnection);
  });
}

void RouteMeasurements(Shell& shell, MeasurementLog* log) {
  shell.session->AddMeasurementListener([&shell, log](const Measurement& m) {
    // One telegram per new measurement, sent before anything else is done with it; its row in
    // the log then holds the latency of that very send.
    std::optional<double> latency;
    const bool measured = IsMeasured(m);
    if (shell.sender.perMeasurement() && measured) latency = shell.sender.SendTelegramOf(m);
    if (!log) return;
    if (!latency && measured) latency = LatencyMs(m, m.published);
    log->Append(m, latency);
    // A full disk is told once, not at every row.
    if (std::string line = log->TakeNotice(); !line.empty()) shell.printer.Print("Log: " + line);
  });
}

void StartMeasuring(Shell& shell, std::shared_ptr<Recorder> recorder, bool everyFrame) {
  // A frame listener has every picture decoded: only a recording and the every-frame rate need
  // that; otherwise the engine takes the newest frame when it is due and idle stays cheap.
  if (recorder || everyFrame) {
    std::weak_ptr<Session> session = shell.session;
    shell.frames->SetFrameListener([recorder, session](const FramePtr& f) {
      if (recorder) recorder->Push(f);
      // Every new frame wakes the engine; at every-frame rate it measures it at once.
      if (auto s = session.lock()) s->engine().FrameArrived();
    });
  }
  shell.session->StartEngine();
}

Session::Options SessionOptionsFrom(const AppSettings& s, std::shared_ptr<ReplayPacer> pacer) {
  Session::Options o;
  o.measureRate = s.measureRate;
  if (pacer) {
    o.measureRate = kEveryFrame;
    o.measuredFrame = [pacer](long n) { pacer->Measured(n); };
    o.measuring = [pacer](bool on) { pacer->Measuring(on); };
  }
  return o;
}

std::string StartModeFromCommandLine(Shell& shell, const CommandLine& cl, const AppSettings& settings) {
  const Mode mode = cl.mode.value_or(Mode::Idle);
  if (mode == Mode::Marker) {
    shell.buttons.Aruco_Click();
    if (shell.session->mode() != Mode::Marker) return "marker mode could not start (see above)";
    return "";
  }
  if (mode != Mode::Tracking) return "";
  if (!cl.box) return "--mode tracking needs --box X,Y,W,H";
  FramePtr first;
  for (int waited = 0;
       waited < kFirstPictureWaitMs && !StopRequested() && !(first = shell.frames->Latest());
       waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!first) return "no picture from " + shell.frames->describe() + " to start tracking on";
  const cv::Rect box(cl.box->x, cl.box->y, cl.box->width, cl.box->height);
  const cv::Rect picture(0, 0, first->image.cols, first->image.rows);
  if (box.width <= 0 || box.height <= 0 || (box & picture) != box) {
    return "--box " + std::to_string(box.x) + "," + std::to_string(box.y) + "," +
           std::to_string(box.width) + "," + std::to_string(box.height) + " is not inside the " +
           std::to_string(picture.width) + "x" + std::to_string(picture.height) + " picture";
  }
  TrackingSettings ts;
  ts.kinds = settings.trackers;
  ts.deltaMethod = settings.deltaMethod;
  if (!shell.session->StartTracking(ts, box, first)) return "tracking could not start (see above)";
  return "";
}

}  // namespace cvpos
