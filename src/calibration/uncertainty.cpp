/*
 * Turns a fitted calibration into figures in pixels over a grid of picture points, and those into
 * advice, a heat-map and text. ProjectionUncertainty builds the normal equations view by view,
 * inverts them to a covariance and carries it through the projection; ProjectionDifference
 * measures how far two calibrations put the same points apart. CrossCheckViews calibrates two
 * halves of the views and compares them through ProjectionDifference. Both kinds of map go through
 * Summarise, whose figures the advice, drawing and text functions read, so a map made elsewhere
 * needs them filled in first. A failure sets `problem` and leaves `valid` false, so `valid` has to
 * be checked before the map is used.
 */
#include "calibration/uncertainty.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "util/numbers.h"

namespace cvpos {

namespace {

// projectPoints' Jacobian columns: rotation (3), translation (3), fx fy, cx cy, distortion.
constexpr int kPoseColumns = 6;
// Equal to the number of pose columns in front of it: the two constants have to change together.
constexpr int kFirstIntrinsicColumn = 6;

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values, not their mean: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + v.size() / 2;
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Fills worst, centre, edges and median from px.
void Summarise(PictureMap& m) {
  // `px` has to be CV_64F with at least one row and one column, since the centre is read without a
  // check.
  const int rows = m.px.rows, cols = m.px.cols;
  std::vector<double> all(m.px.begin<double>(), m.px.end<double>());
  m.worst = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  m.median = Median(all);
  // The centre lies between grid points when a count is even: the mean of the nearest ones.
  double sum = 0;
  int n = 0;
  // For 18 x 32 entries these are rows 8 and 9 and columns 15 and 16. An odd count yields the same
  // index twice, which leaves the mean unchanged.
  for (int r : {(rows - 1) / 2, rows / 2}) {
    for (int c : {(cols - 1) / 2, cols / 2}) {
      sum += m.px.at<double>(r, c);
      ++n;
    }
  }
  m.centre = sum / n;
  m.edges = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1)
        m.edges = std::max(m.edges, m.px.at<double>(r, c));
    }
  }
}

// Unit-depth directions of the grid points as `cal` sees them.
std::vector<cv::Point3d> GridDirections(const CameraCalibration& cal, cv::Size picture,
                                        cv::Size grid, double distance) {
  std::vector<cv::Point2d> pixels, normal;
  for (int r = 0; r < grid.height; ++r) {
    // Row by row, so that point i belongs to entry (i / width, i % width); the callers fill their
    // maps by that rule.
    for (int c = 0; c < grid.width; ++c) pixels.push_back(GridPoint(r, c, picture, grid));
  }
  // Without a new camera matrix the results are normalised coordinates (x/z, y/z). Multiplying by
  // `distance` therefore puts the points on a plane at that depth, not on a sphere around the
  // camera.
  cv::undistortPoints(pixels, normal, cal.mtx, cal.dist);
  std::vector<cv::Point3d> points;
  for (const cv::Point2d& p : normal) points.emplace_back(p.x * distance, p.y * distance, distance);
  return points;
}

}  // namespace

// The first and last entries fall on the outermost pixels, hence the minus 1: with 640 pixels and
// 32 columns, column 31 gives 639 and column 1 about 20.6. A grid with a single row or column
// stays at 0 instead of dividing by zero.
cv::Point2d GridPoint(int row, int col, cv::Size picture, cv::Size grid) {
  double x = grid.width > 1 ? col * (picture.width - 1.0) / (grid.width - 1) : 0;
  double y = grid.height > 1 ? row * (picture.height - 1.0) / (grid.height - 1) : 0;
  return {x, y};
}

