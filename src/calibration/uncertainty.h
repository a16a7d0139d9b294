#pragma once
// How far a calibration can be trusted across the picture. A small mean error says the
// pictures fit; it does not say the result predicts new points. The covariance of the fitted
// parameters (intrinsics, distortion and every view's pose, from the Jacobian of the
// reprojection residuals, scaled by their variance) does: carried through the projection it
// gives, at every picture point, how far the projection of a point there could be off.
//
// The cross-check asks the same question by experiment: two halves of the views, each covering
// the picture, calibrated on their own; where their projections part, the calibration is weak.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/calibration_run.h"

namespace cvpos {

// Grid of picture points the maps are worked out on (columns, rows); the picture in between is
// interpolated.
constexpr int kMapColumns = 32;
constexpr int kMapRows = 18;
// A covariance whose smallest eigenvalue (parameters scaled to unit diagonal) is below this
// share of its largest is singular: some parameter is not fixed by the views at all.
constexpr double kSingularRatio = 1e-12;
// The same for the correlations of fx, fy, cx and cy alone: views at varied angles keep this
// near 1e-2, views that all face the same way near 1e-6.
constexpr double kTiedRatio = 1e-4;
// Edges less certain than this (pixels) need no advice.
constexpr double kEdgeAdvicePx = 0.5;

// The views of a calibration: object points and the found corners, one entry per view.
struct CalibrationViews {
  std::vector<std::vector<cv::Point3f>> objectPoints;
  std::vector<std::vector<cv::Point2f>> imagePoints;
};

// A figure in pixels over a grid of picture points.
struct PictureMap {
  // CV_64F, kMapRows x kMapColumns unless made otherwise; entry (r, c) belongs to picture point
  // (c * (w - 1) / (cols - 1), r * (h - 1) / (rows - 1)).
  cv::Mat px;
  cv::Size picture;
  double worst = 0;
  double centre = 0;
  // The largest figure on the picture's border.
  double edges = 0;
  double median = 0;
};

struct UncertaintyResult {
  // False: no map; `problem` says why (a singular covariance, too few residuals, ...).
  bool valid = false;
  std::string problem;
  PictureMap map;
  // Distance of the points the map is for (median distance of the views, board units).
  double distance = 0;
  // Residual standard deviation per coordinate, pixels.
  double sigma = 0;
  // Covariance of fx, fy, cx, cy and the distortion coefficients, OpenCV's order.
  cv::Mat intrinsicCovariance;
};

// The picture point of grid entry (row, col).
cv::Point2d GridPoint(int row, int col, cv::Size picture, cv::Size grid);

// The uncertainty map of `cal`, fitted to `views` in pictures of `picture` size. Never throws
// for singular or degenerate input: the result says why there is no map.
UncertaintyResult ProjectionUncertainty(const CalibrationViews& views, const CameraCalibration& cal,
                                        cv::Size picture, cv::Size grid = {kMapColumns, kMapRows});

// How far `a` and `b` project the same points apart: at each grid point, the point in space
// that `reference` sees there.
PictureMap ProjectionDifference(const CameraCalibration& reference, const CameraCalibration& a,
                                const CameraCalibration& b, cv::Size picture,
                                cv::Size grid = {kMapColumns, kMapRows});

// "uncertain at the picture edges: 2.3 px; more views near the top left corner" style advice;
// empty when the edges are certain enough.
std::string UncertaintyAdvice(const PictureMap& map);

struct CrossCheck {
  bool valid = false;
  std::string problem;
  // How far the two halves' projections are apart.
  PictureMap difference;
  // What the prediction expects for that distance (twice the full set's uncertainty: each
  // half has half the views) at the centre and its median; unset (0) without a prediction.
  double predictedMedian = 0;
  // The measured median lies within a factor of 2 of the predicted one.
  bool agrees = false;
  // The views of each half, as indices into the views given.
  std::vector<int> halves[2];
};

// Splits the views into two halves that each cover the picture (neighbours by board centre go
// to different halves), calibrates each and compares them with the full calibration.
CrossCheck CrossCheckViews(const CalibrationViews& views, const CameraCalibration& full,
                           cv::Size picture, const UncertaintyResult* predicted = nullptr);

// The map as a heat-map over `background` (BGR, any size, kept; a grey picture of the map's
// size when empty), with a legend in pixels inside its right edge.
cv::Mat DrawMap(const PictureMap& map, const cv::Mat& background, const std::string& title);

// The figures as text, one "key value" line each, then the grid.
std::string MapText(const PictureMap& map, const std::string& title, double distance);

}  // namespace cvpos
