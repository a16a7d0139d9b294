#pragma once
// What marker mode measures against: one marker, a printed board of markers, or markers placed
// around a room (a marker map), and where each of its markers sits in the target's frame.
//
// Target texts, as --target, the settings and the target list take them:
//   single                   the wanted marker alone (its centre is the origin)
//   grid,COLSxROWS,GAP       a board of COLS x ROWS markers of the marker side, GAP apart,
//                            ids counting up row by row from the first id, top-left first
//   charuco,COLSxROWS,MARKER a ChArUco board of COLS x ROWS squares of the marker side, with
//                            markers of side MARKER in its white squares; ROWS must be odd
//   map,FILE                 a marker map file (see LoadMarkerMap)
// A board's frame has its origin at the board's centre, x toward its right edge, y toward its
// top edge and z out of the printed face, as a single marker's; a map's is the room's frame.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

namespace cvpos {

enum class TargetKind { Single, Grid, Charuco, Map };

// One marker of a map: its id, its side and its pose in the room's frame (position in the unit
// of the sides; roll, pitch, yaw in degrees, the marker's axes being Rz(yaw) Ry(pitch) Rx(roll)
// of the room's).
struct MapEntry {
  int id = 0;
  double side = 0.0;
  cv::Vec3d position{0, 0, 0};
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
};

struct TargetSpec {
  TargetKind kind = TargetKind::Single;
  // Grid: markers across and down; ChArUco: squares across and down.
  int columns = 0, rows = 0;
  // Grid: space between neighbouring markers; ChArUco: the markers' side (the squares' side is
  // the marker size entry).
  double spacing = 0.0;
  // Map: the file as given, and its entries once loaded.
  std::string mapFile;
  std::vector<MapEntry> map;
};

// The default target text.
inline const std::string kSingleTarget = "single";

// A map file larger than this is no map (a thousand markers take a few tens of kilobytes).
constexpr long long kLargestMapFileBytes = 1 << 20;

// Reads a target text; on a bad text returns nothing and sets *error to one line telling why.
// A map's file is not read here (see LoadMarkerMap).
std::optional<TargetSpec> ParseTarget(const std::string& text, std::string* error);

// Reads a marker map file into spec->map. The format, one marker per line:
//   # comment (also after an entry); blank lines are skipped
//   ID SIDE X Y Z ROLL PITCH YAW
// Numbers with "." whatever the locale. Returns an empty text on success, else one line naming
// the file and the entry (line and id) that is wrong: missing or extra fields, a value that is
// not a finite number, a side that is not positive, a repeated id, no entry at all; or a file
// that is not a regular readable file of at most kLargestMapFileBytes.
std::string LoadMarkerMap(const std::string& path, std::vector<MapEntry>* entries);

// The text of a target, as ParseTarget reads it back ("grid,4x3,2").
std::string TargetText(const TargetSpec& spec);
// A short name for the readout: "grid 4x3", "ChArUco 5x7", "map of 4", "marker".
std::string TargetName(const TargetSpec& spec);

// One marker of a target: its id, side and pose in the target's frame (marker frame -> target
// frame), and its corners in the target's frame in the detector's order.
struct TargetMarker {
  int id = 0;
  double side = 0.0;
  cv::Matx33d rotation = cv::Matx33d::eye();
  cv::Vec3d centre{0, 0, 0};
  std::array<cv::Point3f, 4> corners;
};

struct TargetLayout {
  std::vector<TargetMarker> markers;
  // Ids the target names that the dictionary does not have; those markers cannot be seen.
  std::vector<int> outsideDictionary;
  // A board's outer size (width, height) in the unit of the sides; 0 for a map.
  cv::Size2d boardSize{0, 0};
};

// Where each marker of the target sits. `firstId` and `markerSize` are the "Aruco id" and
// "Aruco size" entries. For a ChArUco board the layout is OpenCV's own (its board drawing
// and this layout agree).
TargetLayout LayoutOf(const TargetSpec& spec, int firstId, double markerSize,
                      const cv::aruco::Dictionary& dictionary);

// The marker's corners in its own frame, centred, in the detector's order.
std::array<cv::Point3f, 4> CentredCorners(double side);

}  // namespace cvpos
