// The camera pose from a marker pose: p = -R^T t and the angles of R_flip R^T.

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "marker/aruco.h"
#include "marker_scene.h"

namespace cvpos {
namespace {

const cv::Matx33d kFlip(1, 0, 0, 0, -1, 0, 0, 0, -1);
constexpr double kDeg = CV_PI / 180.0;

using testing::Rx;
using testing::Ry;
using testing::Rz;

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
    CameraPose pose = CameraPoseFromMarker(rvec, t, kFlip);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose.position[i], e.position[i], 1e-9) << i;
    ASSERT_TRUE(pose.attitude.has_value());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*pose.attitude)[i], e.attitude[i], 1e-9) << i;
  }
}

TEST(EulerAnglesTest, SingularMatrixGivesPitchNinetyAndNoYaw) {
  cv::Vec3d a = Aruco::rotationMatrixToEulerAngles({0, 0, 1, 0, 1, 0, -1, 0, 0});
  EXPECT_NEAR(a[0], 0.0, 1e-12);
  EXPECT_NEAR(a[1], CV_PI / 2, 1e-12);
  EXPECT_EQ(a[2], 0.0);
  // Near the singularity roll and yaw blend into one rotation; it lands in x.
  cv::Vec3d b = Aruco::rotationMatrixToEulerAngles(Ry(-90 * kDeg) * Rx(30 * kDeg));
  EXPECT_NEAR(b[0], 30 * kDeg, 1e-9);
  EXPECT_NEAR(b[1], -90 * kDeg, 1e-9);
  EXPECT_EQ(b[2], 0.0);
}

// R = Rz(z) Ry(y) Rx(x) comes apart into the angles it was made of, over the whole range.
TEST(EulerAnglesTest, RecoversTheAnglesOfTheDecomposition) {
  const cv::Vec3d cases[] = {{10, 20, 30},  {-170, 5, 120}, {45, -80, -179},
                             {179, 89, -1}, {0, -45, 90},   {-90, 0, 0}};
  for (const cv::Vec3d& deg : cases) {
    cv::Matx33d R = Rz(deg[2] * kDeg) * Ry(deg[1] * kDeg) * Rx(deg[0] * kDeg);
    cv::Vec3d a = Aruco::rotationMatrixToEulerAngles(R) / kDeg;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], deg[i], 1e-9) << deg << " angle " << i;
  }
}

TEST(RotationTest, AcceptsOrthonormalAndRefusesTheRest) {
  EXPECT_TRUE(Aruco::isRotationMatrix(cv::Matx33d::eye()));
  EXPECT_TRUE(Aruco::isRotationMatrix(Rz(0.3) * Ry(-1.2) * Rx(2.0)));
  EXPECT_FALSE(Aruco::isRotationMatrix(cv::Matx33d::eye() * 1.001));
  EXPECT_FALSE(Aruco::isRotationMatrix(cv::Matx33d::zeros()));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Aruco::isRotationMatrix({nan, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_THROW(Aruco::rotationMatrixToEulerAngles(cv::Matx33d::eye() * 2), std::invalid_argument);
}

// A pose whose matrix fails the rotation test yields the position but no angles; the tick
// then keeps the last angles.
TEST(CameraPoseTest, NoAnglesWhenTheMatrixIsNoRotation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CameraPose pose = CameraPoseFromMarker({0, 0, 0}, {1, 2, 3}, cv::Matx33d::eye() * 2);
  EXPECT_EQ(pose.position, cv::Vec3d(-1, -2, -3));
  EXPECT_FALSE(pose.attitude.has_value());
  EXPECT_FALSE(CameraPoseFromMarker({nan, 0, 0}, {1, 2, 3}, kFlip).attitude.has_value());
}

}  // namespace
}  // namespace cvpos
