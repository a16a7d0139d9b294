// The target picture to print: what it shows is what marker mode is configured for, at the
// true size for the resolution asked.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include "marker/print_target.h"

namespace cvpos {
namespace {

TargetSpec Target(const std::string& text) {
  std::string error;
  std::optional<TargetSpec> t = ParseTarget(text, &error);
  EXPECT_TRUE(t.has_value()) << error;
  return t.value_or(TargetSpec{});
}

TEST(PrintTarget, ShowsTheConfiguredMarkersAtTheirTrueSize) {
  struct Case {
    const char* target;
    int firstId;
    double sizeCm;
    int markers;
    double widthMm;  // of the target itself
  };
  const Case cases[] = {
      {"single", 7, 5.0, 1, 50.0},
      {"grid,4x3,1", 3, 3.0, 12, 4 * 30.0 + 3 * 10.0},
      {"charuco,5x7,1.8", 0, 2.4, 17, 5 * 24.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    PrintRequest r;
    r.target = Target(c.target);
    r.firstId = c.firstId;
    r.markerSizeCm = c.sizeCm;
    r.dpi = 200;
    cv::Mat page = TargetPicture(r);
    const double pxPerMm = 200 / 25.4;
    EXPECT_NEAR(page.cols, (c.widthMm + 2 * kPrintMarginMm) * pxPerMm, 1.5);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(page, cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100),
                             corners, ids);
    std::sort(ids.begin(), ids.end());
    std::vector<int> want(c.markers);
    for (int i = 0; i < c.markers; ++i) want[i] = c.firstId + i;
    EXPECT_EQ(ids, want);
    // Every marker's side as configured (the ChArUco markers' side is the MARKER of the text).
    const double sideMm =
        r.target.kind == TargetKind::Charuco ? r.target.spacing * 10 : c.sizeCm * 10;
    for (const auto& q : corners) {
      EXPECT_NEAR(cv::norm(q[1] - q[0]), sideMm * pxPerMm, 2.0);
    }
  }
}

// A sheet cut along its edge and laid on a dark table: the white around the marker must be wide
// enough (a bit cell at least) for the detector to tell the marker's outline from the sheet's,
// however large the marker is printed.
TEST(PrintTarget, ALargeMarkerIsFoundOnItsSheetLaidOnADarkTable) {
  for (double sizeCm : {5.0, 12.0, 20.0}) {
    SCOPED_TRACE(sizeCm);
    PrintRequest r;
    r.target = Target("single");
    r.firstId = 4;
    r.markerSizeCm = sizeCm;
    r.dpi = 100;
    cv::Mat page = TargetPicture(r);
    cv::Mat table(page.rows + 200, page.cols + 200, CV_8UC1, cv::Scalar(40));
    page.copyTo(table(cv::Rect(100, 100, page.cols, page.rows)));
    // As a camera would see it: the marker about 300 pixels wide.
    const double scale = 300.0 / (sizeCm * 10 / 25.4 * r.dpi);
    cv::Mat seen;
    cv::resize(table, seen, cv::Size(), scale, scale, cv::INTER_AREA);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(seen, cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100),
                             corners, ids);
    EXPECT_EQ(ids, std::vector<int>{4});
  }
}

TEST(PrintTarget, RefusesWhatIsNoSheet) {
  PrintRequest map;
  map.target.kind = TargetKind::Map;
  EXPECT_THROW(TargetPicture(map), std::invalid_argument);
  PrintRequest beyond;
  beyond.target = Target("grid,4x3,1");
  beyond.firstId = 95;  // ids past 99 are not in 4x4_100
  EXPECT_THROW(TargetPicture(beyond), std::invalid_argument);
  PrintRequest dpi;
  dpi.dpi = 10;
  EXPECT_THROW(TargetPicture(dpi), std::invalid_argument);
  EXPECT_NE(PrintTarget(map, "/tmp/x.png"), "");
  PrintRequest ok;
  EXPECT_NE(PrintTarget(ok, "/nonexistent-folder/x.png"), "");
}

}  // namespace
}  // namespace cvpos
