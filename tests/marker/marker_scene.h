#pragma once
// Synthetic marker pictures with known truth: a flat card holding one or more markers drawn by
// aruco::drawMarker, seen by a SceneCamera (lens distortion included) from a chosen pose.

#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "scene_camera.h"

namespace cvpos::testing {

// A flat card: a grey texture whose pixel grid covers a rectangle of the card's plane.
// Card coordinates (a, b, 0): a to the right, b up, in the unit of the marker size; the
// texture's top-left corner lies at (left, top).
struct Card {
  cv::Mat texture;  // CV_8UC1
  double pixels_per_unit = 0;
  double left = 0, top = 0;
};

// One marker of side `side` units centred at the card's origin, with a white margin of
// `margin` units around it. Its centre and axes are those of estimatePoseSingleMarkers.
Card MarkerCard(const cv::Ptr<cv::aruco::Dictionary>& dict, int id, double side, double margin);

// Two markers side by side on one card, centres at (-gap/2 - side/2, 0) and (+...), same size.
Card TwoMarkerCard(const cv::Ptr<cv::aruco::Dictionary>& dict, int left_id, int right_id,
                   double side);

// Renders the card placed by the pose (R, t) (card frame to camera frame) on a background of
// grey `background`, anti-aliased by averaging several rays per pixel. 8-bit BGR. The camera's
// ray table is built at its first use and kept.
cv::Mat RenderCard(const SceneCamera& camera, const Card& card, const cv::Matx33d& R,
                   const cv::Vec3d& t, int background = 90);

// The truth of a camera pose given as the camera's attitude relative to the marker (roll,
// pitch, yaw in degrees: R_flip R^T = Rz(yaw) Ry(pitch) Rx(roll)) and the marker's centre t in
// camera coordinates.
struct TruePose {
  cv::Matx33d R;       // marker frame -> camera frame
  cv::Vec3d t;         // marker centre in camera coordinates
  cv::Vec3d position;  // the camera's centre in marker coordinates
  double roll, pitch, yaw;
};
TruePose PoseFromAttitude(double roll_deg, double pitch_deg, double yaw_deg, const cv::Vec3d& t);

// The camera of most tests: 1280x960, focal length 1000 px, a little barrel distortion.
const SceneCamera& StandardCamera();

}  // namespace cvpos::testing
