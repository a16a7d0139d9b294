#include "demo/demo_targets.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>

namespace cvpos {

namespace {

// Paper and ink as on the usual sheet.
constexpr double kPaper = 235.0;
constexpr double kInk = 25.0;
// White paper around a board, and around each marker of the map, in cm.
constexpr double kPaperMargin = 1.0;
constexpr double kMapQuietBorder = 0.8;
// The grey card of cover=ID reaches this far beyond the marker's side, in cm.
constexpr double kCoverReach = 0.5;
const cv::Scalar kCoverColour(150, 150, 150);

// Boards: centred on the table; every edge on a texel boundary.
constexpr int kGridColumns = 4, kGridRows = 3;
constexpr double kGridMarker = 3.0, kGridGap = 1.0;
constexpr int kCharucoColumns = 7, kCharucoRows = 5;
constexpr double kCharucoSquare = 2.4, kCharucoMarker = 1.8;
constexpr int kFirstId = 1;

// Clear of the object's path in the picture's lower right.
struct MapMarker {
  int id;
  double x, y;  // room frame, cm
  double side;
  int quarterTurns;  // counter-clockwise as seen from the camera
};
const MapMarker kMap[] = {
    {1, -7.0, 4.5, 4.0, 0}, {2, 7.0, 4.5, 4.0, 1}, {3, -7.0, -4.5, 4.0, 0}, {4, 0.0, -4.5, 4.0, 0}};

cv::Ptr<cv::aruco::Dictionary> Dict() {
  return cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100);
}

// Plane rectangle (cm) -> texel rectangle of the table, rounded to whole texels.
cv::Rect Texels(double x, double y, double w, double h, double left, double top, int tpc) {
  const int x0 = static_cast<int>(std::lround((x - left) * tpc));
  const int y0 = static_cast<int>(std::lround((y - top) * tpc));
  const int x1 = static_cast<int>(std::lround((x + w - left) * tpc));
  const int y1 = static_cast<int>(std::lround((y + h - top) * tpc));
  return {x0, y0, x1 - x0, y1 - y0};
}

// Lays a fine drawing (0 black, 255 white, `super` samples a texel) on the table at `at`.
void Lay(const cv::Mat& fine, cv::Mat& table, const cv::Rect& at) {
  cv::Mat grey;
  fine.convertTo(grey, CV_8U, (kPaper - kInk) / 255.0, kInk);
  cv::Mat texels, bgr;
  cv::resize(grey, texels, at.size(), 0, 0, cv::INTER_AREA);
  cv::cvtColor(texels, bgr, cv::COLOR_GRAY2BGR);
  bgr.copyTo(table(at & cv::Rect(0, 0, table.cols, table.rows)));
}

// Plane centre of a map marker: the room's y is the plane's -y.
cv::Point2d PlaneCentre(const MapMarker& m) {
  return {m.x, -m.y};
}

}  // namespace

const char* const kDemoMapText =
    "# The demo scene's marker map (--camera demo:target=map), DICT_4X4_100.\n"
    "# id side x y z roll pitch yaw\n"
    "1 4 -7 4.5 0 0 0 0\n"
    "2 4 7 4.5 0 0 0 90\n"
    "3 4 -7 -4.5 0 0 0 0\n"
    "4 4 0 -4.5 0 0 0 0\n";

DemoTargetKind ParseDemoTargetKind(const std::string& text) {
  if (text == "grid") return DemoTargetKind::Grid;
  if (text == "charuco") return DemoTargetKind::Charuco;
  if (text == "map") return DemoTargetKind::Map;
  throw std::invalid_argument("the target is grid, charuco or map");
}

cv::Vec3d DemoTargetOrigin(DemoTargetKind) {
  return {0, 0, 0};
}

