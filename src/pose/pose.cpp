/*
 * Builds rotation matrices from angles, splits them back into angles, and turns a marker's pose
 * into the camera's position and attitude, or into a pose relative to a stored origin. No state is
 * shared between calls. RotationFromEulerAngles and EulerAngles are each other's counterpart, so
 * both must keep the same axis order.
 */
#include "pose/pose.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/calib3d.hpp>

namespace cvpos {

cv::Matx33d RotX(double a) {
  double c = std::cos(a), s = std::sin(a);
  return {1, 0, 0, 0, c, -s, 0, s, c};
}

cv::Matx33d RotY(double a) {
  double c = std::cos(a), s = std::sin(a);
  return {c, 0, s, 0, 1, 0, -s, 0, c};
}

cv::Matx33d RotZ(double a) {
  double c = std::cos(a), s = std::sin(a);
  return {c, -s, 0, s, c, 0, 0, 0, 1};
}

cv::Matx33d RotationRollTiltTurn(const cv::Vec3d& degrees) {
  const cv::Vec3d r = degrees / kDegreesPerRadian;
  // The input order is roll, tilt, turn, yet turn (r[2]) goes to the y axis and tilt (r[1]) to x.
  return RotZ(r[0]) * RotY(r[2]) * RotX(r[1]);
}

bool IsRotationMatrix(const cv::Matx33d& R) {
  cv::Matx33d should_be_identity = R.t() * R;
  double n = cv::norm(cv::Matx33d::eye() - should_be_identity, cv::NORM_L2);
  return n < kRotationTolerance;  // false for NaN
}

cv::Vec3d EulerAngles(const cv::Matx33d& R) {
  if (!IsRotationMatrix(R)) throw std::invalid_argument("not a rotation matrix");
  double sy = std::sqrt(R(0, 0) * R(0, 0) + R(1, 0) * R(1, 0));
  bool singular = sy < kRotationTolerance;
  double ax, ay, az;
  if (!singular) {
    ax = std::atan2(R(2, 1), R(2, 2));
    ay = std::atan2(-R(2, 0), sy);
    az = std::atan2(R(1, 0), R(0, 0));
  } else {
    // At pitch +90 only roll minus yaw can be told: roll 30 and yaw 10 come out as x = 20 degrees,
    // z = 0.
    ax = std::atan2(-R(1, 2), R(1, 1));
    ay = std::atan2(-R(2, 0), sy);
    az = 0.0;
  }
  return {ax, ay, az};
}

cv::Matx33d RotationFromEulerAngles(double x, double y, double z) {
  return RotZ(z) * RotY(y) * RotX(x);
}

CameraPose CameraPoseFromMarker(const cv::Matx33d& R, const cv::Vec3d& t) {
  CameraPose pose;
  pose.position = -(R.t() * t);
  cv::Matx33d A = kMarkerFlip * R.t();
  // Tested first because EulerAngles throws on a bad matrix; the position is set either way.
  if (IsRotationMatrix(A)) pose.attitude = EulerAngles(A) * kDegreesPerRadian;
  return pose;
}

CameraPose CameraPoseFromMarker(const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
  cv::Matx33d R;
  cv::Rodrigues(rvec, R);
  return CameraPoseFromMarker(R, tvec);
}

cv::Matx33d MarkerRotationForAttitude(double rollDeg, double pitchDeg, double yawDeg) {
  cv::Matx33d A = RotationFromEulerAngles(rollDeg / kDegreesPerRadian, pitchDeg / kDegreesPerRadian,
                                          yawDeg / kDegreesPerRadian);
  return A.t() * kMarkerFlip;  // A = R_flip R^T, R_flip being its own inverse
}

double RotationAngleBetween(const cv::Matx33d& A, const cv::Matx33d& B) {
  cv::Matx33d D = A.t() * B;
  double c = (cv::trace(D) - 1.0) / 2.0;
  // Rounding can lift the cosine for equal rotations just above 1, where acos gives NaN.
  return std::acos(std::clamp(c, -1.0, 1.0));
}

PoseOrigin OriginAt(const cv::Vec3d& position, double rollDeg, double pitchDeg, double yawDeg,
                    const std::string& setAt) {
  PoseOrigin o;
  o.position = position;
  o.roll = rollDeg;
  o.pitch = pitchDeg;
  o.yaw = yawDeg;
  o.setAt = setAt;
  // The camera's axes in the target's frame are R^T = R_flip A; the origin frame turns them
  // by R_flip so that a camera there reads attitude zero.
  const cv::Matx33d A = RotationFromEulerAngles(
      rollDeg / kDegreesPerRadian, pitchDeg / kDegreesPerRadian, yawDeg / kDegreesPerRadian);
  o.rotation = kMarkerFlip * A * kMarkerFlip;
  o.centre = position;
  return o;
}

void RelativeToOrigin(const PoseOrigin& origin, cv::Matx33d& R, cv::Vec3d& t) {
  // Needs the old R, so it comes before R is replaced. At the pose where the origin was set,
  // centre is -R^T t and t becomes zero.
  t = R * origin.centre + t;
  R = R * origin.rotation;
}

double AngleDifference(double aDeg, double bDeg) {
  // For 170 and -170: 520 leaves 160, giving -20. fmod keeps the sign of its input, hence the
  // correction below.
  double d = std::fmod(aDeg - bDeg + 180.0, 360.0);
  if (d < 0) d += 360.0;
  return d - 180.0;
}

}  // namespace cvpos
