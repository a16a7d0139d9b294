// Cost of the fused pose: Track with a 4 x 3 grid board as the target against Track with one
// marker of that board as the target (the single-marker step), on the same frames of the board
// over a textured background. Pairs are "marker_target/ours/<w>/<h>/<precision>" (the board) and
// "marker_target/bare/<w>/<h>/<precision>" (one marker); the ratios print at the end.

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "marker/aruco.h"
#include "marker_scene.h"
#include "ratio.h"

namespace {

using namespace cvpos;

// SceneFor turns the board by 22.5 per frame, so sixteen frames cover one even full turn, 0 to
// 337.5; another count needs another step.
constexpr int kFrames = 16;
constexpr double kMarker = 4.0, kGap = 1.0;  // 19 x 14 units

struct Scene {
  testing::SceneCamera camera;
  std::vector<cv::Mat> frames;
};

// Builds the frames on the first call for a size and keeps them, so both benchmarks of a pair read
// identical images and rendering stays outside the timed loop.
const Scene& SceneFor(int w, int h) {
  static std::map<std::tuple<int, int>, std::unique_ptr<Scene>> scenes;
  auto& slot = scenes[{w, h}];
  if (slot) return *slot;
  double f = 0.95 * w;
  // Filled before the loop below, which renders through slot->camera. At 640 x 480 the focal
  // length is 608 and the centre (319.5, 239.5).
  slot.reset(
      new Scene{testing::SceneCamera{
                    f, f, (w - 1) / 2.0, (h - 1) / 2.0, cv::Size(w, h), {-0.1, 0.05, 0, 0, 0}},
                {}});
  cv::Ptr<cv::aruco::Dictionary> dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  // Ids count up from 1 to 12, so the id 1 that Run looks for is on the board.
  cv::Ptr<cv::aruco::GridBoard> board =
      cv::aruco::GridBoard::create(4, 3, float(kMarker), float(kGap), dict, 1);
  const double ppu = 40.0;
  testing::Card card;
  // One unit of margin on each side makes 19 x 14 into 21 x 16 units, 840 x 640 pixels; left and
  // top are half of that, which puts the origin at the board's centre.
  board->draw(cv::Size(int(21 * ppu), int(16 * ppu)), card.texture, int(ppu), 1);
  card.pixels_per_unit = ppu;
  card.left = -10.5;
  card.top = 8.0;
  cv::RNG rng(5);
  for (int i = 0; i < kFrames; ++i) {
    cv::Mat texture(h, w, CV_8UC3);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(texture, texture, cv::Size(9, 9), 0);
    // Frame 5, for example, gets angles 10, -4 and 112.5 and position (-0.4, 0.3, 50).
    testing::TruePose pose =
        testing::PoseFromAttitude(10.0 * (i % 3 - 1), 8.0 * (i % 4 - 1.5), 22.5 * i,
                                  {0.2 * (i % 5) - 0.4, 0.3 * (i % 3) - 0.3, 45.0 + i});
    cv::Mat frame = testing::RenderCard(slot->camera, card, pose.R, pose.t);
    cv::addWeighted(frame, 0.8, texture, 0.2, 0.0, frame);
    slot->frames.push_back(frame);
  }
  return *slot;
}

void Run(benchmark::State& state, bool board) {
  const Scene& scene = SceneFor(state.range(0), state.range(1));
  ArucoSettings s;
  s.id_to_find = 1;
  s.marker_size = kMarker;
  s.camera_matrix = scene.camera.K();
  s.camera_distortion = scene.camera.distortion;
  s.precision = state.range(2) != 0;
  // Without this block the target keeps its default, the one marker with id_to_find.
  if (board) {
    s.target.kind = TargetKind::Grid;
    s.target.columns = 4;
    s.target.rows = 3;
    s.target.spacing = kGap;
  }
  Aruco estimator(s);
  size_t i = 0;
  int seen = 0;
  auto t = std::chrono::steady_clock::now();
  cv::Mat annotated;
  for (auto _ : state) {
    // Track draws on its input, so each pass works on a copy and the cached frames stay unmarked
    // for later runs.
    scene.frames[i++ % scene.frames.size()].copyTo(annotated);
    // Time advances one tick per call, however fast the loop really runs.
    t += std::chrono::milliseconds(kArucoTickMs);
    seen += estimator.Track(annotated, &annotated, t).seen;
  }
  // Averaged over iterations: 1 means the target was found in every frame.
  state.counters["seen"] = benchmark::Counter(seen, benchmark::Counter::kAvgIterations);
}

void Board(benchmark::State& state) {
  Run(state, true);
}
void OneMarker(benchmark::State& state) {
  Run(state, false);
}

void Sizes(benchmark::internal::Benchmark* b) {
  // Run reads these arguments by position, so their order must match its range(0) to range(2).
  for (int precision : {0, 1}) {
    b->Args({640, 480, precision});
    b->Args({1280, 720, precision});
  }
  b->ArgNames({"w", "h", "precision"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(OneMarker)->Name("marker_target/bare")->Apply(Sizes);
BENCHMARK(Board)->Name("marker_target/ours")->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  return cvpos::bench::RunWithRatios(argc, argv);
}
