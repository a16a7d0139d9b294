// The marker estimator against rendered truth. Markers of side 10 are rendered (anti-aliased,
// through a lens with barrel distortion) over a grid of distances (4 to 40 marker sides) and
// viewing angles (0 to 60 degrees), clean and with blur and noise, and measured by:
// - position error (% of the distance) and angle error (degrees, the angle of the rotation
//   between the estimated and the true attitude), median and 95th percentile, default against
//   precision mode, and the corner refinements precision mode was chosen from;
// - detection rate and time per frame, default against fast detection, on the rendered set and
//   on the demo scene at 1280x720, and the shortest marker side each still finds;
// - flips per 1,000 frames on a slow face-on sweep, with and without the pose filter.
// - targets: a 4 x 3 grid board against one marker of the board's width (error and jitter at
//   rest), and a map of 4 markers on a wall seen from a moving camera against its best single
//   marker.
// Prints Markdown tables. "--quick" runs a smaller grid and a shorter sweep; "--only=accuracy",
// "--only=detection", "--only=flips" or "--only=targets" one part ("--only=board" or "--only=map"
// half of the last).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "demo/demo_scene.h"
#include "marker/aruco.h"
#include "marker_scene.h"
#include "pose/pose.h"

namespace {

using namespace cvpos;
using Clock = std::chrono::steady_clock;

constexpr double kSide = 10.0;
constexpr int kId = 1;
// Blur and noise of the harder half of the set.
constexpr double kBlurSigma = 1.0;
constexpr double kNoiseSigma = 6.0;

const testing::SceneCamera& Camera() {
  static const testing::SceneCamera camera{
      1000, 1000, 639.5, 359.5, cv::Size(1280, 720), {-0.1, 0.05, 0.0005, -0.0003, 0.0}};
  return camera;
}

const testing::Card& Card() {
  static const testing::Card card = testing::MarkerCard(
      cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100), kId, kSide, kSide / 4);
  return card;
}

struct Shot {
  cv::Mat frame;
  testing::TruePose truth;
  double distance;  // marker sides
  double angle;     // degrees between the optical axis and the marker's normal
  bool noisy;
};

void Spoil(cv::Mat& frame, cv::RNG& rng) {
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), kBlurSigma);
  cv::Mat noise(frame.size(), CV_32FC3);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, kNoiseSigma);
  cv::Mat f;
  frame.convertTo(f, CV_32FC3);
  f += noise;
  f.convertTo(frame, CV_8UC3);
}

std::vector<Shot> RenderSet(bool quick) {
  const std::vector<double> distances =
      quick ? std::vector<double>{4, 10, 40} : std::vector<double>{4, 6, 10, 15, 25, 40};
  const std::vector<double> angles =
      quick ? std::vector<double>{0, 30, 60} : std::vector<double>{0, 15, 30, 45, 60};
  const int samples = quick ? 2 : 4;
  cv::RNG rng(2024);
  std::vector<Shot> shots;
  for (double d : distances) {
    for (double a : angles) {
      for (int k = 0; k < samples; ++k) {
        // The tilt about the marker's x or y axis, either way; the marker turned in its plane.
        const double tilts[4][2] = {{a, 0}, {0, a}, {-a, 0}, {0, -a}};
        double yaw = 10.0 + 37.0 * k + 11.0 * d;
        cv::Vec3d dir(k % 2 ? 0.06 : -0.05, k < 2 ? 0.04 : -0.035, 1.0);
        cv::Vec3d t = dir * (d * kSide / cv::norm(dir));
        testing::TruePose truth = testing::PoseFromAttitude(tilts[k][0], tilts[k][1], yaw, t);
        cv::Mat clean = testing::RenderCard(Camera(), Card(), truth.R, truth.t);
        cv::Mat spoilt = clean.clone();
        Spoil(spoilt, rng);
        shots.push_back({clean, truth, d, a, false});
        shots.push_back({spoilt, truth, d, a, true});
      }
    }
  }
  return shots;
}

struct Result {
  bool detected = false;
  double position = 0.0;  // % of distance
  double angle = 0.0;     // degrees
  double ms = 0.0;
};

double Percent(const cv::Vec3d& estimate, const cv::Vec3d& truth) {
  return 100.0 * cv::norm(estimate - truth) / cv::norm(truth);
}

