// Each OpenCV tracker kind, through the tracker tick, follows a textured patch cut from a real
// photograph as it moves along a known path over another photograph; the offsets must match
// the known motion within a few pixels.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "fakes.h"
#include "tracking/colors.h"
#include "tracking/tracker.h"

namespace cvpos {
namespace {

using testing::FunctionSource;
using testing::TestApp;

const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";
constexpr int kW = 640, kH = 480;
constexpr int kPatch = 64;
constexpr int kTicks = 40;
// How far the tick's x and y offsets may stray from the known motion, in pixels.
constexpr double kTolerancePx = 3.0;
// The patch keeps its size, but CSRT's scale search wobbles by a few percent of the box.
constexpr double kHeightTolerancePx = kPatch / 8.0;

// Top-left corner of the patch in the n-th frame read: drifting right and down with a wobble.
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
    t.view.texts["delta_drop"] = kMarkedObject;
    auto source = std::make_unique<FunctionSource>([this](int n) {
      cv::Mat f = background.clone();
      patch.copyTo(f(cv::Rect(PatchAt(n), patch.size())));
      return f;
    });
    reads = &source->reads;
    t.UseSource(std::move(source));
  }

  TestApp t;
  cv::Mat background, patch;
  const int* reads = nullptr;
};

TEST_P(RealTracking, OffsetsFollowTheKnownMotion) {
  const cv::Point start = PatchAt(0);  // the construction reads frame 0
  auto tr = std::make_shared<Tracker>(t.app, GetParam(), cv::Rect(start, cv::Size(kPatch, kPatch)),
                                      t.app.cap, Colors::Aqua);
  tr->Start();
  double worst = 0.0;
  for (int i = 0; i < kTicks; ++i) {
    if (i > 0) t.sched.Advance(t.app.tms);
    const cv::Point now = PatchAt(*reads - 1);  // the frame this tick measured
    SCOPED_TRACE(::testing::Message() << "tick " << i << ", patch at " << now);
    ASSERT_FALSE(tr->error);
    // "Marked object": x positive to the left of the marked place, y positive below it.
    const double wantDx = start.x - now.x, wantDy = now.y - start.y;
    EXPECT_NEAR(tr->dx, wantDx, kTolerancePx);
    EXPECT_NEAR(tr->dy, wantDy, kTolerancePx);
    EXPECT_NEAR(tr->dz, 0.0, kHeightTolerancePx);
    worst = std::max({worst, std::fabs(tr->dx - wantDx), std::fabs(tr->dy - wantDy)});
  }
  // The patch has travelled far, so following it is no accident.
  EXPECT_GT(std::abs(PatchAt(*reads - 1).x - start.x), 100);
  RecordProperty("worst_xy_error_px", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Tracker, RealTracking, ::testing::Values("MEDIANFLOW", "CSRT", "MOSSE"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace cvpos