// Works in two stages: the views give the covariance of the intrinsics, then each grid point's
// Jacobian turns that into pixels. Every check that fails returns early with a reason.
UncertaintyResult ProjectionUncertainty(const CalibrationViews& views, const CameraCalibration& cal,
                                        cv::Size picture, cv::Size grid) {
  UncertaintyResult out;
  const size_t nViews = views.objectPoints.size();
  if (nViews == 0 || nViews != views.imagePoints.size() || cal.rvecs.size() != nViews ||
      cal.tvecs.size() != nViews || cal.mtx.empty() || picture.empty() || grid.width < 2 ||
      grid.height < 2) {
    out.problem = "no views to work out the uncertainty from";
    return out;
  }
  // Five distortion coefficients make 9 intrinsic parameters: fx, fy, cx, cy and the five.
  const int nDist = static_cast<int>(cal.dist.total());
  const int nIntr = 4 + nDist;
  cv::Mat A = cv::Mat::zeros(nIntr, nIntr, CV_64F);
  double squares = 0;
  long residuals = 0;
  std::vector<double> distances;
  for (size_t v = 0; v < nViews; ++v) {
    const auto& obj = views.objectPoints[v];
    const auto& img = views.imagePoints[v];
    if (obj.size() != img.size() || obj.empty()) {
      out.problem = "a view's points do not match its corners";
      return out;
    }
    std::vector<cv::Point2d> proj;
    cv::Mat J;
    // In double, so that the projections come out in the type of `proj`.
    std::vector<cv::Point3d> obj64(obj.begin(), obj.end());
    cv::projectPoints(obj64, cal.rvecs[v], cal.tvecs[v], cal.mtx, cal.dist, proj, J);
    for (size_t k = 0; k < img.size(); ++k) {
      cv::Point2d r = cv::Point2d(img[k]) - proj[k];
      squares += r.dot(r);
    }
    // Each corner gives two residuals, x and y.
    residuals += 2 * static_cast<long>(img.size());
    cv::Mat Je = J.colRange(0, kPoseColumns);
    cv::Mat Ji = J.colRange(kFirstIntrinsicColumn, kFirstIntrinsicColumn + nIntr);
    // B is the pose block of this view's normal equations and C ties the pose to the intrinsics. A
    // pose affects its own view alone, so the views can be handled one at a time: 30 views with
    // five coefficients need 9 x 9 and 6 x 6 matrices instead of one of 189 x 189.
    cv::Mat B = Je.t() * Je;
    cv::Mat C = Ji.t() * Je;
    cv::Mat Binv;
    // With DECOMP_SVD, invert returns the smallest singular value divided by the largest, so this
    // is a relative test that does not depend on the board's units.
    if (cv::invert(B, Binv, cv::DECOMP_SVD) <= kSingularRatio) {
      out.problem = "a view's pose is not fixed by its corners (singular covariance)";
      return out;
    }
    // Schur complement: the views' poses are eliminated, their uncertainty stays in A.
    A += Ji.t() * Ji - C * Binv * C.t();
    // The length of the translation is the distance from the camera to the board's origin, not to
    // its centre.
    distances.push_back(cv::norm(cal.tvecs[v]));
  }
  // Parameters use up residuals: 10 views of 54 corners with five coefficients leave 1080 - 9 - 60
  // = 1011. At zero or below the variance could not be computed.
  const long dof = residuals - nIntr - kPoseColumns * static_cast<long>(nViews);
  if (dof <= 0) {
    out.problem = "too few corners to judge the fit";
    return out;
  }
  // Set before the remaining checks, so it is filled in even when they find the covariance
  // singular.
  out.sigma = std::sqrt(squares / dof);
  // Scaled to unit diagonal, the eigenvalues compare parameters of every unit fairly.
  cv::Mat D = cv::Mat::zeros(nIntr, nIntr, CV_64F);
  for (int i = 0; i < nIntr; ++i) {
    double a = A.at<double>(i, i);
    // Written as a negation so that NaN is refused too; isfinite catches infinity.
    if (!(a > 0) || !std::isfinite(a)) {
      out.problem = "the views do not fix every parameter (singular covariance)";
      return out;
    }
    D.at<double>(i, i) = 1.0 / std::sqrt(a);
  }
  // Entry (i, j) becomes A(i, j) / sqrt(A(i, i) * A(j, j)), which makes the diagonal 1.
  cv::Mat scaled = D * A * D;
  cv::Mat eig;
  cv::eigen(scaled, eig);
  // cv::eigen sorts the eigenvalues in descending order, so the first is the largest and the last
  // the smallest.
  double largest = eig.at<double>(0), smallest = eig.at<double>(nIntr - 1);
  if (!(smallest > kSingularRatio * largest)) {
    out.problem =
        "the views do not fix every parameter (singular covariance): take views at "
        "other angles";
    return out;
  }
  // Multiplying by D on both sides undoes the scaling: D * inverse(D * A * D) * D is the inverse
  // of A. Inverting the scaled matrix is numerically steadier than inverting A, whose entries
  // differ widely in size.
  out.intrinsicCovariance = out.sigma * out.sigma * (D * scaled.inv(cv::DECOMP_SVD) * D);
  // Focal lengths and centre so tightly tied that only a combination of them is known: views
  // that all face the same way. Numerically the fit is not singular then (noise breaks the
  // tie), but its map would be meaningless.
  cv::Mat pinhole = out.intrinsicCovariance(cv::Rect(0, 0, 4, 4));
  cv::Mat correlation(4, 4, CV_64F);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Covariance divided by both standard deviations, so that focal lengths and centre are
      // compared by how they are tied and not by how large their errors are.
      correlation.at<double>(i, j) =
          pinhole.at<double>(i, j) / std::sqrt(pinhole.at<double>(i, i) * pinhole.at<double>(j, j));
    }
  }
  cv::Mat tie;
  cv::eigen(correlation, tie);
  if (!(tie.at<double>(3) > kTiedRatio * tie.at<double>(0))) {
    // Dropped so that a result without a map does not carry a covariance that looks usable.
    out.intrinsicCovariance.release();
    out.problem =
        "the views do not fix the focal lengths and centre (singular covariance): "
        "take views at other angles";
    return out;
  }
  out.distance = Median(distances);

  // Each grid point's projection as a function of the intrinsics only: the point is fixed in
  // the camera's frame.
  std::vector<cv::Point3d> points = GridDirections(cal, picture, grid, out.distance);
  std::vector<cv::Point2d> proj;
  cv::Mat J;
  // Zero rotation and translation, because the points are already in the camera's frame; the pose
  // columns of J are not used.
  cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cal.mtx, cal.dist, proj, J);
  out.map.picture = picture;
  out.map.px.create(grid.height, grid.width, CV_64F);
  const cv::Mat& cov = out.intrinsicCovariance;
  for (int i = 0; i < static_cast<int>(points.size()); ++i) {
    // Rows 2i and 2i + 1 hold the derivatives of point i's x and y.
    cv::Mat Jp =
        J.rowRange(2 * i, 2 * i + 2).colRange(kFirstIntrinsicColumn, kFirstIntrinsicColumn + nIntr);
    // The 2 x 2 covariance of the projected point. Its trace is the variance in x plus that in y,
    // so deviations of 0.3 and 0.4 px give 0.5 px; max keeps a tiny negative rounding error out of
    // the root.
    cv::Mat s = Jp * cov * Jp.t();
    out.map.px.at<double>(i / grid.width, i % grid.width) =
        std::sqrt(std::max(0.0, cv::trace(s)[0]));
  }
  Summarise(out.map);
  out.valid = true;
  return out;
}

