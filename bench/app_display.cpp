// The display step of the live view: BGR frame -> RGB, stretched to 1024x720, into the video
// label's image. "bare" is the OpenCV colour conversion plus resize alone, on the same frames.
//
// The window per displayed frame (10 a second): the display step, and every second frame (the
// window's 200 ms refresh) the readout and, when shown, the live plot updated; then the window
// system paints what changed. "window" pairs that, plot hidden, with the bare display step;
// "window_plot" pairs the plot shown with the plot hidden, so their difference is the plot's
// cost per frame.

#include <QApplication>

#include <cmath>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "util/busy.h"
#include "util/process_printer.h"
#include "engine/display_picture.h"
#include "null_services.h"
#include "ui/main_window.h"
#include "ui/messages_panel.h"
#include "ui/video_label.h"
#include "ui/window_feeds.h"
#include "ratio.h"

namespace {

cv::Mat Frame(int w, int h) {
  cv::Mat f(h, w, CV_8UC3);
  cv::randu(f, 0, 255);
  cv::GaussianBlur(f, f, cv::Size(5, 5), 0);
  return f;
}

void Bare(benchmark::State& state) {
  cv::Mat frame = Frame(state.range(0), state.range(1));
  for (auto _ : state) {
    cv::Mat rgb, shown;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, shown, cv::Size(1024, 720), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(shown.data);
  }
}

// A tracking measurement of three trackers that moves with the frame number.
cvpos::Measurement Moving(long i) {
  cvpos::Measurement m;
  m.mode = cvpos::Mode::Tracking;
  m.frame = i;
  for (int k = 0; k < 3; ++k) {
    cvpos::TrackerReading r;
    r.kind = k == 2 ? "MOSSE" : "CSRT";
    r.dx = 20.0 * std::sin(i * 0.05 + k);
    r.dy = 10.0 * std::cos(i * 0.03 + k);
    r.dz = 0.1 * (i % 50);
    r.running = r.everUpdated = true;
    m.trackers.push_back(r);
  }
  return m;
}

// Counts the paintings of a widget.
class PaintCounter : public QObject {
 public:
  long count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

void WindowFrames(benchmark::State& state, bool plot) {
  cv::Mat frame = Frame(state.range(0), state.range(1));
  cvpos::ProcessPrinter printer;
  cvpos::BusyFlag busy;
  cvpos::Measurement measurement;
  cvpos::MainWindow w("/nonexistent/favicon.ico");
  auto* feeds = new cvpos::WindowFeeds(
      cvpos::WindowFeeds::Services{
          printer, [&measurement]() -> const cvpos::Measurement& { return measurement; },
          nullptr, busy},
      w, {});
  w.plotShown()->setChecked(plot);
  w.show();
  QApplication::processEvents();
  PaintCounter paints;
  w.plot()->viewport()->installEventFilter(&paints);
  const auto t0 = std::chrono::steady_clock::now();
  long i = 0;
  for (auto _ : state) {
    cv::Mat shown;
    cvpos::MakeDisplayPicture(frame, shown);
    w.video()->SetPicture(shown);
    if (i % 2 == 0) {
      measurement = Moving(i);
      feeds->Tick(t0 + std::chrono::milliseconds(100 * i));
    }
    // The window system's turn: everything that changed is painted (into the offscreen
    // platform's backing store).
    QApplication::processEvents();
    ++i;
  }
  state.counters["points"] = static_cast<double>(w.plot()->appended());
  state.counters["plot_paints"] = static_cast<double>(paints.count);
}

void WindowPlotHidden(benchmark::State& state) { WindowFrames(state, false); }
void WindowPlotShown(benchmark::State& state) { WindowFrames(state, true); }

// A flood of printed lines into the messages panel: the cost of one line, shown in batches.
void MessagesFlood(benchmark::State& state) {
  cvpos::MessagesPanel panel;
  long i = 0;
  for (auto _ : state) {
    panel.Post("Camera: line " + std::to_string(i++ % 1000));
    if (i % 100 == 0) panel.Flush();  // one batch per 100 ms at a line a millisecond
  }
}

void Ours(benchmark::State& state) {
  cv::Mat frame = Frame(state.range(0), state.range(1));
  cvpos::VideoLabel label;
  for (auto _ : state) {
    cv::Mat shown;
    cvpos::MakeDisplayPicture(frame, shown);
    label.SetPicture(shown);
    benchmark::DoNotOptimize(label.image().constBits());
  }
}

// For information: painting the label once (what the window system does per shown frame).
void Paint(benchmark::State& state) {
  cv::Mat frame = Frame(state.range(0), state.range(1));
  cvpos::VideoLabel label;
  label.resize(1024, 720);
  cv::Mat shown;
  cvpos::MakeDisplayPicture(frame, shown);
  label.SetPicture(shown);
  QImage target(1024, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    label.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
}

BENCHMARK(Bare)->Name("display/bare")->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours)->Name("display/ours")->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
BENCHMARK(Paint)->Name("display_paint")->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(Bare)->Name("window/bare")->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowPlotHidden)->Name("window/ours")->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowPlotHidden)->Name("window_plot/bare")->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowPlotShown)->Name("window_plot/ours")->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(MessagesFlood)->Name("messages_flood_line")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return cvpos::bench::RunWithRatios(argc, argv);
}
