// The uncertainty map against what actually happens when the same camera is calibrated from
// other views: the spread of the projections over independent calibrations.

#include "calibration/uncertainty.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "calibration/calibration_trust.h"
#include "synthetic_views.h"
#include "util/numbers.h"

namespace cvpos {
namespace {

using testing::SceneCamera;
using testing::SyntheticViews;

// Coefficients are in OpenCV's order k1, k2, p1, p2, k3: barrel distortion with a little
// tangential, and k3 zero.
SceneCamera DistortedCamera() {
  SceneCamera cam;
  cam.distortion = {-0.2, 0.08, 0.001, -0.0005, 0.0};
  return cam;
}

TEST(Uncertainty, PredictsTheSpreadOfIndependentCalibrations) {
  const SceneCamera cam = DistortedCamera();
  const cv::Size grid(5, 3);
  constexpr int kSubsets = 10, kViews = 15;
  constexpr double kNoise = 0.3;
  // Points fixed in the camera's frame, where the true camera sees the grid points.
  std::vector<cv::Point2d> pixels, normal;
  // Filled row by row, so grid cell (r, c) has index r * width + c; the division and remainder
  // further down turn an index back into its cell.
  for (int r = 0; r < grid.height; ++r)
    for (int c = 0; c < grid.width; ++c) pixels.push_back(GridPoint(r, c, cam.size, grid));
  // Without a new camera matrix, undistortPoints returns normalised coordinates x/z and y/z.
  // Setting z to 1 below makes them points that the true camera projects back onto the grid
  // pixels.
  cv::undistortPoints(pixels, normal, cv::Mat(cam.K()), cam.distortion);
  std::vector<cv::Point3d> points;
  for (auto& p : normal) points.emplace_back(p.x, p.y, 1.0);

  std::vector<std::vector<cv::Point2d>> projections;
  cv::Mat predicted = cv::Mat::zeros(grid.height, grid.width, CV_64F);
  for (int s = 0; s < kSubsets; ++s) {
    // A seed of its own for each round (100 to 109) makes the calibrations independent of each
    // other, yet the same on every run.
    CalibrationViews views = SyntheticViews(cam, kViews, kNoise, 100 + s);
    CameraCalibration cal = CalibrateViews(views.objectPoints, views.imagePoints, cam.size);
    UncertaintyResult u = ProjectionUncertainty(views, cal, cam.size, grid);
    ASSERT_TRUE(u.valid) << u.problem;
    EXPECT_NEAR(u.sigma, kNoise, 0.05);
    // Sums tenths of each map, so the total is the mean prediction of the ten calibrations.
    predicted += u.map.px / kSubsets;
    std::vector<cv::Point2d> proj;
    // With zero rotation and translation the points stay in the camera's frame, so the projections
    // differ between rounds only through the estimated camera matrix and distortion.
    cv::projectPoints(points, cv::Vec3d(), cv::Vec3d(), cal.mtx, cal.dist, proj);
    projections.push_back(proj);
  }
  // Centre and the four corners of the grid.
  const int centre = grid.width * (grid.height / 2) + grid.width / 2;
  // On the 5 x 3 grid these are indices 0, 4, 7, 10 and 14.
  for (int i : {0, grid.width - 1, centre, grid.area() - grid.width, grid.area() - 1}) {
    cv::Point2d mean(0, 0);
    for (auto& p : projections) mean += p[i] / kSubsets;
    double squares = 0;
    // Squared distances in the plane, so x and y scatter are added together; dividing by kSubsets
    // - 1 gives the sample estimate about the mean, which was itself computed from these
    // projections.
    for (auto& p : projections) squares += (p[i] - mean).dot(p[i] - mean);
    double spread = std::sqrt(squares / (kSubsets - 1));
    double expected = predicted.at<double>(i / grid.width, i % grid.width);
    // A spread taken from only ten calibrations is a rough figure itself, hence a factor of two
    // either way.
    EXPECT_GT(spread, expected / 2) << "grid point " << i;
    EXPECT_LT(spread, expected * 2) << "grid point " << i;
  }
}

TEST(Uncertainty, EdgesAreLessCertainThanTheCentreAndSaySo) {
  const SceneCamera cam = DistortedCamera();
  CalibrationViews views = SyntheticViews(cam, 12, 1.0, 7);
  CameraCalibration cal = CalibrateViews(views.objectPoints, views.imagePoints, cam.size);
  UncertaintyResult u = ProjectionUncertainty(views, cal, cam.size);
  ASSERT_TRUE(u.valid) << u.problem;
  EXPECT_EQ(u.map.px.size(), cv::Size(kMapColumns, kMapRows));
  EXPECT_GT(u.map.edges, u.map.centre);
  EXPECT_GE(u.map.worst, u.map.edges);
  // More views and less noise: a more certain calibration.
  CalibrationViews more = SyntheticViews(cam, 30, 0.3, 8);
  CameraCalibration better = CalibrateViews(more.objectPoints, more.imagePoints, cam.size);
  // Uncertainty grows with the noise and falls roughly with the square root of the view count: 0.3
  // * sqrt(12 / 30) is about 0.19 of the first calibration's, well under the half demanded below.
  UncertaintyResult v = ProjectionUncertainty(more, better, cam.size);
  ASSERT_TRUE(v.valid);
  EXPECT_LT(v.map.worst, u.map.worst / 2);
  // Advice only when the edges are uncertain enough to matter.
  PictureMap shaky = u.map;
  shaky.px *= 3.0 / u.map.edges;
  // The summary figures are fields apart from the grid, so they are scaled by the same factor, 3.0
  // / edges, to keep the map consistent.
  shaky.edges = 3.0;
  shaky.worst = 3.0 * u.map.worst / u.map.edges;
  // rfind with start position 0 returns 0 only if the text begins with this prefix; the place
  // named after it depends on the map and is left open.
  EXPECT_EQ(UncertaintyAdvice(shaky).rfind("uncertain at the picture edges: 3.0 px; take more "
                                           "views near the ",
                                           0),
            0u)
      << UncertaintyAdvice(shaky);
  // Drawn over a preview of another size, the map keeps the preview's size; its text form
  // holds every grid figure.
  cv::Mat preview(720, 1280, CV_8UC3, cv::Scalar::all(40));
  cv::Mat drawn = DrawMap(u.map, preview, "Projection uncertainty");
  EXPECT_EQ(drawn.size(), preview.size());
  EXPECT_GT(cv::norm(drawn, preview, cv::NORM_INF), 0);
  const std::string text = MapText(u.map, "Projection uncertainty", u.distance);
  // One line for each grid row and eight others.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8 + kMapRows);
  EXPECT_NE(text.find("worst " + FormatFixed(u.map.worst, 4) + "\n"), std::string::npos) << text;
  PictureMap steady = u.map;
  steady.px = steady.px * 0.0 + 0.1;
  steady.edges = steady.worst = 0.1;
  EXPECT_EQ(UncertaintyAdvice(steady), "");
}

// Boards that differ only in position give the same constraints on the camera matrix, however many
// there are, so the views cannot determine it.
TEST(Uncertainty, NoMapFromParallelViews) {
  const SceneCamera cam;
  CalibrationViews views = SyntheticViews(cam, 20, 0.2, 3, /*parallel=*/true);
  CameraCalibration cal;
  try {
    // Either outcome is acceptable here: a calibration that throws leaves nothing to examine, and
    // one that returns must be rejected by ProjectionUncertainty.
    cal = CalibrateViews(views.objectPoints, views.imagePoints, cam.size);
  } catch (const std::exception&) {
    GTEST_SKIP() << "OpenCV refused the parallel views itself";
  }
  UncertaintyResult u = ProjectionUncertainty(views, cal, cam.size);
  EXPECT_FALSE(u.valid);
  EXPECT_NE(u.problem.find("singular"), std::string::npos) << u.problem;
  EXPECT_TRUE(u.map.px.empty());
}

TEST(CrossCheck, HalvesCoverThePictureAndAgreeWithThePrediction) {
  const SceneCamera cam = DistortedCamera();
  CalibrationViews views = SyntheticViews(cam, 40, 0.3, 11);
  CameraCalibration cal = CalibrateViews(views.objectPoints, views.imagePoints, cam.size);
  UncertaintyResult u = ProjectionUncertainty(views, cal, cam.size);
  ASSERT_TRUE(u.valid);
  CrossCheck c = CrossCheckViews(views, cal, cam.size, &u);
  ASSERT_TRUE(c.valid) << c.problem;
  EXPECT_EQ(c.halves[0].size() + c.halves[1].size(), views.imagePoints.size());
  // A difference of one allows for an odd number of views.
  EXPECT_LE(std::abs(int(c.halves[0].size()) - int(c.halves[1].size())), 1);
  // Each half has boards in both the left and right third and the top and bottom third.
  for (const auto& half : c.halves) {
    // The minima start above any pixel coordinate, and the maxima can start at 0 because
    // SyntheticViews drops boards with negative corners.
    double minX = 1e9, maxX = 0, minY = 1e9, maxY = 0;
    for (int v : half) {
      // The points count as two-channel data, so m[0] is the mean x and m[1] the mean y of the
      // board's corners. For a picture 640 wide, a half needs one such mean below 213.3 and one
      // above 426.7.
      cv::Scalar m = cv::mean(views.imagePoints[v]);
      minX = std::min(minX, m[0]), maxX = std::max(maxX, m[0]);
      minY = std::min(minY, m[1]), maxY = std::max(maxY, m[1]);
    }
    EXPECT_LT(minX, cam.size.width / 3.0);
    EXPECT_GT(maxX, cam.size.width * 2 / 3.0);
    EXPECT_LT(minY, cam.size.height / 3.0);
    EXPECT_GT(maxY, cam.size.height * 2 / 3.0);
  }
  EXPECT_TRUE(c.agrees) << c.difference.median << " vs " << c.predictedMedian;
  // A difference of exactly zero would mean that both halves gave the same calibration.
  EXPECT_GT(c.difference.worst, 0);
}

TEST(CrossCheck, RefusesTooFewViews) {
  const SceneCamera cam;
  CalibrationViews views = SyntheticViews(cam, 8, 0.3, 5);
  CameraCalibration cal = CalibrateViews(views.objectPoints, views.imagePoints, cam.size);
  CrossCheck c = CrossCheckViews(views, cal, cam.size);
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.problem, "the cross-check needs at least 10 views, there are 8");
}

TEST(CrossCheck, TheSamePicturesTwiceAgreeBetterThanPredictedAndSaySo) {
  // Every picture twice: the split puts one copy in each half, so the halves are not
  // independent and agree far better than the uncertainty of either predicts.
  const SceneCamera cam = DistortedCamera();
  CalibrationViews twice = SyntheticViews(cam, 20, 0.3, 21);
  // The count is read once, before the vectors grow; otherwise the loop would never end. The 20
  // views become 40, with the copy of view v at v + 20.
  for (size_t v = 0, n = twice.imagePoints.size(); v < n; ++v) {
    twice.objectPoints.push_back(twice.objectPoints[v]);
    twice.imagePoints.push_back(twice.imagePoints[v]);
  }
  CalibrationOutcome run;
  run.objectPoints = twice.objectPoints;
  run.imagePoints = twice.imagePoints;
  run.imageSize = cam.size;
  run.calibration = CalibrateViews(run.objectPoints, run.imagePoints, cam.size);
  CrossCheckReport r = RunCrossCheck(run, cv::Mat());
  ASSERT_TRUE(r.check.valid) << r.check.problem;
  // Agreement is judged in both directions: a difference far below the prediction is refused as
  // well.
  EXPECT_FALSE(r.check.agrees) << r.line;
  EXPECT_NE(r.line.find("less than the uncertainty predicts"), std::string::npos) << r.line;
  // No preview is passed in, so the picture's size has to come from the run's imageSize.
  EXPECT_EQ(r.picture.size(), cam.size);
}

}  // namespace
}  // namespace cvpos
