#pragma once
// Chessboard pictures rendered with a known pinhole camera (no lens distortion), for tests
// that check what a calibration recovers.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "scene_camera.h"

namespace cvpos::testing {

// A board of (nCols + 1) x (nRows + 1) squares, inner corner (a, b) at board point (a, b, 0),
// seen with the board turned by `rollTiltTurn` degrees (about the camera's z, x, y axes) and
// its centre at `centre` (in squares, camera frame).
cv::Mat RenderChessboard(const SceneCamera& cam, int nRows, int nCols, cv::Vec3d rollTiltTurn,
                         cv::Vec3d centre);

// `count` different views of the board, each one that findChessboardCorners finds.
std::vector<cv::Mat> ChessboardViews(const SceneCamera& cam, int count, int nRows = 9,
                                     int nCols = 6);

// Writes pictures as "<folder>/<prefix><i>.<ending>" (PNG data when ending is "png", else by
// the ending); returns the paths.
std::vector<std::string> WritePictures(const std::vector<cv::Mat>& pictures,
                                       const std::string& folder, const std::string& prefix,
                                       const std::string& ending);

}  // namespace cvpos::testing
