#pragma once
// ChArUco boards for the calibration: a chessboard whose white squares hold ArUco markers, so
// every corner is known by its id and a board that is only partly in the picture still counts.
// The picture's corners, where the lens distorts most, can then be covered.

#include <string>
#include <vector>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/core.hpp>

namespace cvpos {

// Fewer ChArUco corners than this in a picture and it is no view: a handful of corners on one
// line fixes nothing.
constexpr int kMinCharucoCorners = 6;

// The printed board. Lengths in millimetres (only their ratio matters for the camera).
struct CharucoSettings {
  // Squares across and down. An odd number of rows: OpenCV 4.6 lays out boards with an even
  // number of rows differently from the versions before it, so such prints do not agree.
  int squaresX = 7;
  int squaresY = 5;
  // Side of one chessboard square.
  double squareLength = 30.0;
  // Side of one marker, smaller than the square.
  double markerLength = 22.0;
  // The markers' dictionary: 4x4_50, 4x4_100, 5x5_100 or 6x6_250.
  std::string dictionary = "4x4_100";
};

// Why the board cannot be used (even rows, a marker as large as its square, more markers than
// the dictionary holds, ...); empty when it can.
std::string CharucoProblem(const CharucoSettings& s);

// The dictionary behind a name of CharucoSettings::dictionary; throws std::invalid_argument
// for another name.
cv::Ptr<cv::aruco::Dictionary> CharucoDictionary(const std::string& name);

// OpenCV's board; throws std::invalid_argument when CharucoProblem has something to say.
cv::Ptr<cv::aruco::CharucoBoard> MakeCharucoBoard(const CharucoSettings& s);

// The board as it is printed, `pxPerSquare` pixels a square, with a white margin of one
// square's worth around it.
cv::Mat DrawCharucoBoard(const CharucoSettings& s, int pxPerSquare = 100);

// The inner-corner grid of a board: (squaresX - 1) x (squaresY - 1), columns first as the
// chessboard pattern is given.
inline cv::Size CharucoGrid(const CharucoSettings& s) {
  return cv::Size(s.squaresX - 1, s.squaresY - 1);
}

// The corners of one board found in a picture.
struct CharucoView {
  // Sub-pixel corners and their ids; object points on the board (z = 0) in the same order.
  std::vector<cv::Point2f> corners;
  std::vector<int> ids;
  std::vector<cv::Point3f> objectPoints;
  // Markers of the board's dictionary seen in the picture.
  int markers = 0;
  // Enough corners, not all on one line.
  bool usable = false;
  // The whole inner-corner grid as the seen part places it (board homography), in
  // chessboard order; what coverage and auto-capture look at, also for a partial view. Empty
  // when the view is not usable.
  std::vector<cv::Point2f> grid;
};

// Detects the markers (default detector parameters) and interpolates the board's corners.
CharucoView FindCharuco(const cv::Mat& picture, const cv::aruco::CharucoBoard& board);

}  // namespace cvpos
