#pragma once
// The demo scene's ChArUco board ("--camera demo:board=charuco"): the calibration's default
// ChArUco board (7 x 5 squares of 30 mm, markers of 22 mm, DICT_4X4_100) held in front of the
// demo camera. It rests at one pose after another, all over the picture and tilted, every third
// one with about a third of the board outside the picture, and moves quickly in between, so
// that "Take pictures by itself" collects views as an operator would.

#include <vector>

#include <opencv2/core.hpp>

namespace cvpos {

class DemoCharuco {
 public:
  // Seconds the board rests at each pose, and takes to move to the next.
  static constexpr double kRestSeconds = 1.6;
  static constexpr double kMoveSeconds = 0.6;
  static constexpr int kPoses = 36;
  static constexpr int kSquaresX = 7, kSquaresY = 5;
  static constexpr double kSquareMm = 30.0, kMarkerMm = 22.0;

  // `camera`: the demo camera's intrinsics for pictures of `size` (no lens distortion).
  DemoCharuco(cv::Size size, const cv::Matx33d& camera);

  // The picture at scene time t (8-bit BGR, a new buffer).
  void render(double t, cv::Mat& frame) const;
  // The board's inner corners (in OpenCV's ChArUco id order) where the picture of time t
  // shows them; some may lie outside the picture.
  std::vector<cv::Point2d> corners(double t) const;
  // A scene time in the middle of the rest at pose i (modulo kPoses).
  static double restTime(int i);

 private:
  struct Pose {
    cv::Vec3d angles;  // degrees: roll, tilt, turn
    cv::Vec3d centre;  // mm, camera frame
  };
  Pose poseAt(double t) const;
  cv::Matx33d boardToPicture(const Pose& p) const;

  cv::Size size_;
  cv::Matx33d camera_;
  std::vector<Pose> poses_;
  cv::Mat texture_;
  cv::Matx33d boardToTexture_;
};

}  // namespace cvpos