ArucoSettings Settings(const testing::SceneCamera& camera) {
  ArucoSettings s;
  s.id_to_find = kId;
  s.marker_size = kSide;
  s.camera_matrix = camera.K();
  s.camera_distortion = camera.distortion;
  return s;
}

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Each shot through a fresh estimator, as a first sighting.
std::vector<Result> RunEstimator(const ArucoSettings& s, const std::vector<Shot>& shots) {
  std::vector<Result> out;
  for (const Shot& shot : shots) {
    Aruco estimator(s);
    Clock::time_point a = Clock::now();
    MarkerReading r = estimator.Track(shot.frame, nullptr);
    Clock::time_point b = Clock::now();
    Result res;
    res.ms = Ms(a, b);
    res.detected = r.seen;
    if (r.seen) {
      res.position = Percent({r.x, r.y, r.z}, shot.truth.position);
      res.angle =
          RotationAngleBetween(MarkerRotationForAttitude(r.roll, r.pitch, r.yaw), shot.truth.R) *
          kDegreesPerRadian;
    }
    out.push_back(res);
  }
  return out;
}

// One corner refinement with the square solver, by the bare OpenCV calls.
std::vector<Result> RunRefinement(int method, const std::vector<Shot>& shots) {
  auto dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
  auto params = cv::aruco::DetectorParameters::create();
  params->cornerRefinementMethod = method;
  const float h = static_cast<float>(kSide / 2);
  const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  std::vector<Result> out;
  for (const Shot& shot : shots) {
    Result res;
    Clock::time_point a = Clock::now();
    cv::Mat grey;
    cv::cvtColor(shot.frame, grey, cv::COLOR_BGR2GRAY);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(grey, dict, corners, ids, params);
    auto it = std::find(ids.begin(), ids.end(), kId);
    if (it != ids.end()) {
      cv::Vec3d rvec, tvec;
      cv::solvePnP(object, corners[it - ids.begin()], Camera().K(), Camera().distortion, rvec, tvec,
                   false, cv::SOLVEPNP_IPPE_SQUARE);
      CameraPose pose = CameraPoseFromMarker(rvec, tvec);
      cv::Matx33d R;
      cv::Rodrigues(rvec, R);
      res.detected = true;
      res.position = Percent(pose.position, shot.truth.position);
      res.angle = RotationAngleBetween(R, shot.truth.R) * kDegreesPerRadian;
    }
    res.ms = Ms(a, Clock::now());
    out.push_back(res);
  }
  return out;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  double pos = q * (v.size() - 1);
  size_t i = static_cast<size_t>(pos);
  double f = pos - i;
  return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

struct Stats {
  int n = 0, detected = 0;
  double posMed = NAN, pos95 = NAN, angMed = NAN, ang95 = NAN, msMed = NAN;
};

Stats Summarise(const std::vector<Result>& results, const std::vector<Shot>& shots,
                const std::function<bool(const Shot&)>& keep) {
  Stats s;
  std::vector<double> pos, ang, ms;
  for (size_t i = 0; i < shots.size(); ++i) {
    if (!keep(shots[i])) continue;
    ++s.n;
    ms.push_back(results[i].ms);
    if (!results[i].detected) continue;
    ++s.detected;
    pos.push_back(results[i].position);
    ang.push_back(results[i].angle);
  }
  s.posMed = Quantile(pos, 0.5);
  s.pos95 = Quantile(pos, 0.95);
  s.angMed = Quantile(ang, 0.5);
  s.ang95 = Quantile(ang, 0.95);
  s.msMed = Quantile(ms, 0.5);
  return s;
}

std::string Rate(const Stats& s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f %%", s.n ? 100.0 * s.detected / s.n : 0.0);
  return buf;
}

std::string Pair(double a, double b, const char* fmt = "%.2f / %.2f") {
  if (std::isnan(a)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

void AccuracyRow(const std::string& label, const Stats& d, const Stats& p) {
  std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", label.c_str(), Rate(d).c_str(),
              Pair(d.posMed, d.pos95).c_str(), Pair(d.angMed, d.ang95).c_str(), Rate(p).c_str(),
              Pair(p.posMed, p.pos95).c_str(), Pair(p.angMed, p.ang95).c_str());
}

void AccuracyTables(const std::vector<Shot>& shots, bool refinements) {
  ArucoSettings def = Settings(Camera());
  ArucoSettings pre = def;
  pre.precision = true;
  std::vector<Result> rd = RunEstimator(def, shots), rp = RunEstimator(pre, shots);

  std::printf("\n### Pose accuracy, default against precision mode\n\n");
  std::printf(
      "Position error in %% of the distance, angle error in degrees: median / 95th "
      "percentile over the markers found.\n\n");
  std::printf(
      "| set | found (default) | position (default) | angle (default) | found "
      "(precision) | position (precision) | angle (precision) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int noisy = 0; noisy < 2; ++noisy) {
    auto keep = [noisy](const Shot& s) { return s.noisy == (noisy == 1); };
    AccuracyRow(noisy ? "all, blur + noise" : "all, clean", Summarise(rd, shots, keep),
                Summarise(rp, shots, keep));
  }
  std::vector<double> distances, angles;
  for (const Shot& s : shots) {
    if (std::find(distances.begin(), distances.end(), s.distance) == distances.end())
      distances.push_back(s.distance);
    if (std::find(angles.begin(), angles.end(), s.angle) == angles.end()) angles.push_back(s.angle);
  }
  for (double d : distances) {
    for (int noisy = 0; noisy < 2; ++noisy) {
      auto keep = [d, noisy](const Shot& s) { return s.distance == d && s.noisy == (noisy == 1); };
      char label[96];
      std::snprintf(label, sizeof label, "%.0f sides (%.0f px), %s", d, Camera().fx / d,
                    noisy ? "blur + noise" : "clean");
      AccuracyRow(label, Summarise(rd, shots, keep), Summarise(rp, shots, keep));
    }
  }
  for (double a : angles) {
    for (int noisy = 0; noisy < 2; ++noisy) {
      auto keep = [a, noisy](const Shot& s) { return s.angle == a && s.noisy == (noisy == 1); };
      char label[96];
      std::snprintf(label, sizeof label, "%.0f deg, %s", a, noisy ? "blur + noise" : "clean");
      AccuracyRow(label, Summarise(rd, shots, keep), Summarise(rp, shots, keep));
    }
  }

  if (!refinements) return;
  std::printf("\n### Corner refinement for precision mode (square solver, all shots)\n\n");
  std::printf(
      "| refinement | found | position clean | angle clean | position blur + noise | "
      "angle blur + noise | ms per frame |\n|---|---|---|---|---|---|---|\n");
  const std::pair<const char*, int> methods[] = {
      {"none", cv::aruco::CORNER_REFINE_NONE},
      {"SUBPIX", cv::aruco::CORNER_REFINE_SUBPIX},
      {"CONTOUR", cv::aruco::CORNER_REFINE_CONTOUR},
      {"APRILTAG", cv::aruco::CORNER_REFINE_APRILTAG},
      {"window fitted to the marker (precision mode)", -1}};
  for (const auto& [name, method] : methods) {
    std::vector<Result> r = method < 0 ? rp : RunRefinement(method, shots);
    Stats all = Summarise(r, shots, [](const Shot&) { return true; });
    Stats clean = Summarise(r, shots, [](const Shot& s) { return !s.noisy; });
    Stats noisy = Summarise(r, shots, [](const Shot& s) { return s.noisy; });
    std::printf("| %s | %s | %s | %s | %s | %s | %.1f |\n", name, Rate(all).c_str(),
                Pair(clean.posMed, clean.pos95).c_str(), Pair(clean.angMed, clean.ang95).c_str(),
                Pair(noisy.posMed, noisy.pos95).c_str(), Pair(noisy.angMed, noisy.ang95).c_str(),
                all.msMed);
    std::fflush(stdout);
  }
}

// Median time of Track over the frames (each frame three times, the estimator kept) and the
// share of frames with the marker seen.
std::pair<double, double> TimeAndRate(const ArucoSettings& s, const std::vector<cv::Mat>& frames) {
  Aruco estimator(s);
  std::vector<double> ms;
  int seen = 0;
  for (int round = 0; round < 3; ++round) {
    for (const cv::Mat& f : frames) {
      Clock::time_point a = Clock::now();
      bool found = estimator.Track(f, nullptr).seen;
      ms.push_back(Ms(a, Clock::now()));
      if (round == 0) seen += found;
    }
  }
  return {Quantile(ms, 0.5), 100.0 * seen / frames.size()};
}

// The shortest side in pixels of a face-on marker that is found at every length from 240 px
// down to it.
double ShortestSide(const ArucoSettings& s) {
  double shortest = NAN;
  for (double side = 240; side >= 6; side *= 0.93) {
    double distance = Camera().fx * kSide / side;
    testing::TruePose truth = testing::PoseFromAttitude(0, 0, 5, {1, -1, distance});
    cv::Mat frame = testing::RenderCard(Camera(), Card(), truth.R, truth.t);
    if (!Aruco(s).Track(frame, nullptr).seen) break;
    shortest = side;
  }
  return shortest;
}

// The shortest side of the marker as the shot shows it, in pixels.
double ShortestEdge(const Shot& shot) {
  const double h = kSide / 2;
  std::vector<cv::Point3d> corners = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  std::vector<cv::Point2d> px;
  cv::Vec3d rvec;
  cv::Rodrigues(shot.truth.R, rvec);
  cv::projectPoints(corners, rvec, shot.truth.t, Camera().K(), Camera().distortion, px);
  double shortest = 1e300;
  for (int i = 0; i < 4; ++i) shortest = std::min(shortest, cv::norm(px[i] - px[(i + 1) % 4]));
  return shortest;
}

void DetectionTable(const std::vector<Shot>& shots, bool quick) {
  ArucoSettings def = Settings(Camera());
  ArucoSettings fast = def;
  fast.fastDetection = true;
  const double shortestDefault = ShortestSide(def), shortestFast = ShortestSide(fast);
  std::vector<cv::Mat> rendered;
  std::vector<cv::Mat> renderedNear;  // markers whose every side is within fast detection's reach
  for (const Shot& s : shots) {
    rendered.push_back(s.frame);
    if (ShortestEdge(s) >= shortestFast) renderedNear.push_back(s.frame);
  }
  DemoScene scene(cv::Size(1280, 720));
  ArucoSettings demo;
  demo.camera_matrix = scene.cameraMatrix();
  demo.camera_distortion = {0, 0, 0, 0, 0};
  demo.marker_size = DemoScene::kMarkerSize;
  ArucoSettings demoFast = demo;
  demoFast.fastDetection = true;
  std::vector<cv::Mat> demoFrames;
  for (int i = 0; i < (quick ? 20 : 60); ++i) {
    cv::Mat f;
    scene.render(i * 0.8, f);
    demoFrames.push_back(f);
  }

  std::printf("\n### Detection, default against fast detection (1280x720)\n\n");
  std::printf(
      "| frames | found (default) | ms (default) | found (fast) | ms (fast) | "
      "speed-up |\n|---|---|---|---|---|---|\n");
  auto row = [](const char* label, const ArucoSettings& a, const ArucoSettings& b,
                const std::vector<cv::Mat>& frames) {
    auto [msA, rateA] = TimeAndRate(a, frames);
    auto [msB, rateB] = TimeAndRate(b, frames);
    std::printf("| %s | %.0f %% | %.2f | %.0f %% | %.2f | %.1fx |\n", label, rateA, msA, rateB, msB,
                msA / msB);
    std::fflush(stdout);
  };
  row("demo scene", demo, demoFast, demoFrames);
  char label[96];
  std::snprintf(label, sizeof label, "rendered, every side >= %.0f px (%zu shots)", shortestFast,
                renderedNear.size());
  row(label, def, fast, renderedNear);
  row("rendered, all", def, fast, rendered);
  std::printf(
      "\nShortest face-on marker side found: default %.0f px, fast detection %.0f px "
      "(minMarkerLengthRatioOriginalImg %.2f of the longer picture side).\n",
      shortestDefault, shortestFast, kFastDetectionMinMarkerRatio);

  // What the ratio was chosen from: speed on the demo scene against the shortest side found.
  std::printf(
      "\n| minMarkerLengthRatioOriginalImg | demo scene found | ms | speed-up | shortest "
      "side found |\n|---|---|---|---|---|\n");
  auto [msDefault, rateDefault] = TimeAndRate(demo, demoFrames);
  std::printf("| (default detection) | %.0f %% | %.2f | 1.0x | %.0f px |\n", rateDefault, msDefault,
              shortestDefault);
  for (float ratio : {0.02f, 0.05f, 0.08f, 0.12f}) {
    cv::Ptr<cv::aruco::DetectorParameters> params = cv::aruco::DetectorParameters::create();
    params->useAruco3Detection = true;
    params->minMarkerLengthRatioOriginalImg = ratio;
    auto dict = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
    auto found = [&](const cv::Mat& f) {
      cv::Mat grey;
      cv::cvtColor(f, grey, cv::COLOR_BGR2GRAY);
      std::vector<std::vector<cv::Point2f>> corners;
      std::vector<int> ids;
      cv::aruco::detectMarkers(grey, dict, corners, ids, params);
      return std::find(ids.begin(), ids.end(), kId) != ids.end();
    };
    std::vector<double> ms;
    int seen = 0;
    for (int round = 0; round < 3; ++round) {
      for (const cv::Mat& f : demoFrames) {
        Clock::time_point a = Clock::now();
        bool ok = found(f);
        ms.push_back(Ms(a, Clock::now()));
        if (round == 0) seen += ok;
      }
    }
    double shortest = NAN;
    for (double side = 240; side >= 6; side *= 0.93) {
      testing::TruePose truth =
          testing::PoseFromAttitude(0, 0, 5, {1, -1, Camera().fx * kSide / side});
      if (!found(testing::RenderCard(Camera(), Card(), truth.R, truth.t))) break;
      shortest = side;
    }
    double med = Quantile(ms, 0.5);
    std::printf("| %.2f | %.0f %% | %.2f | %.1fx | %.0f px |\n", ratio,
                100.0 * seen / demoFrames.size(), med, msDefault / med, shortest);
    std::fflush(stdout);
  }
}

// The sweep's camera: the main camera's view at half the resolution, to keep 1,000 renders short.
const testing::SceneCamera& SweepCamera() {
  static const testing::SceneCamera camera{
      500, 500, 319.5, 179.5, cv::Size(640, 360), {-0.1, 0.05, 0.0005, -0.0003, 0.0}};
  return camera;
}

// A slow face-on sweep: the camera tilts from -20 to +20 degrees about the marker's x axis over
// the run (0.04 degrees a frame at 1,000 frames, 25 frames a second), 10 and 14 marker sides
// away, with blur and noise. A flip is a frame whose reported attitude differs by more than
// kFlipDegrees from the previous reported one.
void FlipTable(bool quick, double sweepDistance);
void FlipTable(bool quick) {
  for (double distance : {10.0, 14.0}) FlipTable(quick, distance);
}

void FlipTable(bool quick, double sweepDistance) {
  constexpr double kFlipDegrees = 8.0;
  const int frames = quick ? 200 : 1000;
  std::vector<Shot> sweep;
  cv::RNG rng(7);
  for (int k = 0; k < frames; ++k) {
    double tilt = -20.0 + 40.0 * k / (frames - 1);
    testing::TruePose truth =
        testing::PoseFromAttitude(tilt, 2.0, 20, {1, -0.5, sweepDistance * kSide});
    cv::Mat f = testing::RenderCard(SweepCamera(), Card(), truth.R, truth.t);
    Spoil(f, rng);
    sweep.push_back({f, truth, sweepDistance, tilt, true});
  }
  struct Mode {
    const char* name;
    bool precision, filter;
  };
  const Mode modes[] = {{"default", false, false},
                        {"pose filter", false, true},
                        {"precision", true, false},
                        {"precision + pose filter", true, true}};
  std::printf(
      "\n### Flips on a slow face-on sweep (%d frames, 640x360, marker %.0f px, blur + "
      "noise)\n\n",
      frames, SweepCamera().fx / sweepDistance);
  std::printf(
      "| mode | flips per 1,000 frames | frames not seen per 1,000 | median angle error "
      "| 95th percentile |\n|---|---|---|---|---|\n");
  for (const Mode& m : modes) {
    ArucoSettings s = Settings(SweepCamera());
    s.precision = m.precision;
    s.poseFilter = m.filter;
    Aruco estimator(s);
    Clock::time_point t0 = Clock::now();
    int flips = 0, unseen = 0;
    std::optional<cv::Matx33d> previous;
    std::vector<double> errors;
    for (int k = 0; k < frames; ++k) {
      MarkerReading r =
          estimator.Track(sweep[k].frame, nullptr, t0 + std::chrono::milliseconds(40 * k));
      if (!r.seen) {
        ++unseen;
        continue;
      }
      cv::Matx33d R = MarkerRotationForAttitude(r.roll, r.pitch, r.yaw);
      errors.push_back(RotationAngleBetween(R, sweep[k].truth.R) * kDegreesPerRadian);
      if (previous && RotationAngleBetween(R, *previous) * kDegreesPerRadian > kFlipDegrees) {
        ++flips;
      }
      previous = R;
    }
    std::printf("| %s | %.1f | %.1f | %.2f | %.2f |\n", m.name, 1000.0 * flips / frames,
                1000.0 * unseen / frames, Quantile(errors, 0.5), Quantile(errors, 0.95));
    std::fflush(stdout);
  }
}

// --- targets ----------------------------------------------------------------------------------

// A 4 x 3 grid of markers of side 10, 2.5 apart (47.5 x 35), against one marker of side 47.5
// (the board's width): median error over a set of poses with blur and noise, and the jitter at
// rest (standard deviation of the position over 100 noisy frames of one pose).
constexpr double kBoardMarker = 10.0, kBoardGap = 2.5;
constexpr double kBoardWidth = 4 * kBoardMarker + 3 * kBoardGap;
constexpr double kBoardHeight = 3 * kBoardMarker + 2 * kBoardGap;

testing::Card GridCard() {
  cv::Ptr<cv::aruco::GridBoard> board = cv::aruco::GridBoard::create(
      4, 3, float(kBoardMarker), float(kBoardGap),
      cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100), kId);
  const double ppu = 20.0, margin = 2.5;
  testing::Card card;
  board->draw(
      cv::Size(int((kBoardWidth + 2 * margin) * ppu), int((kBoardHeight + 2 * margin) * ppu)),
      card.texture, int(margin * ppu), 1);
  card.pixels_per_unit = ppu;
  card.left = -kBoardWidth / 2 - margin;
  card.top = kBoardHeight / 2 + margin;
  return card;
}

ArucoSettings GridSettings(bool precision) {
  ArucoSettings s = Settings(Camera());
  s.marker_size = kBoardMarker;
  s.precision = precision;
  s.target.kind = TargetKind::Grid;
  s.target.columns = 4;
  s.target.rows = 3;
  s.target.spacing = kBoardGap;
  return s;
}

ArucoSettings BigMarkerSettings(bool precision) {
  ArucoSettings s = Settings(Camera());
  s.marker_size = kBoardWidth;
  s.precision = precision;
  return s;
}

double PositionError(const MarkerReading& r, const testing::TruePose& truth) {
  return r.seen ? Percent({r.x, r.y, r.z}, truth.position) : NAN;
}

void BoardTable(bool quick) {
  const testing::Card grid = GridCard();
  // The large marker's white margin is a quarter of its side, as in the accuracy set. With an
  // eighth (under one bit cell) the sheet's own outline against the darker background lies within
  // the detector's minMarkerDistanceRate of the marker's outline, and the detector keeps the
  // larger of two such candidates: the marker was then lost at most poses, whatever its size.
  const testing::Card big =
      testing::MarkerCard(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100), kId,
                          kBoardWidth, kBoardWidth / 4);
  const std::vector<double> distances =
      quick ? std::vector<double>{3, 8} : std::vector<double>{2, 3, 5, 8, 12};  // widths
  const std::vector<double> angles =
      quick ? std::vector<double>{0, 40} : std::vector<double>{0, 20, 40, 55};
  const int restFrames = quick ? 30 : 100;
  cv::RNG rng(77);
  std::printf("\n### Grid board 4 x 3 against one marker of the board's width (blur + noise)\n\n");
  std::printf(
      "Position error in %% of the distance (median / 95th percentile) over %zu poses; "
      "jitter: standard deviation of the position over %d noisy frames at rest, "
      "%% of the distance, at 4, 7 and 10 board widths, and its mean over the poses found.\n\n",
      distances.size() * angles.size() * 2, restFrames);
  std::printf(
      "| mode | target | found | position | jitter at 4 / 7 / 10 widths | mean jitter "
      "|\n|---|---|---|---|---|---|\n");
  for (int precision = 0; precision < 2; ++precision) {
    for (int board = 1; board >= 0; --board) {
      const testing::Card& card = board ? grid : big;
      const ArucoSettings settings = board ? GridSettings(precision) : BigMarkerSettings(precision);
      std::vector<double> errors;
      int n = 0;
      for (double d : distances) {
        for (double a : angles) {
          for (int k = 0; k < 2; ++k) {
            cv::Vec3d dir(k ? 0.05 : -0.04, k ? -0.03 : 0.04, 1.0);
            cv::Vec3d t = dir * (d * kBoardWidth / cv::norm(dir));
            testing::TruePose truth =
                testing::PoseFromAttitude(k ? a : 0, k ? 0 : -a, 15.0 + 40 * k + 7 * d, t);
            cv::Mat frame = testing::RenderCard(Camera(), card, truth.R, truth.t);
            Spoil(frame, rng);
            ++n;
            double e = PositionError(Aruco(settings).Track(frame, nullptr), truth);
            if (!std::isnan(e)) errors.push_back(e);
          }
        }
      }
      double jitter = 0.0;
      int restSeen = 0;
      std::string perPose;
      const double restPoses[3][4] = {{0, 0, 10, 4}, {25, -10, 40, 7}, {-15, 30, -70, 10}};
      for (const auto& p : restPoses) {
        cv::Vec3d t(1, -2, p[3] * kBoardWidth);
        testing::TruePose truth = testing::PoseFromAttitude(p[0], p[1], p[2], t);
        const cv::Mat clean = testing::RenderCard(Camera(), card, truth.R, truth.t);
        cv::Vec3d sum(0, 0, 0), sq(0, 0, 0);
        int seen = 0;
        Aruco estimator(settings);
        for (int i = 0; i < restFrames; ++i) {
          cv::Mat frame = clean.clone();
          Spoil(frame, rng);
          MarkerReading r = estimator.Track(frame, nullptr);
          if (!r.seen) continue;
          ++seen;
          cv::Vec3d v(r.x, r.y, r.z);
          sum += v;
          sq += v.mul(v);
        }
        // A pose never found has no jitter: the mean is over the poses found.
        if (!perPose.empty()) perPose += " / ";
        if (seen < 2) {
          perPose += "-";
          continue;
        }
        ++restSeen;
        cv::Vec3d mean = sum / seen, var = sq / seen - mean.mul(mean);
        const double j =
            100.0 * std::sqrt(std::max(0.0, var[0] + var[1] + var[2])) / cv::norm(truth.position);
        jitter += j;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", j);
        perPose += text;
      }
      jitter = restSeen ? jitter / restSeen : NAN;
      std::printf("| %s | %s | %.0f %% | %s | %s | %.3f |\n", precision ? "precision" : "default",
                  board ? "grid 4x3" : "one marker, board width", 100.0 * errors.size() / n,
                  Pair(Quantile(errors, 0.5), Quantile(errors, 0.95)).c_str(), perPose.c_str(),
                  jitter);
      std::fflush(stdout);
    }
  }
}

