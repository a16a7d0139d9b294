/*
 * Builds the picture of a printed ChArUco board once, as a flat texture, together with a fixed
 * loop of board poses, then warps that texture into the camera picture for a given scene time.
 * Time selects a pose, the pose gives a homography, and both the rendered picture and the corner
 * positions come from that same homography. Nothing changes after construction, so times may be
 * asked for in any order.
 */
#include "demo/demo_charuco.h"

#include <cmath>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>

#include "pose/pose.h"

namespace cvpos {

namespace {

constexpr int kPxPerSquare = 60;
const cv::Scalar kBackground(150, 160, 170);

cv::Ptr<cv::aruco::CharucoBoard> Board() {
  return cv::aruco::CharucoBoard::create(
      DemoCharuco::kSquaresX, DemoCharuco::kSquaresY, static_cast<float>(DemoCharuco::kSquareMm),
      static_cast<float>(DemoCharuco::kMarkerMm),
      cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100));
}

// 0 to 1 with zero speed at both ends.
double SmoothStep(double x) {
  x = std::min(1.0, std::max(0.0, x));
  return x * x * (3 - 2 * x);
}

}  // namespace

DemoCharuco::DemoCharuco(cv::Size size, const cv::Matx33d& camera) : size_(size), camera_(camera) {
  cv::Mat grey;
  Board()->draw(cv::Size((kSquaresX + 2) * kPxPerSquare, (kSquaresY + 2) * kPxPerSquare), grey,
                kPxPerSquare, 1);
  cv::cvtColor(grey, texture_, cv::COLOR_GRAY2BGR);
  // Board point (0, 0) is the corner of the first square, the edge between texture pixels
  // S - 1 and S (one square of margin).
  const double scale = kPxPerSquare / kSquareMm, first = kPxPerSquare - 0.5;
  boardToTexture_ = cv::Matx33d(scale, 0, first, 0, scale, first, 0, 0, 1);
  // The board about half the picture wide, at poses spread over the picture.
  const double fx = camera_(0, 0), fy = camera_(1, 1);
  const double width = kSquaresX * kSquareMm, height = kSquaresY * kSquareMm;
  for (int i = 0; i < kPoses; ++i) {
    Pose p;
    p.angles = {15.0 * std::sin(i * 2.1), 30.0 * std::sin(i * 0.9), 30.0 * std::cos(i * 1.3)};
    // Distance at which the board, seen square on, spans half the picture: with fx 420 and 640
    // pixels, 420 * 210 / 320 is about 276 mm, then varied by up to 15 %.
    double z = fx * width / (0.5 * size_.width) * (1.0 + 0.15 * std::sin(i * 1.7));
    double halfX = size_.width / 2.0 * z / fx, halfY = size_.height / 2.0 * z / fy;
    // Relative to the principal point, so "the picture's edge" is where the picture ends.
    double offX = (size_.width / 2.0 - camera_(0, 2)) * z / fx;
    double offY = (size_.height / 2.0 - camera_(1, 2)) * z / fy;
    p.centre = {offX + 0.5 * halfX * std::sin(i * 0.7), offY + 0.5 * halfY * std::cos(i * 1.1), z};
    // The centre sits a sixth of the board inside the edge, so before tilting 105 - 35 = 70 of its
    // 210 mm stick out. Successive k take right, left, bottom, top and two opposite corners.
    if (i % 3 == 2) {
      const double sx[] = {1, -1, 0, 0, 1, -1}, sy[] = {0, 0, 1, -1, 1, -1};
      int k = (i / 3) % 6;
      p.centre[0] = offX + sx[k] * (halfX - width / 6);
      p.centre[1] = offY + sy[k] * (halfY - height / 6);
    }
    poses_.push_back(p);
  }
}

double DemoCharuco::restTime(int i) {
  // The remainder of a negative i is negative in C++, hence the second step: -1 becomes 35.
  int k = ((i % kPoses) + kPoses) % kPoses;
  return k * (kRestSeconds + kMoveSeconds) + kRestSeconds / 2;
}

DemoCharuco::Pose DemoCharuco::poseAt(double t) const {
  const double cycle = kRestSeconds + kMoveSeconds;
  double at = std::fmod(std::max(0.0, t), cycle * kPoses);
  // For t = 4.1 this gives pose 1 with 1.9 s into its cycle, so the move is half done and s is
  // 0.5.
  int i = static_cast<int>(at / cycle);
  double into = at - i * cycle;
  const Pose& a = poses_[i];
  if (into < kRestSeconds) return a;
  // The last pose moves back to the first, so the loop has no jump.
  const Pose& b = poses_[(i + 1) % kPoses];
  double s = SmoothStep((into - kRestSeconds) / kMoveSeconds);
  return Pose{a.angles + s * (b.angles - a.angles), a.centre + s * (b.centre - a.centre)};
}

cv::Matx33d DemoCharuco::boardToPicture(const Pose& p) const {
  cv::Matx33d R = RotationRollTiltTurn(p.angles);
  cv::Vec3d boardCentre(kSquaresX * kSquareMm / 2, kSquaresY * kSquareMm / 2, 0);
  cv::Vec3d t = p.centre - R * boardCentre;
  // Board points have z = 0, so the rotation's third column drops out and a 3 x 3 homography from
  // board mm remains.
  cv::Matx33d P(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
  return camera_ * P;
}

void DemoCharuco::render(double t, cv::Mat& frame) const {
  cv::Matx33d H = boardToPicture(poseAt(t)) * boardToTexture_.inv();
  cv::Mat out;
  cv::warpPerspective(texture_, out, cv::Mat(H), size_, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      kBackground);
  // Warping straight into frame could overwrite pixels that another Mat still shares.
  frame = out;
}

std::vector<cv::Point2d> DemoCharuco::corners(double t) const {
  cv::Ptr<cv::aruco::CharucoBoard> board = Board();
  std::vector<cv::Point2d> plane, out;
  for (const cv::Point3f& c : board->chessboardCorners) plane.emplace_back(c.x, c.y);
  cv::perspectiveTransform(plane, out, cv::Mat(boardToPicture(poseAt(t))));
  return out;
}

}  // namespace cvpos