void PaintDemoTarget(const DemoTarget& target, cv::Mat& table, double left, double top, int tpc,
                     int super) {
  const int fine = tpc * super;
  // Where each marker lies on the plane: its top-left corner and side, for the cover.
  struct Spot {
    int id;
    double x, y, side;
  };
  std::vector<Spot> spots;
  auto board = [&](double w, double h, const std::function<void(cv::Size, cv::Mat&)>& draw) {
    const double m = kPaperMargin;
    cv::Mat paper(static_cast<int>(std::lround((h + 2 * m) * fine)),
                  static_cast<int>(std::lround((w + 2 * m) * fine)), CV_8U, cv::Scalar(255));
    cv::Mat drawn;
    draw(cv::Size(static_cast<int>(std::lround(w * fine)), static_cast<int>(std::lround(h * fine))),
         drawn);
    const int off = static_cast<int>(std::lround(m * fine));
    drawn.copyTo(paper(cv::Rect(off, off, drawn.cols, drawn.rows)));
    Lay(paper, table, Texels(-w / 2 - m, -h / 2 - m, w + 2 * m, h + 2 * m, left, top, tpc));
  };
  switch (target.kind) {
    case DemoTargetKind::Sheet:
      return;
    case DemoTargetKind::Grid: {
      const double w = kGridColumns * kGridMarker + (kGridColumns - 1) * kGridGap;
      const double h = kGridRows * kGridMarker + (kGridRows - 1) * kGridGap;
      board(w, h, [&](cv::Size size, cv::Mat& out) {
        cv::aruco::GridBoard::create(kGridColumns, kGridRows, float(kGridMarker), float(kGridGap),
                                     Dict(), kFirstId)
            ->draw(size, out, 0, 1);
      });
      for (int r = 0; r < kGridRows; ++r) {
        for (int c = 0; c < kGridColumns; ++c) {
          spots.push_back({kFirstId + r * kGridColumns + c, -w / 2 + c * (kGridMarker + kGridGap),
                           -h / 2 + r * (kGridMarker + kGridGap), kGridMarker});
        }
      }
      break;
    }
    case DemoTargetKind::Charuco: {
      const double w = kCharucoColumns * kCharucoSquare, h = kCharucoRows * kCharucoSquare;
      cv::Ptr<cv::aruco::CharucoBoard> b = cv::aruco::CharucoBoard::create(
          kCharucoColumns, kCharucoRows, float(kCharucoSquare), float(kCharucoMarker), Dict());
      for (int& id : b->ids) id += kFirstId;
      board(w, h, [&](cv::Size size, cv::Mat& out) { b->draw(size, out, 0, 1); });
      for (size_t i = 0; i < b->ids.size(); ++i) {
        const cv::Point3f& p = b->objPoints[i][0];
        spots.push_back({b->ids[i], -w / 2 + p.x, -h / 2 + p.y, kCharucoMarker});
      }
      break;
    }
    case DemoTargetKind::Map:
      for (const MapMarker& m : kMap) {
        const double q = kMapQuietBorder, outer = m.side + 2 * q;
        const cv::Point2d c = PlaneCentre(m);
        cv::Mat paper(static_cast<int>(std::lround(outer * fine)),
                      static_cast<int>(std::lround(outer * fine)), CV_8U, cv::Scalar(255));
        const int side = static_cast<int>(std::lround(m.side * fine));
        const int off = static_cast<int>(std::lround(q * fine));
        cv::Mat marker;
        cv::aruco::drawMarker(Dict(), m.id, side, marker, 1);
        for (int k = 0; k < m.quarterTurns; ++k)
          cv::rotate(marker, marker, cv::ROTATE_90_COUNTERCLOCKWISE);
        marker.copyTo(paper(cv::Rect(off, off, side, side)));
        Lay(paper, table, Texels(c.x - outer / 2, c.y - outer / 2, outer, outer, left, top, tpc));
        spots.push_back({m.id, c.x - m.side / 2, c.y - m.side / 2, m.side});
      }
      break;
  }
  for (const Spot& s : spots) {
    if (s.id != target.cover) continue;
    const double r = kCoverReach;
    cv::Rect at = Texels(s.x - r, s.y - r, s.side + 2 * r, s.side + 2 * r, left, top, tpc);
    table(at & cv::Rect(0, 0, table.cols, table.rows)).setTo(kCoverColour);
  }
}

}  // namespace cvpos
