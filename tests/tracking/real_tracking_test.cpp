// Real OpenCV trackers on pictures with a known motion: each kind follows a textured patch cut
// from a photograph, and a start on the demo scene keeps to the object it was drawn on even
// when the object moves before the first update.

#include <algorithm>
#include <array>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "demo/demo_scene.h"
#include "tracking/colors.h"
#include "tracking/tracker.h"
#include "tracking/tracker_set.h"

namespace cvpos {
namespace {

const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";
constexpr int kW = 640, kH = 480;
constexpr int kPatch = 64;
constexpr int kFrames = 40;
// How far x and y offsets may stray from the known motion, in pixels.
constexpr double kTolerancePx = 3.0;
// The patch keeps its size, but CSRT's scale search wobbles by a few percent of the box.
constexpr double kHeightTolerancePx = kPatch / 8.0;

// Top-left corner of the patch in frame n: drifting right and down with a wobble.
cv::Point PatchAt(int n) {
  return {160 + 3 * n + static_cast<int>(std::lround(8.0 * std::sin(n / 4.0))), 140 + 2 * n};
}

class RealTracking : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    background = cv::imread(kData + "fruits.jpg");
    cv::Mat texture = cv::imread(kData + "baboon.jpg");
    if (background.empty() || texture.empty()) GTEST_SKIP() << "no sample photographs in " << kData;
    cv::resize(background, background, cv::Size(kW, kH));
    // The baboon's eyes and nose: strong texture in every direction.
    cv::resize(texture(cv::Rect(128, 0, 256, 256)), patch, cv::Size(kPatch, kPatch));
  }
  cv::Mat FrameAt(int n) const {
    cv::Mat f = background.clone();
    patch.copyTo(f(cv::Rect(PatchAt(n), patch.size())));
    return f;
  }

  cv::Mat background, patch;
};

TEST_P(RealTracking, OffsetsFollowTheKnownMotion) {
  const cv::Point start = PatchAt(0);
  Tracker tr(GetParam(), cv::Rect(start, cv::Size(kPatch, kPatch)), FrameAt(0), kMarkedObject,
             Colors::Aqua);
  double worst = 0.0;
  for (int n = 1; n <= kFrames; ++n) {
    const cv::Point now = PatchAt(n);
    SCOPED_TRACE(::testing::Message() << "frame " << n << ", patch at " << now);
    ASSERT_TRUE(tr.Update(FrameAt(n)));
    // "Marked object": x positive to the left of the marked place, y positive below it.
    const double wantDx = start.x - now.x, wantDy = now.y - start.y;
    EXPECT_NEAR(tr.dx(), wantDx, kTolerancePx);
    EXPECT_NEAR(tr.dy(), wantDy, kTolerancePx);
    EXPECT_NEAR(tr.dz(), 0.0, kHeightTolerancePx);
    worst = std::max({worst, std::fabs(tr.dx() - wantDx), std::fabs(tr.dy() - wantDy)});
  }
  // The patch has travelled far, so following it is no accident.
  EXPECT_GT(PatchAt(kFrames).x - start.x, 100);
  RecordProperty("worst_xy_error_px", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Tracker, RealTracking, ::testing::Values("MEDIANFLOW", "CSRT", "MOSSE"),
                         [](const auto& info) { return info.param; });

// The operator draws the box on one picture of the demo scene (still camera); by the next
// cycle's frame the object has moved on. Every tracker of the start must have started on the
// drawn picture, so its first box lies on the object where it is now.
struct DemoCase {
  const char* name;
  cv::Size size;
  double drawnAt, nextAt;  // scene time, seconds
  std::array<std::string, 3> lists;
};

class DemoStart : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoStart, FirstBoxesLieOnTheMovedObject) {
  const DemoCase& c = GetParam();
  DemoScene scene(c.size, /*moving=*/false);
  Frame drawn, next;
  DemoTruth was, now;
  scene.render(c.drawnAt, drawn.image, &was);
  scene.render(c.nextAt, next.image, &now);
  drawn.number = 5;
  next.number = 6;
  const cv::Point moved = now.object.tl() - was.object.tl();
  // A motion the width of a tracker's tolerance or less would prove nothing.
  ASSERT_GT(std::hypot(moved.x, moved.y), 2 * kTolerancePx) << moved;

  TrackerSet set;
  TrackingSettings s;
  s.kinds = c.lists;
  std::vector<std::string> lines;
  ASSERT_TRUE(set.Start(s, was.object, drawn, [&](const std::string& l) { lines.push_back(l); }));
  set.Update(next);

  EXPECT_EQ(set.LastFrameNumbers(), std::vector<long>(set.size(), 6));
  for (size_t k = 0; k < set.size(); ++k) {
    const Tracker& t = set.at(k);
    SCOPED_TRACE(t.kind());
    ASSERT_FALSE(t.error());
    const cv::Rect2d box = t.box();
    EXPECT_NEAR(box.x, now.object.x, kTolerancePx) << box << " object " << now.object;
    EXPECT_NEAR(box.y, now.object.y, kTolerancePx) << box << " object " << now.object;
    EXPECT_NEAR(t.dx(), -moved.x, kTolerancePx);
    EXPECT_NEAR(t.dy(), moved.y, kTolerancePx);
  }
  EXPECT_TRUE(lines.empty());
}

// The object's path is fastest in x around 7.5 s and in y around 5.25 s (about 12 and 8 pixels
// a second at 640x480). MOSSE gives up (update fails) once the object has jumped more than about
// 7 pixels at 640x480, so it takes part in the shorter moves only.
const std::array<std::string, 3> kAllKinds = {"MEDIANFLOW", "CSRT", "MOSSE"};
const std::array<std::string, 3> kLongMoves = {"MEDIANFLOW", "0", "CSRT"};
INSTANTIATE_TEST_SUITE_P(
    TrackerSet, DemoStart,
    ::testing::Values(DemoCase{"HalfSecond", {640, 480}, 7.0, 7.5, kAllKinds},
                      DemoCase{"OneSecondHd", {1280, 720}, 7.0, 8.0, kAllKinds},
                      DemoCase{"OneSecond", {640, 480}, 5.0, 6.0, kLongMoves},
                      DemoCase{"TwoSeconds", {640, 480}, 6.5, 8.5, kLongMoves},
                      DemoCase{"UpwardAtTheTurn", {640, 480}, 14.0, 16.0, kLongMoves}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cvpos
