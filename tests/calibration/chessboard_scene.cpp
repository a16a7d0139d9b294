#include "chessboard_scene.h"

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pose/pose.h"

namespace cvpos::testing {

namespace {

constexpr int kTexturePxPerSquare = 24;
constexpr int kMarginSquares = 1;  // white border around the board, as on a printed sheet

}  // namespace

cv::Mat RenderChessboard(const SceneCamera& cam, int nRows, int nCols, cv::Vec3d rollTiltTurn,
                         cv::Vec3d centre) {
  const int S = kTexturePxPerSquare;
  const int offset = 1 + kMarginSquares;  // board x = u / S - offset
  cv::Mat texture((nRows + 1 + 2 * kMarginSquares) * S, (nCols + 1 + 2 * kMarginSquares) * S,
                  CV_8UC3, cv::Scalar::all(255));
  for (int by = -1; by < nRows; ++by) {
    for (int bx = -1; bx < nCols; ++bx) {
      if ((bx + by) % 2 != 0) continue;
      cv::Rect sq((bx + offset) * S, (by + offset) * S, S, S);
      texture(sq).setTo(cv::Scalar::all(0));
    }
  }
  cv::Matx33d R = RotationRollTiltTurn(rollTiltTurn);
  cv::Vec3d boardCentre((nCols - 1) / 2.0, (nRows - 1) / 2.0, 0);
  cv::Vec3d t = centre - R * boardCentre;
  // Texture pixel centre (u, v) lies at board point ((u + 0.5) / S - offset, ...).
  cv::Matx33d A(1.0 / S, 0, 0.5 / S - offset, 0, 1.0 / S, 0.5 / S - offset, 0, 0, 1);
  cv::Matx33d P(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
  cv::Matx33d H = cam.K() * P * A;
  cv::Mat out;
  cv::warpPerspective(texture, out, cv::Mat(H), cam.size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(150, 160, 170));
  return out;
}

std::vector<cv::Mat> ChessboardViews(const SceneCamera& cam, int count, int nRows, int nCols) {
  std::vector<cv::Mat> views;
  for (int i = 0; static_cast<int>(views.size()) < count; ++i) {
    // Tilts of up to about 35 degrees each way make the focal lengths observable.
    double tilt = 35.0 * std::sin(i * 0.9);
    double turn = 35.0 * std::cos(i * 1.3);
    double roll = 20.0 * std::sin(i * 2.1);
    cv::Vec3d centre(1.5 * std::sin(i * 0.7), 1.0 * std::cos(i * 1.1), 17.0 + 3.0 * std::sin(i));
    cv::Mat view = RenderChessboard(cam, nRows, nCols, {roll, tilt, turn}, centre);
    // A few of these poses put a corner out of the picture; only usable views are wanted.
    cv::Mat gray;
    cv::cvtColor(view, gray, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> corners;
    if (cv::findChessboardCorners(gray, cv::Size(nCols, nRows), corners)) views.push_back(view);
  }
  return views;
}

std::vector<std::string> WritePictures(const std::vector<cv::Mat>& pictures,
                                       const std::string& folder, const std::string& prefix,
                                       const std::string& ending) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < pictures.size(); ++i) {
    std::string path = folder + "/" + prefix + std::to_string(i) + "." + ending;
    if (ending == "png" || ending == "jpg") {
      // Lossless whatever the ending, as the calibration window saves them.
      std::vector<uchar> png;
      cv::imencode(".png", pictures[i], png);
      FILE* f = std::fopen(path.c_str(), "wb");
      CV_Assert(f);
      std::fwrite(png.data(), 1, png.size(), f);
      std::fclose(f);
    } else {
      CV_Assert(cv::imwrite(path, pictures[i]));
    }
    paths.push_back(path);
  }
  return paths;
}

}  // namespace cvpos::testing
