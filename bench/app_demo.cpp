// The demo scene's cost per frame: rendering (one perspective warp of the table texture plus the
// object) and a whole read of the demo source (scene time, truth, a fresh picture). "bare" is a
// single OpenCV warpPerspective of a texture of the same size at a similar scale.

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "demo/demo_scene.h"
#include "ratio.h"

namespace {

cv::Size SizeOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

void Bare(benchmark::State& state) {
  cv::Size size = SizeOf(state);
  cv::Mat texture(720, 960, CV_8UC3);
  cv::randu(texture, 0, 255);
  cv::GaussianBlur(texture, texture, cv::Size(5, 5), 0);
  // Texture to picture at about the scene's scale, with some perspective.
  double sx = size.width / 640.0, sy = size.height / 480.0;
  cv::Matx33d h(0.95 * sx, 0.05 * sx, -120 * sx, 0.02 * sy, 0.95 * sy, -90 * sy, 2e-5, 4e-5, 1);
  for (auto _ : state) {
    cv::Mat frame;
    cv::warpPerspective(texture, frame, h, size, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    benchmark::DoNotOptimize(frame.data);
  }
}

void Ours(benchmark::State& state) {
  cvpos::DemoScene scene(SizeOf(state));
  double t = 0;
  for (auto _ : state) {
    cv::Mat frame;
    scene.render(t, frame);
    t += 0.04;
    benchmark::DoNotOptimize(frame.data);
  }
}

void Read(benchmark::State& state) {
  cvpos::DemoOptions options;
  options.size = SizeOf(state);
  options.fps = 25;
  cvpos::DemoSource source(options);
  for (auto _ : state) {
    cv::Mat frame;
    benchmark::DoNotOptimize(source.read(frame));
  }
}

// For information: building the scene (textures) when the source opens.
void Open(benchmark::State& state) {
  for (auto _ : state) {
    cvpos::DemoScene scene(SizeOf(state));
    benchmark::DoNotOptimize(&scene);
  }
}

BENCHMARK(Bare)
    ->Name("demo_render/bare")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours)
    ->Name("demo_render/ours")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Read)
    ->Name("demo_read/ours")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Bare)
    ->Name("demo_read/bare")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Open)->Name("demo_open")->Args({640, 480})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return cvpos::bench::RunWithRatios(argc, argv);
}