// Depth 1 is as good as any other here: without a translation, points along one ray project to the
// same pixel. Lens and camera matrix alone make the difference.
PictureMap ProjectionDifference(const CameraCalibration& reference, const CameraCalibration& a,
                                const CameraCalibration& b, cv::Size picture, cv::Size grid) {
  std::vector<cv::Point3d> points = GridDirections(reference, picture, grid, 1.0);
  std::vector<cv::Point2d> pa, pb;
  cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), a.mtx, a.dist, pa);
  cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), b.mtx, b.dist, pb);
  PictureMap m;
  m.picture = picture;
  m.px.create(grid.height, grid.width, CV_64F);
  for (size_t i = 0; i < points.size(); ++i) {
    m.px.at<double>(static_cast<int>(i) / grid.width, static_cast<int>(i) % grid.width) =
        cv::norm(pa[i] - pb[i]);
  }
  Summarise(m);
  return m;
}

// Gathers the grid into 3 x 3 regions, keeps the worst figure of each and names the outer regions
// that stand out.
std::string UncertaintyAdvice(const PictureMap& map) {
  if (map.px.empty() || map.edges < kEdgeAdvicePx) return {};
  static const char* const kRegions[3][3] = {
      {"top left corner", "top edge", "top right corner"},
      {"left edge", "centre", "right edge"},
      {"bottom left corner", "bottom edge", "bottom right corner"}};
  double regionWorst[3][3] = {};
  for (int r = 0; r < map.px.rows; ++r) {
    for (int c = 0; c < map.px.cols; ++c) {
      // With 18 rows, 0 to 5 fall in the top third, 6 to 11 in the middle and 12 to 17 in the
      // bottom.
      int rr = std::min(2, 3 * r / map.px.rows), cc = std::min(2, 3 * c / map.px.cols);
      regionWorst[rr][cc] = std::max(regionWorst[rr][cc], map.px.at<double>(r, c));
    }
  }
  std::string weak;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (r == 1 && c == 1) continue;
      // A region is named from 70 % of the map's worst figure on, but not below the advice limit:
      // a worst of 2.0 px names regions from 1.4 px, one of 0.6 px from 0.5 px. When the worst
      // lies in the centre, possibly none is named and the advice ends after the edge figure.
      if (regionWorst[r][c] >= std::max(kEdgeAdvicePx, 0.7 * map.worst))
        weak += std::string(weak.empty() ? "" : ", ") + kRegions[r][c];
    }
  }
  std::string advice = "uncertain at the picture edges: " + FormatFixed(map.edges, 1) + " px";
  if (!weak.empty()) advice += "; take more views near the " + weak;
  return advice;
}

