#pragma once
// Synthetic marker pictures with known truth: a flat card holding one or more markers drawn by
// aruco::drawMarker, seen by a pinhole camera with lens distortion from a chosen pose.

#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

namespace cvpos::testing {

// Rotations by an angle in radians about the x, y and z axes.
cv::Matx33d Rx(double a);
cv::Matx33d Ry(double a);
cv::Matx33d Rz(double a);

// A camera with its intrinsics; the distorted-pixel -> ideal-ray table is built once.
class SceneCamera {
 public:
  SceneCamera(cv::Size size, const cv::Matx33d& K, std::vector<double> distortion);

  cv::Size size() const { return size_; }
  const cv::Matx33d& K() const { return K_; }
  const std::vector<double>& distortion() const { return distortion_; }

  // Sub-pixel samples per pixel: normalised ideal coordinates (x/z, y/z) of each sample ray.
  const std::vector<cv::Mat>& rays() const { return rays_; }

 private:
  cv::Size size_;
  cv::Matx33d K_;
  std::vector<double> distortion_;
  std::vector<cv::Mat> rays_;  // CV_64FC2, one per sample offset
};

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
// grey `background`, anti-aliased by averaging several rays per pixel. 8-bit BGR.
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

// Difference of two angles in degrees, folded into [-180, 180).
double AngleDifference(double a_deg, double b_deg);

}  // namespace cvpos::testing
