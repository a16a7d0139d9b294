#include "calibration/coverage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "calibration/calibration_run.h"

namespace cvpos {

namespace {

double Cross(cv::Point2d a, cv::Point2d b) {
  return a.x * b.y - a.y * b.x;
}

// Angle at `corner` between the edges towards `a` and `b`, in radians.
double CornerAngle(cv::Point2d a, cv::Point2d corner, cv::Point2d b) {
  cv::Point2d u = a - corner, v = b - corner;
  double n = std::hypot(u.x, u.y) * std::hypot(v.x, v.y);
  if (n <= 0) return CV_PI / 2;  // corners on top of each other: no shape to judge
  return std::acos(std::clamp(u.dot(v) / n, -1.0, 1.0));
}

// Board centre along one axis, rescaled so that a board touching either edge reads 0 or 1.
double Placement(double centre, double border, double extent) {
  if (extent <= border) return 0.5;  // the board fills the picture: it sits in the middle
  return std::clamp((centre - border / 2) / (extent - border), 0.0, 1.0);
}

}  // namespace

std::array<double, 4> AsArray(const ViewParameters& p) {
  return {p.x, p.y, p.size, p.skew};
}

ViewParameters ComputeViewParameters(const std::vector<cv::Point2f>& corners, cv::Size pattern,
                                     cv::Size picture) {
  if (pattern.width < 2 || pattern.height < 2) {
    throw std::invalid_argument("a chessboard needs at least 2 x 2 inner corners");
  }
  if (static_cast<int>(corners.size()) != pattern.area()) {
    throw std::invalid_argument("expected " + std::to_string(pattern.area()) + " corners, got " +
                                std::to_string(corners.size()));
  }
  if (picture.width <= 0 || picture.height <= 0) {
    throw std::invalid_argument("the picture has no size");
  }
  const int cols = pattern.width;
  // The outer corners, going round the board.
  cv::Point2d q[4] = {corners.front(), corners[cols - 1], corners.back(),
                      corners[corners.size() - cols]};

  // Quadrilateral area from its diagonals; holds for any simple quadrilateral.
  double area = std::abs(Cross(q[2] - q[0], q[3] - q[1])) / 2;
  double border = std::sqrt(area);

  cv::Point2d mean(0, 0);
  for (const cv::Point2f& c : corners) mean += cv::Point2d(c);
  mean /= static_cast<double>(corners.size());

  double skew = 0;
  for (int i = 0; i < 4; ++i) {
    double angle = CornerAngle(q[(i + 3) % 4], q[i], q[(i + 1) % 4]);
    skew += 2 * std::abs(CV_PI / 2 - angle);
  }

  ViewParameters p;
  p.x = Placement(mean.x, border, picture.width);
  p.y = Placement(mean.y, border, picture.height);
  p.size = std::sqrt(area / (static_cast<double>(picture.width) * picture.height));
  p.skew = std::min(1.0, skew / 4);
  return p;
}

double ParameterDistance(const ViewParameters& a, const ViewParameters& b) {
  std::array<double, 4> pa = AsArray(a), pb = AsArray(b);
  double d = 0;
  for (size_t i = 0; i < pa.size(); ++i) d += std::abs(pa[i] - pb[i]);
  return d;
}

std::array<ParameterSpan, 4> Coverage::Spans() const {
  std::array<ParameterSpan, 4> spans{};
  if (views_.empty()) return spans;
  for (size_t i = 0; i < spans.size(); ++i) {
    spans[i].min = spans[i].max = AsArray(views_.front())[i];
  }
  for (const ViewParameters& v : views_) {
    std::array<double, 4> p = AsArray(v);
    for (size_t i = 0; i < spans.size(); ++i) {
      spans[i].min = std::min(spans[i].min, p[i]);
      spans[i].max = std::max(spans[i].max, p[i]);
    }
  }
  for (size_t i = 0; i < spans.size(); ++i) {
    // Size and skew count from zero: only big and tilted boards should fill those bars.
    double from = i < 2 ? spans[i].min : 0.0;
    spans[i].progress = std::min(1.0, (spans[i].max - from) / kParameterTargets[i]);
  }
  return spans;
}

double Coverage::NearestDistance(const ViewParameters& view) const {
  double nearest = std::numeric_limits<double>::infinity();
  for (const ViewParameters& v : views_) nearest = std::min(nearest, ParameterDistance(view, v));
  return nearest;
}

bool Coverage::GoodEnough() const {
  if (Count() < kMinFoundViews) return false;
  for (const ParameterSpan& s : Spans()) {
    if (s.progress < 1.0) return false;
  }
  return true;
}

}  // namespace cvpos