CrossCheck CrossCheckViews(const CalibrationViews& views, const CameraCalibration& full,
                           cv::Size picture, const UncertaintyResult* predicted) {
  CrossCheck out;
  const int n = static_cast<int>(views.imagePoints.size());
  // Ten views are the least that can be split; an odd count gives the first half one more.
  constexpr int kMinHalfViews = 5;
  if (n < 2 * kMinHalfViews || static_cast<int>(views.objectPoints.size()) != n) {
    out.problem = "the cross-check needs at least " + std::to_string(2 * kMinHalfViews) +
                  " views, there are " + std::to_string(n);
    return out;
  }
  // Views ordered by the cell of a 3 x 3 grid their board centre lies in, then across it:
  // taking every other one gives each half a share of every cell.
  std::vector<std::pair<double, int>> order;
  for (int v = 0; v < n; ++v) {
    cv::Point2f centre(0, 0);
    for (const cv::Point2f& p : views.imagePoints[v]) centre += p;
    // The max avoids a division by zero for a view without corners, which then counts as lying at
    // (0, 0).
    centre *= 1.0f / std::max<size_t>(1, views.imagePoints[v].size());
    // Clamped because a centre on or beyond the picture's border would give a cell outside 0 to 2.
    int cx = std::clamp(static_cast<int>(3 * centre.x / picture.width), 0, 2);
    int cy = std::clamp(static_cast<int>(3 * centre.y / picture.height), 0, 2);
    // The cell dominates the key, then x, with y as a fine tie-breaker: centre (400, 300) in a 640
    // x 480 picture is cell 4 and gives 4000400.3. Equal keys fall back to the view's index, which
    // keeps the split repeatable.
    order.emplace_back((cy * 3 + cx) * 1e6 + centre.x + centre.y * 1e-3, v);
  }
  std::sort(order.begin(), order.end());
  CameraCalibration half[2];
  for (int h = 0; h < 2; ++h) {
    CalibrationViews part;
    for (size_t i = h; i < order.size(); i += 2) {
      int v = order[i].second;
      out.halves[h].push_back(v);
      part.objectPoints.push_back(views.objectPoints[v]);
      part.imagePoints.push_back(views.imagePoints[v]);
    }
    try {
      half[h] = CalibrateViews(part.objectPoints, part.imagePoints, picture);
    } catch (const cv::Exception& e) {
      out.problem = "a half of the views cannot be calibrated (" + e.err + ")";
      return out;
    } catch (const std::exception& e) {
      out.problem = std::string("a half of the views cannot be calibrated: ") + e.what();
      return out;
    }
  }
  // The full calibration supplies the points in space, so both halves are judged on the same ones.
  out.difference =
      ProjectionDifference(full, half[0], half[1], picture, cv::Size(kMapColumns, kMapRows));
  if (predicted && predicted->valid) {
    // Each half has half the views: its uncertainty is about sqrt(2) times the full set's, and
    // the difference of two such halves sqrt(2) times that again.
    out.predictedMedian = 2.0 * predicted->map.median;
    // A full-set median of 0.2 px predicts 0.4 px: a measured 0.3 px agrees (0.75), 0.9 px does
    // not (2.25). A prediction of zero gives infinity or NaN, which fails the range test.
    double ratio = out.difference.median / out.predictedMedian;
    out.agrees = ratio >= 0.5 && ratio <= 2.0;
  }
  out.valid = true;
  return out;
}

