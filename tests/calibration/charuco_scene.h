#pragma once
// ChArUco boards rendered with a known pinhole camera, also partly outside the picture.

#include <vector>

#include <opencv2/core.hpp>

#include "calibration/charuco.h"
#include "scene_camera.h"

namespace cvpos::testing {

// The board turned by `rollTiltTurn` degrees (about the camera's z, x, y axes) with its centre
// at `centre` (millimetres, camera frame).
cv::Mat RenderCharuco(const SceneCamera& cam, const CharucoSettings& board, cv::Vec3d rollTiltTurn,
                      cv::Vec3d centre);

// Where the board's whole inner-corner grid lies in a render of the same pose.
std::vector<cv::Point2f> CharucoGridInPicture(const SceneCamera& cam, const CharucoSettings& board,
                                              cv::Vec3d rollTiltTurn, cv::Vec3d centre);

struct CharucoPose {
  cv::Vec3d rollTiltTurn;
  cv::Vec3d centre;
};

// `count` poses spread over the picture, every third one with about a third of the board
// outside it.
std::vector<CharucoPose> CharucoPoses(const SceneCamera& cam, const CharucoSettings& board,
                                      int count);

}  // namespace cvpos::testing
