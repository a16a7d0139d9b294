// The display step of the live view: BGR frame -> RGB, stretched to 1024x720, into the video
// label's image. "bare" is the OpenCV colour conversion plus resize alone, on the same frames.

#include <QApplication>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "app/display.h"
#include "ui/video_label.h"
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return cvpos::bench::RunWithRatios(argc, argv);
}
