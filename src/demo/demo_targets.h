#pragma once
// Targets the demo scene can show on its table instead of the usual sheet, for marker mode's
// boards and maps ("--camera demo:target=grid"). The truth of such a scene is the camera's pose
// in the target's frame, as marker mode gives it with the matching target:
//
//   target=grid     a 4 x 3 grid board of 3 cm markers 1 cm apart, ids 1 to 12:
//                   target "grid,4x3,1", Aruco id 1, Aruco size 3
//   target=charuco  a ChArUco board of 7 x 5 squares of 2.4 cm with 1.8 cm markers, ids 1 to 17:
//                   target "charuco,7x5,1.8", Aruco id 1, Aruco size 2.4
//   target=map      four 4 cm markers, ids 1 to 4, on the table (the room frame's origin at the
//                   table's centre, x right, y away from the camera's bottom edge, z up); the
//                   map file kDemoMapText
//   cover=ID        (with a target) a grey card lies over marker ID
//
// All of them use DICT_4X4_100 and lie in the table's plane. The table and the object are as
// in the usual scene.

#include <string>

#include <opencv2/core.hpp>

namespace cvpos {

enum class DemoTargetKind { Sheet, Grid, Charuco, Map };

struct DemoTarget {
  DemoTargetKind kind = DemoTargetKind::Sheet;
  // The id of the marker covered; -1 for none.
  int cover = -1;
};

// "grid", "charuco" or "map"; throws std::invalid_argument for any other text.
DemoTargetKind ParseDemoTargetKind(const std::string& text);

// The map file of target=map.
extern const char* const kDemoMapText;

// Where the target's frame has its origin, in the table's plane coordinates (cm, x right,
// y toward the camera picture's bottom): the board's centre, the room origin.
cv::Vec3d DemoTargetOrigin(DemoTargetKind kind);

// Paints the target onto the table picture, whose texel (i, j) covers the plane from
// (left + i / texelsPerCm, top + j / texelsPerCm) one texel on. Every printed edge is averaged
// over `super` samples a texel so that it lands where the geometry puts it.
void PaintDemoTarget(const DemoTarget& target, cv::Mat& table, double left, double top,
                     int texelsPerCm, int super);

}  // namespace cvpos