// The camera at `c` (wall frame) looking at the wall point `aim`, the picture turned by `roll`
// degrees about the line of sight; upright (the wall's y up in the picture) at roll 0.
testing::TruePose LookAt(const cv::Vec3d& c, const cv::Vec3d& aim, double roll) {
  const cv::Vec3d forward = cv::normalize(aim - c);
  cv::Vec3d right = cv::normalize(forward.cross(cv::Vec3d(0, 1, 0)));
  cv::Vec3d down = forward.cross(right);
  const double r = roll * CV_PI / 180.0;
  const cv::Vec3d r2 = std::cos(r) * right + std::sin(r) * down;
  down = std::cos(r) * down - std::sin(r) * right;
  right = r2;
  testing::TruePose truth;
  truth.R = cv::Matx33d(right[0], right[1], right[2], down[0], down[1], down[2], forward[0],
                        forward[1], forward[2]);
  truth.t = -(truth.R * c);
  truth.position = c;
  return truth;
}

// Four markers of side 10 on a wall (80 x 50), seen from a camera that moves along the wall,
// near and far, its aim wandering over the wall and off it: at times all four markers are in
// the picture, at times one or two, at times none wholly. The map's pose against the best
// single marker's over the frames with two or more markers wholly in the picture, and frames
// with a pose against frames with a marker wholly in view.
void MapTable(bool quick) {
  struct Placed {
    int id;
    double x, y;
  };
  const Placed placed[] = {{1, -28, 15}, {2, 28, 15}, {3, -28, -15}, {4, 28, -15}};
  const double ppu = 12.0, width = 80, height = 50;
  testing::Card wall;
  wall.texture = cv::Mat(int(height * ppu), int(width * ppu), CV_8UC1, cv::Scalar(255));
  wall.pixels_per_unit = ppu;
  wall.left = -width / 2;
  wall.top = height / 2;
  TargetSpec map;
  map.kind = TargetKind::Map;
  for (const Placed& p : placed) {
    cv::Mat m;
    cv::aruco::drawMarker(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100), p.id,
                          int(kSide * ppu), m, 1);
    m.copyTo(wall.texture(cv::Rect(int((p.x - kSide / 2 - wall.left) * ppu),
                                   int((wall.top - p.y - kSide / 2) * ppu), m.cols, m.rows)));
    MapEntry e;
    e.id = p.id;
    e.side = kSide;
    e.position = {p.x, p.y, 0};
    map.map.push_back(e);
  }
  ArucoSettings fused = Settings(Camera());
  fused.target = map;
  fused.precision = true;
  const int frames = quick ? 60 : 240;
  cv::RNG rng(99);
  // Frames by the number of markers wholly in the picture (0, 1, 2 or more), and of those the
  // ones with a pose.
  int byCount[3] = {0, 0, 0}, posedByCount[3] = {0, 0, 0};
  std::vector<double> fusedErrors, fusedOne;
  std::vector<std::vector<double>> singleErrors(4);
  Aruco fusedEstimator(fused);
  const auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) {
    const double s = 2.0 * CV_PI * i / frames;
    // The aim sweeps the wall left to right and back and up and down, now and then past its
    // edge; the camera comes as near as 30 (the wall's markers then fill much of the picture)
    // and goes back to 100 (all four in view), looking at the wall from up to 30 degrees aside.
    const cv::Vec3d aim(52.0 * std::sin(s), 22.0 * std::sin(3 * s + 0.4), 0);
    const double distance = 65.0 + 35.0 * std::cos(2 * s + 0.3);
    const double aside = 30.0 * std::sin(s + 1.0) * CV_PI / 180.0;
    const double above = 12.0 * std::cos(2 * s) * CV_PI / 180.0;
    const cv::Vec3d c =
        aim + distance * cv::Vec3d(std::sin(aside) * std::cos(above), std::sin(above),
                                   std::cos(aside) * std::cos(above));
    testing::TruePose truth = LookAt(c, aim, 12.0 * std::sin(2 * s + 1.3));
    cv::Mat frame = testing::RenderCard(Camera(), wall, truth.R, truth.t);
    Spoil(frame, rng);
    int inView = 0;
    for (const Placed& p : placed) {
      std::vector<cv::Point3d> corners;
      for (auto [dx, dy] : {std::pair{-1, 1}, {1, 1}, {1, -1}, {-1, -1}})
        corners.emplace_back(p.x + dx * kSide / 2, p.y + dy * kSide / 2, 0);
      std::vector<cv::Point2d> px;
      cv::Vec3d rvec;
      cv::Rodrigues(truth.R, rvec);
      cv::projectPoints(corners, rvec, truth.t, Camera().K(), Camera().distortion, px);
      bool inside = true;
      for (const cv::Point2d& q : px)
        inside &=
            q.x >= 2 && q.y >= 2 && q.x < Camera().size.width - 2 && q.y < Camera().size.height - 2;
      inView += inside;
    }
    MarkerReading r =
        fusedEstimator.Track(frame, nullptr, t0 + std::chrono::milliseconds(kArucoTickMs * i));
    const int bucket = std::min(inView, 2);
    ++byCount[bucket];
    posedByCount[bucket] += r.seen;
    if (inView == 1 && r.seen) fusedOne.push_back(PositionError(r, truth));
    if (inView < 2) continue;
    if (r.seen) fusedErrors.push_back(PositionError(r, truth));
    for (int k = 0; k < 4; ++k) {
      ArucoSettings one = Settings(Camera());
      one.precision = true;
      one.id_to_find = placed[k].id;
      MarkerReading single = Aruco(one).Track(frame, nullptr);
      if (!single.seen) continue;
      // The single marker's values are in its own frame: back to the wall's.
      cv::Vec3d position(single.x + placed[k].x, single.y + placed[k].y, single.z);
      singleErrors[k].push_back(Percent(position, truth.position));
    }
  }
  const int multi = byCount[2];
  double bestSingle = INFINITY;
  int bestId = 0;
  for (int k = 0; k < 4; ++k) {
    const std::vector<double>& e = singleErrors[k];
    if (e.size() * 2 >= static_cast<size_t>(multi) && Quantile(e, 0.5) < bestSingle) {
      bestSingle = Quantile(e, 0.5);
      bestId = placed[k].id;
    }
  }
  std::printf("\n### Map of 4 markers on a wall, moving camera (precision, blur + noise)\n\n");
  std::printf(
      "%d frames; markers wholly in the picture: none in %d, one in %d, two or more in %d. "
      "Position error in %% of the distance.\n\n",
      frames, byCount[0], byCount[1], multi);
  std::printf(
      "| frames with a marker wholly in view | with a pose among them | pose with none "
      "wholly in view | map median / p95, one in view | map median / p95, 2 or more in view "
      "| best single marker's median there |\n|---|---|---|---|---|---|\n");
  std::printf("| %d | %d | %d of %d | %s | %s | %.2f (id %d, seen in %zu of %d) |\n",
              byCount[1] + multi, posedByCount[1] + posedByCount[2], posedByCount[0], byCount[0],
              Pair(Quantile(fusedOne, 0.5), Quantile(fusedOne, 0.95)).c_str(),
              Pair(Quantile(fusedErrors, 0.5), Quantile(fusedErrors, 0.95)).c_str(), bestSingle,
              bestId, bestId ? singleErrors[bestId - 1].size() : size_t(0), multi);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  }
  cv::setNumThreads(1);  // times comparable on a shared machine
  if (only == "flips") {
    FlipTable(quick);
    return 0;
  }
  if (only == "targets" || only == "board" || only == "map") {
    if (only != "map") BoardTable(quick);
    if (only != "board") MapTable(quick);
    return 0;
  }
  Clock::time_point a = Clock::now();
  std::vector<Shot> shots = RenderSet(quick);
  std::fprintf(stderr, "rendered %zu shots in %.1f s\n", shots.size(), Ms(a, Clock::now()) / 1e3);
  std::printf(
      "## Marker estimator on rendered truth\n\nCamera 1280x720, focal length 1000 px, "
      "barrel distortion; marker side 10, %zu shots; blur sigma %.1f px, noise sigma "
      "%.0f grey levels.\n",
      shots.size(), kBlurSigma, kNoiseSigma);
  if (only.empty() || only == "accuracy") AccuracyTables(shots, only.empty());
  if (only.empty() || only == "detection") DetectionTable(shots, quick);
  if (only.empty()) FlipTable(quick);
  if (only.empty()) {
    BoardTable(quick);
    MapTable(quick);
  }
  return 0;
}
