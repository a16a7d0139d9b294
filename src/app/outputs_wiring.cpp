/*
 * Sets up the configured outputs and runs the monitor in its terminal or window form. StartOutputs
 * turns the settings' entries into configs, settles one camera name for them and registers a
 * session listener that offers measurements to the set; the listener holds the set weakly, so the
 * returned pointer has to be kept for the outputs to go on. RunMonitor makes the Qt application
 * first and the MqttMonitor after it, and both forms take their rows from the monitor through
 * Rows().
 */
#include "app/outputs_wiring.h"

#include <clocale>
#include <csignal>
#include <cstdio>

#include <atomic>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include "app/start_mode.h"
#include "monitor/monitor.h"
#include "ui/monitor_window.h"
#include "util/guard.h"
#include "util/line_writer.h"

namespace cvpos {

namespace {

// How often the terminal monitor prints its table.
constexpr int kMonitorPrintMs = 1000;

// The signal handler does nothing but set this flag; the timers in RunMonitor read it on the event
// loop, where quitting is allowed.
std::atomic<bool> gMonitorStop{false};

extern "C" void OnMonitorStop(int) {
  gMonitorStop = true;
}

class StdoutPrinter : public Printer {
 public:
  void Print(const std::string& line) const override { StandardOutput().Write(line); }
};

}  // namespace

std::string CameraNameFrom(const AppSettings& settings, const Printer& printer) {
  if (settings.cameraName.empty()) return DefaultCameraName();
  const std::string why = CheckCameraName(settings.cameraName);
  if (why.empty()) return settings.cameraName;
  const std::string fallback = DefaultCameraName();
  printer.Print("Outputs: camera name \"" + settings.cameraName + "\" cannot be used (" + why +
                "); using \"" + fallback + "\"");
  return fallback;
}

std::shared_ptr<OutputSet> StartOutputs(Session& session, const Printer& printer,
                                        const AppSettings& settings) {
  if (settings.outputs.empty()) return nullptr;
  std::vector<OutputConfig> configs;
  for (size_t i = 0; i < settings.outputs.size(); ++i) {
    std::string why;
    auto c = OutputFromKeys(settings.outputs[i], &why);
    if (!c) {
      // The number is the entry's place in the settings, counted from 1: when the second of three
      // is unusable, this prints "Output 2" and the other two still go into configs.
      printer.Print("Output " + std::to_string(i + 1) + " (" + JoinOutputSpec(settings.outputs[i]) +
                    ") is left out: " + why);
      continue;
    }
    configs.push_back(*c);
  }
  const std::string camera = CameraNameFrom(settings, printer);
  // Made even when every entry was left out; null is returned only for an empty settings list.
  auto set = std::make_shared<OutputSet>(
      configs, camera, std::chrono::milliseconds(TelegramPeriodMs(settings.telegramRate)), printer);
  for (const OutputConfig& c : configs) {
    printer.Print("Output " + c.Label() + ": camera " + camera + ", " +
                  (c.perMeasurement ? "each measurement" : "at the telegram rate"));
  }
  // The session outlives the outputs: a weak hold lets the run end them (and say goodbye).
  std::weak_ptr<OutputSet> weak = set;
  session.AddMeasurementListener([weak](const Measurement& m) {
    if (auto s = weak.lock()) s->Offer(m);
  });
  return set;
}

int RunMonitor(const CommandLine& cl, int argc, char** argv) {
  std::string why;
  const MonitorAddress address = *ParseMonitorUrl(cl.monitor, &why);
  StdoutPrinter out;
  if (cl.headless) {
    QCoreApplication core(argc, argv);
    // Comes after the application object, whose construction takes the locale from the environment
    // and would undo this.
    std::setlocale(LC_NUMERIC, "C");
    struct sigaction sa {};
    sa.sa_handler = OnMonitorStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    MqttMonitor monitor(address, out);
    QTimer print;
    QObject::connect(&print, &QTimer::timeout, [&] {
      if (gMonitorStop) {
        QCoreApplication::quit();
        return;
      }
      Guarded(out, "Monitor", [&] {
        const std::vector<CameraRow> rows = monitor.Rows();
        out.Print("Monitor: " + std::to_string(rows.size()) + " camera(s)");
        for (const CameraRow& r : rows) out.Print("Camera " + FormatCameraRow(r));
      });
    });
    print.start(kMonitorPrintMs);
    // Looks at the flag every 100 ms, so a stop need not wait for the next print, up to 1000 ms
    // away.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
      if (gMonitorStop) QCoreApplication::quit();
    });
    watch.start(100);
    QCoreApplication::exec();
    return 0;
  }
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  // Declared before the window so that it is destroyed after it: the window's callbacks hold a
  // reference to it.
  MqttMonitor monitor(address, out);
  MonitorWindow window(
      QString::fromStdString("cvpos monitor " + cl.monitor), [&monitor] { return monitor.Rows(); },
      [&monitor] { return monitor.connected(); });
  window.show();
  return QApplication::exec();
}

}  // namespace cvpos
