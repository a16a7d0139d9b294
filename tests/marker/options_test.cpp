// The estimator's opt-in options on rendered truth: precision mode, the pose filter (choice of
// the consistent solution, refused jumps), One-Euro smoothing and fast detection.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "demo/demo_scene.h"
#include "marker/aruco.h"
#include "marker/one_euro_filter.h"
#include "marker_scene.h"

namespace cvpos {
namespace {

using testing::PoseFromAttitude;
using testing::StandardCamera;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kMarkerSize = 10.0;

ArucoSettings Settings() {
  ArucoSettings s;
  s.camera_matrix = StandardCamera().K();
  s.camera_distortion = StandardCamera().distortion;
  return s;
}

const testing::Card& Card() {
  static const testing::Card card = testing::MarkerCard(
      cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100), 1, kMarkerSize, 2.5);
  return card;
}

cv::Mat Render(const testing::TruePose& pose) {
  return testing::RenderCard(StandardCamera(), Card(), pose.R, pose.t);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double AngleError(const MarkerReading& r, const testing::TruePose& truth) {
  return RotationAngleBetween(MarkerRotationForAttitude(r.roll, r.pitch, r.yaw), truth.R) *
         kDegreesPerRadian;
}

// Markers of about 110 to 140 px a side, where the default corners (whole pixels) cost about
// 1 % and 1 degree: precision mode's median error stays within 0.5 % and 0.5 degrees.
TEST(PrecisionModeTest, MedianErrorWithinHalfAPercentAndHalfADegree) {
  struct Pose {
    double roll, pitch, yaw;
    cv::Vec3d t;
  };
  const Pose poses[] = {{0, 0, 0, {0, 0, 80}},       {0, 0, 30, {5, -4, 75}},
                        {25, 0, 0, {-3, 2, 85}},     {0, -35, 10, {4, 3, 78}},
                        {15, 20, -120, {-5, 5, 72}}, {-20, -10, 65, {6, -3, 90}},
                        {40, 5, 175, {0, 0, 70}}};
  std::vector<double> position[2], angle[2];
  for (const Pose& p : poses) {
    testing::TruePose truth = PoseFromAttitude(p.roll, p.pitch, p.yaw, p.t);
    cv::Mat picture = Render(truth);
    for (int precise = 0; precise < 2; ++precise) {
      ArucoSettings s = Settings();
      s.precision = precise == 1;
      MarkerReading r = Aruco(s).Track(picture, nullptr);
      ASSERT_TRUE(r.seen) << "precision " << precise;
      position[precise].push_back(100.0 * cv::norm(cv::Vec3d(r.x, r.y, r.z) - truth.position) /
                                  cv::norm(truth.position));
      angle[precise].push_back(AngleError(r, truth));
    }
  }
  EXPECT_LE(Median(position[1]), 0.5);
  EXPECT_LE(Median(angle[1]), 0.5);
  EXPECT_LT(Median(position[1]), Median(position[0]));
  EXPECT_LT(Median(angle[1]), Median(angle[0]));
}

// The same markers blurred (sigma 1 px) and with noise (sigma 6 grey levels), as a camera out of
// focus in poor light gives them: cornerSubPix alone lands at about 0.36 % here; corners from
// lines through the marker's edges keep the median within 0.2 % and 0.2 degrees.
TEST(PrecisionModeTest, BlurAndNoiseKeepTheMedianWithinAFifthOfAPercent) {
  const double poses[][6] = {{0, 0, 0, 0, 0, 80},       {0, 0, 30, 5, -4, 75},
                             {25, 0, 0, -3, 2, 85},     {0, -35, 10, 4, 3, 78},
                             {15, 20, -120, -5, 5, 72}, {-20, -10, 65, 6, -3, 90},
                             {40, 5, 175, 0, 0, 70},    {-30, 25, 95, 2, 4, 95}};
  cv::RNG rng(7);
  std::vector<double> position, angle;
  for (const auto& p : poses) {
    testing::TruePose truth = PoseFromAttitude(p[0], p[1], p[2], {p[3], p[4], p[5]});
    cv::Mat picture = Render(truth);
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 1.0);
    cv::Mat noise(picture.size(), CV_32FC3), f;
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 6.0);
    picture.convertTo(f, CV_32FC3);
    f += noise;
    f.convertTo(picture, CV_8UC3);
    ArucoSettings s = Settings();
    s.precision = true;
    MarkerReading r = Aruco(s).Track(picture, nullptr);
    ASSERT_TRUE(r.seen);
    position.push_back(100.0 * cv::norm(cv::Vec3d(r.x, r.y, r.z) - truth.position) /
                       cv::norm(truth.position));
    angle.push_back(AngleError(r, truth));
  }
  EXPECT_LE(Median(position), 0.2);
  EXPECT_LE(Median(angle), 0.2);
}

