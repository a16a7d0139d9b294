/*
 * Puts chessboard and ChArUco boards behind one set of calls that branch on the kind in
 * BoardChoice. Both searches, in a file and in a picture already in memory, pair image corners
 * with object points. The ChArUco branches build their board anew on each call, so nothing is kept
 * between calls.
 */
#include "calibration/board_finder.h"

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgcodecs.hpp>

#include "calibration/board_watch.h"

namespace cvpos {

std::string BoardKindName(BoardKind kind) {
  return kind == BoardKind::Charuco ? "charuco" : "chessboard";
}

bool ParseBoardKind(const std::string& text, BoardKind* kind) {
  if (text == "chessboard") {
    *kind = BoardKind::Chessboard;
  } else if (text == "charuco") {
    *kind = BoardKind::Charuco;
  } else {
    // The match is exact and case-sensitive; on failure *kind keeps its value.
    return false;
  }
  return true;
}

std::string BoardProblem(const BoardChoice& b) {
  return b.kind == BoardKind::Charuco ? CharucoProblem(b.charuco) : std::string();
}

cv::Size BoardGrid(const BoardChoice& b) {
  return b.kind == BoardKind::Charuco ? CharucoGrid(b.charuco) : b.pattern;
}

// Both out pointers may be null. The marker count is written only for a ChArUco board whose
// picture loaded, and object points only when the board is found; otherwise the caller's values
// stay.
PictureResult FindBoardInFile(const std::string& path, const BoardChoice& b,
                              std::vector<cv::Point3f>* objectPoints, int* markers) {
  if (b.kind == BoardKind::Chessboard) {
    PictureResult r = ProcessPicture(path, b.pattern, b.criteria);
    // The height goes first: a pattern 9 wide and 6 high is passed as 6, 9.
    if (r.kind == PictureKind::Found && objectPoints)
      *objectPoints = MakeObjectPoints(b.pattern.height, b.pattern.width);
    return r;
  }
  PictureResult r;
  if (!LoadCalibrationPicture(path, r)) return r;
  r.size = r.color.size();
  cv::Ptr<cv::aruco::CharucoBoard> board = MakeCharucoBoard(b.charuco);
  CharucoView view = FindCharuco(r.color, *board);
  if (markers) *markers = view.markers;
  if (!view.usable) {
    r.kind = PictureKind::NotFound;
    return r;
  }
  // Drawing follows the detection, which needs the unmarked picture, and precedes the move that
  // empties the view's corners.
  cv::aruco::drawDetectedCornersCharuco(r.color, view.corners, view.ids);
  r.corners = std::move(view.corners);
  if (objectPoints) *objectPoints = std::move(view.objectPoints);
  r.kind = PictureKind::Found;
  return r;
}

BoardSightingPoints FindBoardInPicture(const cv::Mat& bgr, const BoardChoice& b) {
  BoardSightingPoints out;
  if (bgr.empty()) return out;
  if (b.kind == BoardKind::Chessboard) {
    out.corners = FindBoardQuickly(bgr, b.pattern);
    if (!out.corners.empty()) {
      out.objectPoints = MakeObjectPoints(b.pattern.height, b.pattern.width);
      out.grid = out.corners;
    }
    return out;
  }
  cv::Ptr<cv::aruco::CharucoBoard> board = MakeCharucoBoard(b.charuco);
  CharucoView view = FindCharuco(bgr, *board);
  if (!view.usable) return out;
  out.corners = std::move(view.corners);
  out.objectPoints = std::move(view.objectPoints);
  out.grid = std::move(view.grid);
  return out;
}

}  // namespace cvpos
