#include "marker_scene.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "pose/pose.h"

namespace cvpos::testing {

namespace {

// A 3x3 grid of rays per pixel is plenty to make edges sub-pixel exact for the detector.
constexpr int kSamplesPerAxis = 3;

// Sub-pixel samples per pixel: the normalised ideal coordinates (x/z, y/z) of each sample's
// ray, one CV_64FC2 picture per sample offset.
std::vector<cv::Mat> BuildRays(const SceneCamera& camera) {
  // Rays through the pixel centres, undistorted to well below a thousandth of a pixel.
  const int w = camera.size.width, h = camera.size.height;
  cv::Mat pts(h, w, CV_64FC2);
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) pts.at<cv::Vec2d>(v, u) = {double(u), double(v)};
  }
  cv::Mat centres;
  cv::undistortPoints(pts.reshape(2, w * h), centres, camera.K(), camera.distortion, cv::noArray(),
                      cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
  centres = centres.reshape(2, h);
  // Rays through points inside a pixel follow from the centres' local slope: the lens mapping
  // is smooth, so the first-order step is exact far below what the renderer can show.
  std::vector<cv::Mat> out;
  for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
    for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
      // Offsets at the centres of equal sub-cells; integer coordinates are pixel centres.
      double ox = (sx + 0.5) / kSamplesPerAxis - 0.5;
      double oy = (sy + 0.5) / kSamplesPerAxis - 0.5;
      cv::Mat rays(h, w, CV_64FC2);
      for (int v = 0; v < h; ++v) {
        for (int u = 0; u < w; ++u) {
          int u0 = std::max(u - 1, 0), u1 = std::min(u + 1, w - 1);
          int v0 = std::max(v - 1, 0), v1 = std::min(v + 1, h - 1);
          cv::Vec2d du = (centres.at<cv::Vec2d>(v, u1) - centres.at<cv::Vec2d>(v, u0)) / (u1 - u0);
          cv::Vec2d dv = (centres.at<cv::Vec2d>(v1, u) - centres.at<cv::Vec2d>(v0, u)) / (v1 - v0);
          rays.at<cv::Vec2d>(v, u) = centres.at<cv::Vec2d>(v, u) + ox * du + oy * dv;
        }
      }
      out.push_back(rays);
    }
  }
  return out;
}

// The ray tables of the cameras used so far, built once each.
const std::vector<cv::Mat>& RaysOf(const SceneCamera& camera) {
  using Key = std::tuple<int, int, double, double, double, double, std::vector<double>>;
  static std::mutex mutex;
  static std::map<Key, std::vector<cv::Mat>> tables;
  Key key{camera.size.width, camera.size.height, camera.fx,        camera.fy,
          camera.cx,         camera.cy,          camera.distortion};
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tables.find(key);
  if (it == tables.end()) it = tables.emplace(key, BuildRays(camera)).first;
  return it->second;
}

}  // namespace

Card MarkerCard(const cv::Ptr<cv::aruco::Dictionary>& dict, int id, double side, double margin) {
  // Each marker cell is a whole number of texture pixels, so the drawing is exact.
  const int cells = dict->markerSize + 2;
  const int side_px = cells * 60;
  const double ppu = side_px / side;
  const int margin_px = static_cast<int>(std::lround(margin * ppu));
  cv::Mat marker;
  cv::aruco::drawMarker(dict, id, side_px, marker, 1);
  Card card;
  card.texture = cv::Mat(side_px + 2 * margin_px, side_px + 2 * margin_px, CV_8UC1, 255);
  marker.copyTo(card.texture(cv::Rect(margin_px, margin_px, side_px, side_px)));
  card.pixels_per_unit = ppu;
  card.left = -side / 2 - margin_px / ppu;
  card.top = side / 2 + margin_px / ppu;
  return card;
}

Card TwoMarkerCard(const cv::Ptr<cv::aruco::Dictionary>& dict, int left_id, int right_id,
                   double side) {
  Card a = MarkerCard(dict, left_id, side, side / 4);
  Card b = MarkerCard(dict, right_id, side, side / 4);
  Card card;
  cv::hconcat(a.texture, b.texture, card.texture);
  card.pixels_per_unit = a.pixels_per_unit;
  card.left = -card.texture.cols / a.pixels_per_unit / 2;
  card.top = a.top;
  return card;
}

cv::Mat RenderCard(const SceneCamera& camera, const Card& card, const cv::Matx33d& R,
                   const cv::Vec3d& t, int background) {
  // Ideal ray (x, y, 1) meets the card at a r1 + b r2 + t = s (x, y, 1): the inverse of the
  // plane's homography [r1 r2 t] turns rays into card coordinates.
  cv::Matx33d H(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
  cv::Matx33d Hinv = H.inv();
  const cv::Size size = camera.size;
  const std::vector<cv::Mat>& table = RaysOf(camera);
  cv::Mat sum(size, CV_32F, cv::Scalar(0));
  cv::Mat mapx(size, CV_32F), mapy(size, CV_32F), sample;
  for (const cv::Mat& rays : table) {
    for (int v = 0; v < size.height; ++v) {
      const cv::Vec2d* ray = rays.ptr<cv::Vec2d>(v);
      float* mx = mapx.ptr<float>(v);
      float* my = mapy.ptr<float>(v);
      for (int u = 0; u < size.width; ++u) {
        cv::Vec3d ab = Hinv * cv::Vec3d(ray[u][0], ray[u][1], 1.0);
        if (ab[2] <= 0) {  // the card lies behind the camera along this ray
          mx[u] = my[u] = -1e6f;
          continue;
        }
        double a = ab[0] / ab[2], b = ab[1] / ab[2];
        // Texture pixel centres sit at whole coordinates, their edges at halves.
        mx[u] = static_cast<float>((a - card.left) * card.pixels_per_unit - 0.5);
        my[u] = static_cast<float>((card.top - b) * card.pixels_per_unit - 0.5);
      }
    }
    cv::remap(card.texture, sample, mapx, mapy, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(background));
    cv::accumulate(sample, sum);
  }
  cv::Mat grey, bgr;
  sum.convertTo(grey, CV_8U, 1.0 / table.size());
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

TruePose PoseFromAttitude(double roll_deg, double pitch_deg, double yaw_deg, const cv::Vec3d& t) {
  TruePose p;
  p.R = MarkerRotationForAttitude(roll_deg, pitch_deg, yaw_deg);
  p.t = t;
  p.position = CameraPoseFromMarker(p.R, t).position;
  p.roll = roll_deg;
  p.pitch = pitch_deg;
  p.yaw = yaw_deg;
  return p;
}

const SceneCamera& StandardCamera() {
  static const SceneCamera camera{
      1000, 1000, 639.5, 479.5, cv::Size(1280, 960), {-0.12, 0.08, 0.0008, -0.0005, 0.0}};
  return camera;
}

}  // namespace cvpos::testing
