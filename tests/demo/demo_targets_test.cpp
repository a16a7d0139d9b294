// The demo scene's boards and marker map against its own truth, measured as marker mode
// measures them: every target's pose, a marker covered, and a map that puts one marker where it
// is not.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/demo_scene.h"
#include "demo/demo_targets.h"
#include "marker/aruco.h"
#include "marker/target.h"
#include "pose/pose.h"

namespace cvpos {
namespace {

// Times spread over the camera's sway periods.
const double kTimes[] = {0.0, 3.1, 6.9, 11.4, 15.1, 21.4, 26.0, 33.3};

struct Case {
  const char* what;
  const char* options;  // after "demo:"
  const char* target;   // marker mode's target text; "map" takes the demo's map file
  double markerSize;
  int markersUsed;     // at least, in every frame
  int markersLeftOut;  // exactly
};

TargetSpec TargetFor(const std::string& text, const std::string& mapText) {
  std::string error;
  std::optional<TargetSpec> spec = ParseTarget(text == "map" ? "map,demo map" : text, &error);
  EXPECT_TRUE(spec.has_value()) << error;
  if (spec && spec->kind == TargetKind::Map) {
    const std::string path = ::testing::TempDir() + "cvpos-demo-map.txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(mapText.c_str(), f);
    std::fclose(f);
    EXPECT_EQ(LoadMarkerMap(path, &spec->map), "");
    std::remove(path.c_str());
  }
  return spec.value_or(TargetSpec{});
}

// The demo's map with marker 3 said to be 3 cm further right than it is.
std::string MovedMap() {
  std::string text = kDemoMapText;
  const std::string entry = "3 4 -7 -4.5";
  text.replace(text.find(entry), entry.size(), "3 4 -4 -4.5");
  return text;
}

void Measure(const Case& c, const std::string& mapText) {
  SCOPED_TRACE(c.what);
  DemoOptions options = ParseDemoOptions(c.options);
  DemoScene scene(options.size, options.moving, options.objectStart, options.target);
  ArucoSettings s;
  s.id_to_find = 1;
  s.marker_size = c.markerSize;
  s.camera_matrix = scene.cameraMatrix();
  s.target = TargetFor(c.target, mapText);
  Aruco aruco(s);
  std::vector<double> errors;
  for (double t : kTimes) {
    cv::Mat frame;
    DemoTruth truth;
    scene.render(t, frame, &truth);
    MarkerReading r = aruco.Track(frame, nullptr);
    ASSERT_TRUE(r.seen) << "t=" << t;
    EXPECT_GE(r.markersUsed, c.markersUsed) << "t=" << t;
    EXPECT_EQ(r.markersLeftOut, c.markersLeftOut) << "t=" << t;
    const double distance = cv::norm(truth.position);
    errors.push_back(cv::norm(cv::Vec3d(r.x, r.y, r.z) - truth.position) / distance);
    EXPECT_LT(errors.back(), 0.02) << "t=" << t;
    EXPECT_LT(std::fabs(AngleDifference(r.roll, truth.roll)), 1.5) << "t=" << t;
    EXPECT_LT(std::fabs(AngleDifference(r.pitch, truth.pitch)), 1.5) << "t=" << t;
    EXPECT_LT(std::fabs(AngleDifference(r.yaw, truth.yaw)), 1.5) << "t=" << t;
  }
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  EXPECT_LT(errors[errors.size() / 2], 0.008) << "median error as a share of the distance";
}

TEST(DemoTargets, EachTargetsPoseAgreesWithTheTruth) {
  const Case cases[] = {
      {"grid", "target=grid", "grid,4x3,1", 3.0, 10, 0},
      {"charuco", "target=charuco", "charuco,7x5,1.8", 2.4, 14, 0},
      {"map", "target=map", "map", 4.0, 4, 0},
      {"grid, marker 6 covered", "target=grid,cover=6", "grid,4x3,1", 3.0, 9, 0},
      {"map, marker 2 covered", "target=map,cover=2", "map", 4.0, 3, 0},
  };
  for (const Case& c : cases) Measure(c, kDemoMapText);
}

TEST(DemoTargets, AMarkerThatIsNotWhereTheMapSaysIsLeftOut) {
  Measure({"map, marker 3 moved", "target=map", "map", 4.0, 3, 1}, MovedMap());
}

TEST(DemoTargets, OptionsNameATargetAndACoverThatNeedsOne) {
  EXPECT_EQ(ParseDemoOptions("target=charuco").target.kind, DemoTargetKind::Charuco);
  EXPECT_EQ(ParseDemoOptions("target=map,cover=3").target.cover, 3);
  for (const char* bad : {"target=board", "cover=2", "target=grid,cover=x"}) {
    EXPECT_THROW(ParseDemoOptions(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace cvpos
