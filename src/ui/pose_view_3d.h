#pragma once
// The 3-D view of marker mode: the target (its markers' outlines and its axes) and the camera
// as axes, with the camera's track over the last 30 s, for those who would rather look than
// read. A window of its own, hidden by default; while hidden nothing is made, fed or drawn.

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>
#include <QWidget>
#include <opencv2/core.hpp>

#include "measurement/measurement.h"

namespace QtDataVisualization {
class Q3DScatter;
class QScatter3DSeries;
}  // namespace QtDataVisualization

namespace cvpos {

// What the view shows, apart from drawing it: the track and the camera's axes.
class PoseTrack {
 public:
  // The track reaches back this far.
  static constexpr double kSpanSeconds = 30.0;

  // Adds the camera's position when the measurement has a pose; drops what is older than the
  // span. A new target or origin (values in another frame) starts the track afresh.
  void Append(const Measurement& m, std::chrono::steady_clock::time_point now);
  void Clear();

  // The camera's positions, oldest first.
  std::vector<cv::Vec3d> track() const;
  // The camera's centre and its x, y, z axes (unit vectors, z along the line of sight) in the
  // target's frame, from the latest pose; unset before one.
  struct Axes {
    cv::Vec3d centre;
    std::array<cv::Vec3d, 3> axes;
  };
  const std::optional<Axes>& camera() const { return camera_; }

 private:
  std::deque<std::pair<std::chrono::steady_clock::time_point, cv::Vec3d>> points_;
  std::optional<Axes> camera_;
  std::string frame_;  // target and origin the points are in
};

class PoseView3D : public QWidget {
 public:
  using Source = std::function<Measurement()>;
  // Fed this often while shown.
  static constexpr int kPeriodMs = 100;

  explicit PoseView3D(Source source, QWidget* parent = nullptr);
  ~PoseView3D() override;

  // The target's markers, each as its four corners in the target's frame.
  void SetTarget(std::vector<std::array<cv::Point3f, 4>> markers);
  const PoseTrack& track() const { return track_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void Tick();
  void Draw();

  Source source_;
  QTimer timer_;
  PoseTrack track_;
  std::vector<std::array<cv::Point3f, 4>> markers_;
  // Made at the first show.
  QtDataVisualization::Q3DScatter* graph_ = nullptr;
  QtDataVisualization::QScatter3DSeries* targetSeries_ = nullptr;
  QtDataVisualization::QScatter3DSeries* trackSeries_ = nullptr;
  std::array<QtDataVisualization::QScatter3DSeries*, 3> axisSeries_{};
};

}  // namespace cvpos
