#pragma once
// Pose maths in one place. Conventions:
// - A marker pose (R, t) takes marker coordinates to camera coordinates; t is the marker's
//   centre in camera coordinates, in the unit of the marker side.
// - The camera's attitude relative to the marker is A = R_flip R^T with R_flip = diag(1,-1,-1),
//   split as A = Rz(yaw) Ry(pitch) Rx(roll).

#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace cvpos {

// diag(1, -1, -1): turns the marker's frame (z toward the camera) into one whose z points away.
inline const cv::Matx33d kMarkerFlip{1, 0, 0, 0, -1, 0, 0, 0, -1};

// Below this, |I - R^T R| counts as zero, and sy as zero (pitch at +-90 degrees).
constexpr double kRotationTolerance = 1e-6;

constexpr double kDegreesPerRadian = 180.0 / CV_PI;

// Rotations by an angle in radians about the x, y and z axes.
cv::Matx33d RotX(double a);
cv::Matx33d RotY(double a);
cv::Matx33d RotZ(double a);
// A board's attitude as the rendered scenes give it, in degrees (roll, tilt, turn):
// RotZ(roll) * RotY(turn) * RotX(tilt).
cv::Matx33d RotationRollTiltTurn(const cv::Vec3d& degrees);

// R^T R is the identity within kRotationTolerance (Frobenius norm); false for any NaN.
bool IsRotationMatrix(const cv::Matx33d& R);

// Angles (x, y, z) in radians of R = Rz(z) Ry(y) Rx(x). Where cos(y) vanishes (sy below
// kRotationTolerance) x and z turn about one axis: all of it lands in x and z is 0. Throws
// std::invalid_argument for a matrix that fails IsRotationMatrix: its angles would mean nothing.
cv::Vec3d EulerAngles(const cv::Matx33d& R);

// Rz(z) Ry(y) Rx(x) for angles in radians.
cv::Matx33d RotationFromEulerAngles(double x, double y, double z);

// The camera's pose relative to a marker.
struct CameraPose {
  // The camera's position in the marker's frame: p = -R^T t.
  cv::Vec3d position;
  // Roll, pitch, yaw in degrees of R_flip R^T; unset when that matrix fails the rotation test.
  std::optional<cv::Vec3d> attitude;
};
CameraPose CameraPoseFromMarker(const cv::Matx33d& R, const cv::Vec3d& t);
// The same from a rotation vector (Rodrigues) and a translation, as OpenCV's pose calls give.
CameraPose CameraPoseFromMarker(const cv::Vec3d& rvec, const cv::Vec3d& tvec);

// The marker rotation R (marker frame -> camera frame) that gives the camera the attitude
// roll, pitch, yaw (degrees): R = A^T R_flip.
cv::Matx33d MarkerRotationForAttitude(double rollDeg, double pitchDeg, double yawDeg);

// The angle in radians of the rotation that takes A to B.
double RotationAngleBetween(const cv::Matx33d& A, const cv::Matx33d& B);

// A frame set where the camera stood ("Set origin"): its origin is the camera's position and
// the camera's attitude reads zero in it, so values relative to it start at zero.
struct PoseOrigin {
  // The origin frame's axes and origin in the target's frame (origin frame -> target frame).
  cv::Matx33d rotation = cv::Matx33d::eye();
  cv::Vec3d centre{0, 0, 0};
  // The camera's position and roll, pitch, yaw (degrees) in the target's frame when it was set.
  cv::Vec3d position{0, 0, 0};
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  // Wall-clock time it was set, "14:02:11".
  std::string setAt;
};
PoseOrigin OriginAt(const cv::Vec3d& position, double rollDeg, double pitchDeg, double yawDeg,
                    const std::string& setAt);
// A target pose (R, t: target frame -> camera) as the pose of the origin frame.
void RelativeToOrigin(const PoseOrigin& origin, cv::Matx33d& R, cv::Vec3d& t);

// Difference of two angles in degrees, folded into [-180, 180).
double AngleDifference(double aDeg, double bDeg);

}  // namespace cvpos
