// Pose maths: the rotation test, the Euler angles of R = Rz Ry Rx (singular case included) and
// the camera pose from a marker pose, p = -R^T t with the angles of R_flip R^T.

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "marker/aruco.h"
#include "pose/pose.h"

namespace cvpos {
namespace {

constexpr double kDeg = CV_PI / 180.0;
const double kNan = std::numeric_limits<double>::quiet_NaN();

struct WorkedExample {
  const char* what;
  cv::Matx33d R;
  cv::Vec3d position;  // x, y, z
  cv::Vec3d attitude;  // roll, pitch, yaw in degrees
};

// t = (4, -3, 50): the marker's centre right of and above the optical axis, 50 units ahead.
TEST(CameraPoseTest, WorkedExamples) {
  const cv::Vec3d t(4, -3, 50);
  const WorkedExample examples[] = {
      {"upright, facing the camera", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {-4, -3, 50}, {0, 0, 0}},
      {"a quarter turn clockwise", {0, 1, 0, 1, 0, 0, 0, 0, -1}, {3, -4, 50}, {0, 0, -90}},
  };
  for (const WorkedExample& e : examples) {
    SCOPED_TRACE(e.what);
    cv::Vec3d rvec;
    cv::Rodrigues(e.R, rvec);
    CameraPose pose = CameraPoseFromMarker(rvec, t);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose.position[i], e.position[i], 1e-9) << i;
    ASSERT_TRUE(pose.attitude.has_value());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*pose.attitude)[i], e.attitude[i], 1e-9) << i;
  }
}

// The attitude a test scene is built from is the attitude the camera pose gives back.
TEST(CameraPoseTest, MarkerRotationForAttitudeRoundTrips) {
  const cv::Vec3d cases[] = {{0, 0, 0}, {12, 18, -120}, {-18, -12, 65}, {170, -60, 179}};
  for (const cv::Vec3d& a : cases) {
    cv::Matx33d R = MarkerRotationForAttitude(a[0], a[1], a[2]);
    CameraPose pose = CameraPoseFromMarker(R, {1, 2, 30});
    ASSERT_TRUE(pose.attitude.has_value());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*pose.attitude)[i], a[i], 1e-9) << a;
    EXPECT_NEAR(cv::norm(pose.position), cv::norm(cv::Vec3d(1, 2, 30)), 1e-9);
  }
}

TEST(EulerAnglesTest, SingularMatrixGivesPitchNinetyAndNoYaw) {
  cv::Vec3d a = EulerAngles({0, 0, 1, 0, 1, 0, -1, 0, 0});
  EXPECT_NEAR(a[0], 0.0, 1e-12);
  EXPECT_NEAR(a[1], CV_PI / 2, 1e-12);
  EXPECT_EQ(a[2], 0.0);
  // Near the singularity roll and yaw blend into one rotation; it lands in x.
  cv::Vec3d b = EulerAngles(RotY(-90 * kDeg) * RotX(30 * kDeg));
  EXPECT_NEAR(b[0], 30 * kDeg, 1e-9);
  EXPECT_NEAR(b[1], -90 * kDeg, 1e-9);
  EXPECT_EQ(b[2], 0.0);
}

// R = Rz(z) Ry(y) Rx(x) comes apart into the angles it was made of, over the whole range.
TEST(EulerAnglesTest, RecoversTheAnglesOfTheDecomposition) {
  const cv::Vec3d cases[] = {{10, 20, 30},  {-170, 5, 120}, {45, -80, -179},
                             {179, 89, -1}, {0, -45, 90},   {-90, 0, 0}};
  for (const cv::Vec3d& deg : cases) {
    cv::Matx33d R = RotationFromEulerAngles(deg[0] * kDeg, deg[1] * kDeg, deg[2] * kDeg);
    EXPECT_LT(cv::norm(R - RotZ(deg[2] * kDeg) * RotY(deg[1] * kDeg) * RotX(deg[0] * kDeg)), 1e-15);
    cv::Vec3d a = EulerAngles(R) / kDeg;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], deg[i], 1e-9) << deg << " angle " << i;
  }
}

TEST(RotationTest, AcceptsOrthonormalAndRefusesTheRest) {
  EXPECT_TRUE(IsRotationMatrix(cv::Matx33d::eye()));
  EXPECT_TRUE(IsRotationMatrix(RotZ(0.3) * RotY(-1.2) * RotX(2.0)));
  EXPECT_FALSE(IsRotationMatrix(cv::Matx33d::eye() * 1.001));
  EXPECT_FALSE(IsRotationMatrix(cv::Matx33d::zeros()));
  EXPECT_FALSE(IsRotationMatrix({kNan, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_THROW(EulerAngles(cv::Matx33d::eye() * 2), std::invalid_argument);
  // The estimator's names answer alike.
  EXPECT_FALSE(Aruco::isRotationMatrix(cv::Matx33d::eye() * 1.001));
  EXPECT_EQ(Aruco::rotationMatrixToEulerAngles(RotX(0.5)), cv::Vec3d(0.5, 0, 0));
}

// A pose whose matrix fails the rotation test yields the position but no angles.
TEST(CameraPoseTest, NoAnglesWhenTheMatrixIsNoRotation) {
  CameraPose pose = CameraPoseFromMarker(cv::Matx33d::eye() * 2, cv::Vec3d(1, 2, 3));
  EXPECT_EQ(pose.position, cv::Vec3d(-2, -4, -6));
  EXPECT_FALSE(pose.attitude.has_value());
  EXPECT_FALSE(CameraPoseFromMarker(cv::Vec3d(kNan, 0, 0), cv::Vec3d(1, 2, 3)).attitude);
}

TEST(AngleTest, RotationAngleAndAngleDifference) {
  EXPECT_NEAR(RotationAngleBetween(RotX(0.2), RotX(0.5)), 0.3, 1e-12);
  EXPECT_NEAR(RotationAngleBetween(RotZ(1.0) * RotY(0.4), RotZ(1.0) * RotY(0.4)), 0.0, 1e-7);
  EXPECT_NEAR(RotationAngleBetween(cv::Matx33d::eye(), RotY(CV_PI)), CV_PI, 1e-12);
  EXPECT_DOUBLE_EQ(AngleDifference(179, -179), -2);
  EXPECT_DOUBLE_EQ(AngleDifference(-179, 179), 2);
  EXPECT_DOUBLE_EQ(AngleDifference(180, 0), -180);
  EXPECT_DOUBLE_EQ(AngleDifference(30, 750), 0);
}

}  // namespace
}  // namespace cvpos
