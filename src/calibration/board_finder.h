#pragma once
// Which board the calibration looks for, and the search for it in a picture: the classic
// chessboard (seen whole) or a ChArUco board (any part of it with enough corners).

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/calibration_run.h"
#include "calibration/charuco.h"

namespace cvpos {

enum class BoardKind { Chessboard, Charuco };

// "chessboard" or "charuco", as settings and the command line spell it.
std::string BoardKindName(BoardKind kind);
bool ParseBoardKind(const std::string& text, BoardKind* kind);

struct BoardChoice {
  BoardKind kind = BoardKind::Chessboard;
  // The chessboard's inner corners (columns, rows) and the refinement of its corners.
  cv::Size pattern{6, 9};
  cv::TermCriteria criteria = RefinementCriteria();
  CharucoSettings charuco;
};

// Why the choice cannot be used; empty when it can.
std::string BoardProblem(const BoardChoice& b);

// The inner-corner grid coverage and auto-capture look at (columns, rows).
cv::Size BoardGrid(const BoardChoice& b);

// The board in a picture file, as the calibration run takes it: the colour picture with the
// corners drawn, the corners, and their points on the board in `objectPoints`.
// For a ChArUco board, `markers` (when given) gets how many of its markers the picture shows:
// markers without enough corners tell a partial view from another board.
PictureResult FindBoardInFile(const std::string& path, const BoardChoice& b,
                              std::vector<cv::Point3f>* objectPoints, int* markers = nullptr);

// The board in a live picture: corners, board points and the whole inner-corner grid (what
// coverage and auto-capture take; for a chessboard the corners themselves). Empty when none.
struct BoardSightingPoints {
  std::vector<cv::Point2f> corners;
  std::vector<cv::Point3f> objectPoints;
  std::vector<cv::Point2f> grid;
};
BoardSightingPoints FindBoardInPicture(const cv::Mat& bgr, const BoardChoice& b);

}  // namespace cvpos
