#pragma once
// How well the chessboard views taken so far cover what a calibration needs: boards all over
// the picture, near and far, face-on and tilted. Each found board is reduced to four numbers
// (X, Y, size, skew, each 0..1); the spread of those over the views drives the progress bars
// of the calibration window and its "good enough" verdict.

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace cvpos {

// One found board, as the coverage sees it.
struct ViewParameters {
  // Centre of the board across the picture: 0 at the left edge, 1 at the right. The picture
  // is shrunk by half the board's size on every side first, so a large board can still reach
  // both ends.
  double x = 0;
  // The same downwards: 0 at the top, 1 at the bottom.
  double y = 0;
  // sqrt(area of the board's outer-corner quadrilateral / area of the picture).
  double size = 0;
  // How far the board's outer corners are from right angles: 2 * |pi / 2 - angle|, the angle
  // in radians, averaged over the four corners, at most 1. Zero for a face-on board, whatever
  // its turn within the picture (with square pixels).
  double skew = 0;
};

// The four parameters in the order X, Y, size, skew, for loops over them.
std::array<double, 4> AsArray(const ViewParameters& p);

// Names of the parameters in that order, as the window's bars are labelled.
inline const std::array<std::string, 4> kParameterNames = {"X", "Y", "Size", "Skew"};

// Spread each parameter must reach for its bar to be full (X, Y, size, skew). Size and skew
// count from zero: a small or face-on board earns nothing by itself.
inline constexpr std::array<double, 4> kParameterTargets = {0.7, 0.7, 0.4, 0.5};

// Parameters of one board from its inner corners, in findChessboardCorners order (row by row,
// `pattern.width` corners per row), and the size of the picture they were found in. Either
// direction of the corner order gives the same result. Throws std::invalid_argument when the
// corner count is not pattern.area(), the pattern is below 2 x 2 or the picture is empty.
ViewParameters ComputeViewParameters(const std::vector<cv::Point2f>& corners, cv::Size pattern,
                                     cv::Size picture);

// Sum of the absolute differences of the four parameters.
double ParameterDistance(const ViewParameters& a, const ViewParameters& b);

// The spread of one parameter over the views.
struct ParameterSpan {
  double min = 0;
  double max = 0;
  // 0..1: (max - min) / target for X and Y, max / target for size and skew, at most 1.
  double progress = 0;
};

// The views taken so far.
class Coverage {
 public:
  void Add(const ViewParameters& view) { views_.push_back(view); }
  void Clear() { views_.clear(); }
  int Count() const { return static_cast<int>(views_.size()); }
  const std::vector<ViewParameters>& Views() const { return views_; }

  // Spans of X, Y, size and skew, in that order; all zero while there is no view.
  std::array<ParameterSpan, 4> Spans() const;

  // Distance from `view` to the nearest view taken; infinity while there is none.
  double NearestDistance(const ViewParameters& view) const;

  // Every bar full and at least as many views as a calibration run needs (kMinFoundViews).
  bool GoodEnough() const;

 private:
  std::vector<ViewParameters> views_;
};

}  // namespace cvpos