cv::Mat DrawMap(const PictureMap& map, const cv::Mat& background, const std::string& title) {
  // At the background's size: a preview shows the map without changing its own size.
  const cv::Size size = !background.empty()   ? background.size()
                        : map.picture.empty() ? cv::Size(640, 480)
                                              : map.picture;
  cv::Mat base;
  if (background.empty()) {
    base = cv::Mat(size, CV_8UC3, cv::Scalar::all(128));
  } else if (background.channels() == 1) {
    cv::cvtColor(background, base, cv::COLOR_GRAY2BGR);
  } else {
    // Shares the caller's pixels without copying; they are only read, as the blend goes into a new
    // picture.
    base = background;
  }
  // A map of zeros would otherwise divide by zero when scaled to 255.
  const double top = map.worst > 0 ? map.worst : 1.0;
  cv::Mat scaled, heat8, heat;
  // The figures are interpolated before they are coloured; blending colours instead would give
  // shades that are not on the legend.
  cv::resize(map.px, scaled, size, 0, 0, cv::INTER_LINEAR);
  scaled.convertTo(heat8, CV_8U, 255.0 / top);
  cv::applyColorMap(heat8, heat, cv::COLORMAP_TURBO);
  cv::Mat out;
  cv::addWeighted(base, 0.45, heat, 0.55, 0, out);
  // The legend inside the picture's right edge, so the picture keeps its size: a bar from 0 to
  // the worst figure on a white panel.
  const int legendWidth = std::min(100, size.width / 4);
  const int panelX = size.width - legendWidth;
  // A view into `out`, so blending into it whitens the picture itself.
  cv::Mat panel = out(cv::Rect(panelX, 0, legendWidth, size.height));
  cv::addWeighted(panel, 0.25, cv::Mat(panel.size(), CV_8UC3, cv::Scalar::all(255)), 0.75, 0,
                  panel);
  const int barTop = 30, barBottom = size.height - 30, barX = panelX + 8;
  for (int y = barTop; y <= barBottom; ++y) {
    // 255 at the top and 0 at the bottom, through the same colour map as the picture. At a height
    // of 60 the bar is one row, and max keeps the divisor from being zero.
    uchar level =
        cv::saturate_cast<uchar>(255.0 * (barBottom - y) / std::max(1, barBottom - barTop));
    cv::Mat one(1, 1, CV_8U, cv::Scalar(level)), colour;
    cv::applyColorMap(one, colour, cv::COLORMAP_TURBO);
    cv::line(out, {barX, y}, {barX + 20, y}, cv::Scalar(colour.at<cv::Vec3b>(0)), 1);
  }
  auto label = [&](double v, int y) {
    cv::putText(out, FormatFixed(v, 2) + " px", {barX + 24, y + 5}, cv::FONT_HERSHEY_SIMPLEX, 0.4,
                cv::Scalar::all(0), 1, cv::LINE_AA);
  };
  label(top, barTop);
  label(top / 2, (barTop + barBottom) / 2);
  label(0, barBottom);
  // Drawn twice, thick black below thin white, so that the title stays readable on light and dark
  // colours.
  cv::putText(out, title, {10, 22}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar::all(0), 3,
              cv::LINE_AA);
  cv::putText(out, title, {10, 22}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar::all(255), 1,
              cv::LINE_AA);
  return out;
}

// The distance line is left out when `distance` is zero or negative, as for a map that belongs to
// no particular distance.
std::string MapText(const PictureMap& map, const std::string& title, double distance) {
  std::string t = "# " + title + " (pixels)\n";
  t += "worst " + FormatFixed(map.worst, 4) + "\n";
  t += "centre " + FormatFixed(map.centre, 4) + "\n";
  t += "edges " + FormatFixed(map.edges, 4) + "\n";
  t += "median " + FormatFixed(map.median, 4) + "\n";
  if (distance > 0) t += "distance " + FormatFixed(distance, 3) + "\n";
  t += "picture " + std::to_string(map.picture.width) + "x" + std::to_string(map.picture.height) +
       "\n";
  // Columns come first, so "grid 32x18" announces 18 lines of 32 figures.
  t += "grid " + std::to_string(map.px.cols) + "x" + std::to_string(map.px.rows) + "\n";
  for (int r = 0; r < map.px.rows; ++r) {
    for (int c = 0; c < map.px.cols; ++c)
      t += (c ? " " : "") + FormatFixed(map.px.at<double>(r, c), 4);
    t += "\n";
  }
  return t;
}

}  // namespace cvpos
