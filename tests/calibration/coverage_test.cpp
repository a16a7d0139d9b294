#include "calibration/coverage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "chessboard_scene.h"

namespace cvpos {
namespace {

using testing::RenderChessboard;
using testing::SceneCamera;

const cv::Size kPattern(6, 9);  // columns, rows of inner corners

// A rendered board as the calibration window would see it: corners from the detector.
struct Pose {
  cv::Vec3d rollTiltTurn;
  cv::Vec3d centre;  // in squares, camera frame
};

ViewParameters Seen(const Pose& pose) {
  SceneCamera cam;
  cv::Mat picture =
      RenderChessboard(cam, kPattern.height, kPattern.width, pose.rollTiltTurn, pose.centre);
  cv::Mat gray;
  cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point2f> corners;
  EXPECT_TRUE(cv::findChessboardCorners(gray, kPattern, corners))
      << "board at " << pose.centre << " not found";
  if (corners.empty()) return {};
  return ComputeViewParameters(corners, kPattern, cam.size);
}

// ---------------------------------------------------------------------------------------------
// Parameters of one view

struct PlacementCase {
  const char* name;
  cv::Vec3d centre;
  double xMin, xMax, yMin, yMax;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, BoardCentreMapsAcrossThePicture) {
  const PlacementCase& c = GetParam();
  ViewParameters p = Seen({{0, 0, 0}, c.centre});
  EXPECT_GE(p.x, c.xMin);
  EXPECT_LE(p.x, c.xMax);
  EXPECT_GE(p.y, c.yMin);
  EXPECT_LE(p.y, c.yMax);
}

// Boards of about 140 x 180 pixels with their white margin about 10 pixels from an edge.
INSTANTIATE_TEST_SUITE_P(
    Edges, PlacementTest,
    ::testing::Values(PlacementCase{"centre", {0, 0, 40}, 0.45, 0.55, 0.45, 0.55},
                      PlacementCase{"left", {-16, 0, 40}, 0.0, 0.15, 0.45, 0.55},
                      PlacementCase{"right", {14.5, 0, 40}, 0.85, 1.0, 0.45, 0.55},
                      PlacementCase{"top", {0, -8.7, 40}, 0.45, 0.55, 0.0, 0.2},
                      PlacementCase{"bottom", {0, 8.7, 40}, 0.45, 0.55, 0.8, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewParametersTest, SizeIsTheSquareRootOfTheBoardsShareOfThePicture) {
  SceneCamera cam;
  ViewParameters far = Seen({{0, 0, 0}, {0, 0, 40}});
  ViewParameters near = Seen({{0, 0, 0}, {0, 0, 20}});
  // Face-on, the inner corners span 5 x 8 squares of fx / z by fy / z pixels.
  double expected = std::sqrt((5 * cam.fx / 40) * (8 * cam.fy / 40) / (640.0 * 480.0));
  EXPECT_NEAR(far.size, expected, 0.005);
  EXPECT_NEAR(near.size / far.size, 2.0, 0.05);
}

TEST(ViewParametersTest, SkewGrowsWithTiltButNotWithTurnInThePicture) {
  ViewParameters faceOn = Seen({{0, 0, 0}, {0, 0, 20}});
  // Only the camera's slightly unequal focal lengths bend a rolled board's right angles.
  ViewParameters rolled = Seen({{30, 0, 0}, {0, 0, 30}});
  ViewParameters tilted = Seen({{0, 40, 0}, {0, 0, 20}});
  ViewParameters turned = Seen({{0, 0, 40}, {0, 0, 20}});
  ViewParameters lessTilted = Seen({{0, 20, 0}, {0, 0, 20}});
  EXPECT_LT(faceOn.skew, 0.01);
  EXPECT_LT(rolled.skew, 0.05);
  EXPECT_GT(tilted.skew, 0.15);
  EXPECT_GT(turned.skew, 0.15);
  EXPECT_GT(tilted.skew, lessTilted.skew);
  EXPECT_LE(std::max(tilted.skew, turned.skew), 1.0);
}

TEST(ViewParametersTest, CornerOrderDirectionDoesNotMatter) {
  // The detector may list the corners from either end of the board.
  std::vector<cv::Point2f> corners;
  for (int r = 0; r < kPattern.height; ++r) {
    for (int c = 0; c < kPattern.width; ++c) {
      // A perspective-like trapezoid so that every parameter is away from zero.
      float w = 1.0f + 0.04f * r;
      corners.emplace_back(100 + 20 * c * w, 60 + 22 * r);
    }
  }
  std::vector<cv::Point2f> reversed(corners.rbegin(), corners.rend());
  ViewParameters a = ComputeViewParameters(corners, kPattern, {640, 480});
  ViewParameters b = ComputeViewParameters(reversed, kPattern, {640, 480});
  EXPECT_GT(a.skew, 0.05);
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
  EXPECT_NEAR(a.size, b.size, 1e-9);
  EXPECT_NEAR(a.skew, b.skew, 1e-9);
}

TEST(ViewParametersTest, RefusesCornersThatDoNotFitThePattern) {
  std::vector<cv::Point2f> corners(54, cv::Point2f(1, 1));
  EXPECT_THROW(ComputeViewParameters(corners, {6, 8}, {640, 480}), std::invalid_argument);
  EXPECT_THROW(ComputeViewParameters(std::vector<cv::Point2f>(9), {1, 9}, {640, 480}),
               std::invalid_argument);
  EXPECT_THROW(ComputeViewParameters(corners, kPattern, {0, 480}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Coverage over the views taken

TEST(CoverageTest, ViewsInTheCentreCoverLittleUntilBoardsReachTheEdges) {
  Coverage coverage;
  for (cv::Vec3d centre : {cv::Vec3d(0, 0, 40), cv::Vec3d(1, 0.5, 38), cv::Vec3d(-1, -0.5, 42)}) {
    coverage.Add(Seen({{0, 0, 0}, centre}));
  }
  ParameterSpan x = coverage.Spans()[0];
  EXPECT_LT(x.max - x.min, 0.1);
  EXPECT_LT(x.progress, 0.15);

  coverage.Add(Seen({{0, 0, 0}, {-16, 0, 40}}));
  coverage.Add(Seen({{0, 0, 0}, {14.5, 0, 40}}));
  x = coverage.Spans()[0];
  EXPECT_LT(x.min, 0.15);
  EXPECT_GT(x.max, 0.85);
  EXPECT_DOUBLE_EQ(x.progress, 1.0);
  EXPECT_LT(coverage.Spans()[1].progress, 0.15);  // nothing above or below yet
}

ViewParameters Params(double x, double y, double size, double skew) {
  ViewParameters p;
  p.x = x;
  p.y = y;
  p.size = size;
  p.skew = skew;
  return p;
}

TEST(CoverageTest, SpansAndProgressAgainstTheTargets) {
  Coverage coverage;
  coverage.Add(Params(0.30, 0.2, 0.10, 0.05));
  coverage.Add(Params(0.65, 0.9, 0.20, 0.25));
  std::array<ParameterSpan, 4> s = coverage.Spans();
  EXPECT_DOUBLE_EQ(s[0].min, 0.30);
  EXPECT_DOUBLE_EQ(s[0].max, 0.65);
  EXPECT_NEAR(s[0].progress, 0.35 / 0.7, 1e-12);
  EXPECT_DOUBLE_EQ(s[1].progress, 1.0);  // 0.7 of 0.7, not more
  // Size and skew count from zero: a small board still counts towards the size bar.
  EXPECT_DOUBLE_EQ(s[2].min, 0.10);
  EXPECT_NEAR(s[2].progress, 0.20 / 0.4, 1e-12);
  EXPECT_NEAR(s[3].progress, 0.25 / 0.5, 1e-12);
}

TEST(CoverageTest, EmptyCoverageHasNothingNearAndIsNotEnough) {
  Coverage coverage;
  for (const ParameterSpan& s : coverage.Spans()) EXPECT_EQ(s.progress, 0.0);
  EXPECT_TRUE(std::isinf(coverage.NearestDistance(Params(0.5, 0.5, 0.2, 0.1))));
  EXPECT_FALSE(coverage.GoodEnough());
}

TEST(CoverageTest, NearestDistanceSumsTheParameterDifferences) {
  Coverage coverage;
  coverage.Add(Params(0.1, 0.1, 0.1, 0.1));
  coverage.Add(Params(0.5, 0.5, 0.2, 0.0));
  EXPECT_NEAR(coverage.NearestDistance(Params(0.6, 0.4, 0.3, 0.1)), 0.4, 1e-12);
}

// Views that fill the X, Y and size bars; the most tilted one has `maxSkew`.
Coverage SpreadViews(int count, double maxSkew) {
  Coverage coverage;
  for (int i = 0; i < count; ++i) {
    double t = static_cast<double>(i) / (count - 1);
    coverage.Add(Params(0.1 + 0.8 * t, 0.9 - 0.8 * t, 0.1 + 0.35 * t, maxSkew * t));
  }
  return coverage;
}

TEST(CoverageTest, GoodEnoughNeedsEveryBarFullAndTwentyFiveBoards) {
  EXPECT_TRUE(SpreadViews(25, 0.6).GoodEnough());
  EXPECT_FALSE(SpreadViews(24, 0.6).GoodEnough());  // bars full, one board short
  EXPECT_FALSE(SpreadViews(40, 0.4).GoodEnough());  // many boards, none tilted enough
}

}  // namespace
}  // namespace cvpos
