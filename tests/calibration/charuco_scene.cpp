#include "charuco_scene.h"

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "pose/pose.h"

namespace cvpos::testing {

namespace {

constexpr int kPxPerSquare = 60;

// Board plane (mm) to camera picture.
cv::Matx33d BoardToPicture(const SceneCamera& cam, const CharucoSettings& s, cv::Vec3d rtt,
                           cv::Vec3d centre) {
  cv::Matx33d R = RotationRollTiltTurn(rtt);
  cv::Vec3d boardCentre(s.squaresX * s.squareLength / 2, s.squaresY * s.squareLength / 2, 0);
  cv::Vec3d t = centre - R * boardCentre;
  cv::Matx33d P(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
  return cam.K() * P;
}

}  // namespace

cv::Mat RenderCharuco(const SceneCamera& cam, const CharucoSettings& s, cv::Vec3d rollTiltTurn,
                      cv::Vec3d centre) {
  cv::Mat texture = DrawCharucoBoard(s, kPxPerSquare);
  // The print has a margin of one square; board point (0, 0) is the corner of its first
  // square, the edge between texture pixels S - 1 and S.
  const double scale = kPxPerSquare / s.squareLength, first = kPxPerSquare - 0.5;
  cv::Matx33d boardToTexture(scale, 0, first, 0, scale, first, 0, 0, 1);
  cv::Mat H = cv::Mat(BoardToPicture(cam, s, rollTiltTurn, centre) * boardToTexture.inv());
  cv::Mat colour, out;
  cv::cvtColor(texture, colour, cv::COLOR_GRAY2BGR);
  cv::warpPerspective(colour, out, H, cam.size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(150, 160, 170));
  return out;
}

std::vector<cv::Point2f> CharucoGridInPicture(const SceneCamera& cam, const CharucoSettings& s,
                                              cv::Vec3d rollTiltTurn, cv::Vec3d centre) {
  cv::Ptr<cv::aruco::CharucoBoard> board = MakeCharucoBoard(s);
  std::vector<cv::Point2f> plane, out;
  for (const cv::Point3f& p : board->chessboardCorners) plane.emplace_back(p.x, p.y);
  cv::perspectiveTransform(plane, out, cv::Mat(BoardToPicture(cam, s, rollTiltTurn, centre)));
  return out;
}

std::vector<CharucoPose> CharucoPoses(const SceneCamera& cam, const CharucoSettings& s, int count) {
  std::vector<CharucoPose> poses;
  const double width = s.squaresX * s.squareLength;
  for (int i = 0; i < count; ++i) {
    double tilt = 30.0 * std::sin(i * 0.9);
    double turn = 30.0 * std::cos(i * 1.3);
    double roll = 15.0 * std::sin(i * 2.1);
    // The board fills about half the picture's width.
    double z = cam.fx * width / (0.5 * cam.size.width) * (1.0 + 0.15 * std::sin(i * 1.7));
    double halfX = cam.size.width / 2.0 * z / cam.fx, halfY = cam.size.height / 2.0 * z / cam.fy;
    cv::Vec3d centre(0.5 * halfX * std::sin(i * 0.7), 0.5 * halfY * std::cos(i * 1.1), z);
    if (i % 3 == 2) {
      // A third of the board beyond an edge or a corner of the picture.
      const double sx[] = {1, -1, 0, 0, 1, -1}, sy[] = {0, 0, 1, -1, 1, -1};
      int k = (i / 3) % 6;
      centre[0] = sx[k] * (halfX - width / 6);
      centre[1] = sy[k] * (halfY - width / 6 * s.squaresY / s.squaresX);
    }
    poses.push_back({{roll, tilt, turn}, centre});
  }
  return poses;
}

}  // namespace cvpos::testing