// A pose no motion explains (a turn of 60 degrees in 40 ms) is refused: that frame counts as
// one without the marker and the values stay. Given time, the same pose is accepted.
TEST(PoseFilterTest, RefusesAJumpNoMotionExplains) {
  testing::TruePose a = PoseFromAttitude(5, -5, 0, {1, 1, 40});
  testing::TruePose b = PoseFromAttitude(5, -5, 60, {1, 1, 40});
  cv::Mat first = Render(a), jumped = Render(b);
  const Clock::time_point t0 = Clock::now();
  for (bool filter : {false, true}) {
    SCOPED_TRACE(filter ? "pose filter" : "no filter");
    ArucoSettings s = Settings();
    s.poseFilter = filter;
    Aruco estimator(s);
    MarkerReading before = estimator.Track(first, nullptr, t0);
    ASSERT_TRUE(before.seen);
    MarkerReading r = estimator.Track(jumped, nullptr, t0 + milliseconds(40));
    EXPECT_EQ(r.seen, !filter);
    if (filter) {
      EXPECT_EQ(r.yaw, before.yaw);
      EXPECT_EQ(r.x, before.x);
      EXPECT_EQ(r.lastSeen, t0);
      // A second later the turn is possible.
      r = estimator.Track(jumped, nullptr, t0 + milliseconds(1000));
      EXPECT_TRUE(r.seen);
    }
    EXPECT_NEAR(AngleDifference(r.yaw, 60), 0.0, 1.0);
  }
}

// The same camera motion at a steady pace passes the filter frame after frame.
TEST(PoseFilterTest, SteadyMotionPasses) {
  ArucoSettings s = Settings();
  s.poseFilter = true;
  Aruco estimator(s);
  const Clock::time_point t0 = Clock::now();
  for (int k = 0; k < 8; ++k) {
    // 100 degrees a second about the optical axis while moving 25 cm a second sideways.
    testing::TruePose pose = PoseFromAttitude(10, 5, 4.0 * k, {1.0 * k, 0, 40});
    MarkerReading r = estimator.Track(Render(pose), nullptr, t0 + milliseconds(40 * k));
    EXPECT_TRUE(r.seen) << k;
    EXPECT_NEAR(AngleDifference(r.yaw, 4.0 * k), 0.0, 1.0) << k;
  }
}

TEST(OneEuroFilterTest, HoldsAStillValueAndLagsARampByTheTimeConstant) {
  const double dt = 0.01, speed = 10.0;
  OneEuroFilter still(1.0, 0.5);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(still.Filter(3.25, dt), 3.25);

  // Without beta the filter is a plain low-pass of 1 Hz: a ramp trails by speed / (2 pi).
  OneEuroFilter plain(1.0, 0.0);
  double out = 0.0, x = 0.0;
  for (int i = 0; i < 500; ++i) out = plain.Filter(x = speed * dt * i, dt);
  EXPECT_NEAR(x - out, speed / (2 * M_PI), 0.01);
  // With beta the cutoff rises with the speed and the lag shrinks.
  OneEuroFilter quick(1.0, 0.5);
  for (int i = 0; i < 500; ++i) out = quick.Filter(x = speed * dt * i, dt);
  EXPECT_LT(x - out, 0.3 * speed / (2 * M_PI));
  EXPECT_GT(x - out, 0.0);

  // After a reset the next sample passes unchanged.
  quick.Reset();
  EXPECT_EQ(quick.Filter(-7.0, dt), -7.0);
}

// Smoothing keeps the angles on the short way round: yaw 179 then -179 stays near 180.
TEST(SmoothingTest, AnglesAcrossHalfATurnStayNearIt) {
  ArucoSettings s = Settings();
  s.smoothing = true;
  Aruco estimator(s);
  const Clock::time_point t0 = Clock::now();
  MarkerReading r = estimator.Track(Render(PoseFromAttitude(0, 0, 179, {0, 0, 30})), nullptr, t0);
  ASSERT_TRUE(r.seen);
  EXPECT_NEAR(AngleDifference(r.yaw, 179), 0.0, 1.0);  // the first sighting passes unchanged
  r = estimator.Track(Render(PoseFromAttitude(0, 0, -179, {0, 0, 30})), nullptr,
                      t0 + milliseconds(40));
  ASSERT_TRUE(r.seen);
  EXPECT_NEAR(AngleDifference(r.yaw, 180), 0.0, 2.0) << r.yaw;
  EXPECT_GE(r.yaw, -180.0);
  EXPECT_LT(r.yaw, 180.0);
}

// Fast detection finds the demo scene's marker in every frame the default finds it in, with the
// same pose; a marker far below its shortest side is left to the default detection.
TEST(FastDetectionTest, FindsTheDemoSceneMarkerAndSkipsSmallOnes) {
  DemoScene scene(cv::Size(1280, 720));
  ArucoSettings s;
  s.camera_matrix = scene.cameraMatrix();
  s.camera_distortion = {0, 0, 0, 0, 0};
  ArucoSettings fast = s;
  fast.fastDetection = true;
  for (double t : {0.0, 3.1, 7.7, 12.4, 19.0}) {
    SCOPED_TRACE(t);
    cv::Mat frame;
    scene.render(t, frame);
    MarkerReading a = Aruco(s).Track(frame, nullptr);
    MarkerReading b = Aruco(fast).Track(frame, nullptr);
    ASSERT_TRUE(a.seen);
    ASSERT_TRUE(b.seen);
    EXPECT_LT(cv::norm(cv::Vec3d(a.x - b.x, a.y - b.y, a.z - b.z)), 0.02 * std::abs(a.z));
  }
  // 50 px a side at 1280x960.
  cv::Mat small = Render(PoseFromAttitude(0, 0, 10, {0, 0, 200}));
  ArucoSettings standard = Settings();
  EXPECT_TRUE(Aruco(standard).Track(small, nullptr).seen);
  standard.fastDetection = true;
  EXPECT_FALSE(Aruco(standard).Track(small, nullptr).seen);
}

}  // namespace
}  // namespace cvpos
