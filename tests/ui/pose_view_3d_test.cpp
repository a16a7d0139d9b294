// The 3-D view's track and camera axes, and that a hidden view asks for nothing.

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "ui/pose_view_3d.h"

namespace cvpos {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

Measurement Seen(double x, double y, double z, double roll = 0, double pitch = 0, double yaw = 0,
                 const std::string& target = "marker") {
  Measurement m;
  m.mode = Mode::Marker;
  MarkerReading r;
  r.seen = true;
  r.x = x;
  r.y = y;
  r.z = z;
  r.roll = roll;
  r.pitch = pitch;
  r.yaw = yaw;
  r.target = target;
  m.marker = r;
  return m;
}

TEST(PoseTrack, KeepsTheLastThirtySecondsOfPosesOnly) {
  PoseTrack track;
  const Clock::time_point t0 = Clock::now();
  track.Append(Seen(1, 2, 30), t0);
  Measurement unseen = Seen(9, 9, 9);
  unseen.marker->seen = false;
  track.Append(unseen, t0 + seconds(1));
  Measurement idle;
  track.Append(idle, t0 + seconds(2));
  track.Append(Seen(2, 2, 30), t0 + seconds(20));
  ASSERT_EQ(track.track().size(), 2u) << "only poses seen make the track";
  track.Append(Seen(3, 2, 30), t0 + seconds(31));
  ASSERT_EQ(track.track().size(), 2u) << "the first pose is older than 30 s";
  EXPECT_EQ(track.track().front(), cv::Vec3d(2, 2, 30));
  // Values in another frame (a board, or an origin set) start the track afresh.
  track.Append(Seen(0, 0, 50, 0, 0, 0, "grid 4x3"), t0 + seconds(32));
  EXPECT_EQ(track.track().size(), 1u);
  Measurement relative = Seen(0, 0, 1, 0, 0, 0, "grid 4x3");
  relative.marker->originSetAt = "14:02:11";
  track.Append(relative, t0 + seconds(33));
  EXPECT_EQ(track.track().size(), 1u);
}

TEST(PoseTrack, CameraAxesFollowTheAttitude) {
  PoseTrack track;
  EXPECT_FALSE(track.camera().has_value());
  // Attitude zero: the camera faces the target squarely from +z, upright.
  track.Append(Seen(0, 0, 40), Clock::now());
  ASSERT_TRUE(track.camera().has_value());
  const auto& a = track.camera()->axes;
  EXPECT_LT(cv::norm(a[0] - cv::Vec3d(1, 0, 0)), 1e-9);
  EXPECT_LT(cv::norm(a[1] - cv::Vec3d(0, -1, 0)), 1e-9) << "picture y points down";
  EXPECT_LT(cv::norm(a[2] - cv::Vec3d(0, 0, -1)), 1e-9) << "the camera looks at the target";
  // Yaw 90: the camera turned a quarter about the target's z; its x axis along the target's y.
  track.Append(Seen(0, 0, 40, 0, 0, 90), Clock::now());
  EXPECT_LT(cv::norm(track.camera()->axes[0] - cv::Vec3d(0, -1, 0)), 1e-9);
}

TEST(PoseView3D, AsksForNothingWhileHidden) {
  int asked = 0;
  PoseView3D view([&asked] {
    ++asked;
    return Seen(0, 0, 40);
  });
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 3 * PoseView3D::kPeriodMs) QCoreApplication::processEvents();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(view.track().track().empty());
}

}  // namespace
}  // namespace cvpos
