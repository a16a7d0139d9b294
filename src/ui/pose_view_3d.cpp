/*
 * Turns a stream of measurements into point clouds for a 3-D scatter graph. While the window is
 * shown a timer calls Tick, which feeds the newest measurement to PoseTrack and then redraws
 * everything from the track, the latest camera pose and the target's markers. The graph has no
 * lines here, so outlines and axes are rows of closely spaced points. The graph and its series are
 * made in the first showEvent, and Draw does nothing before that.
 */
#include "ui/pose_view_3d.h"

#include <cmath>

#include <QVBoxLayout>
#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScatter>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>

#include "pose/pose.h"

namespace cvpos {

namespace {

using namespace QtDataVisualization;

// Points drawn along each outline edge and each axis.
constexpr int kPointsPerEdge = 8;
constexpr int kPointsPerAxis = 10;
// The camera's axes are drawn this long, a share of the camera's distance to the origin.
constexpr double kAxisShare = 0.15;

// The graph's y axis is the vertical one: the target's y (up on a board or wall).
QVector3D ToGraph(const cv::Vec3d& p) {
  return QVector3D(float(p[0]), float(p[1]), float(p[2]));
}

// The graph takes ownership of the series, so the returned pointer is only for refilling it and
// lives as long as the graph.
QScatter3DSeries* MakeSeries(Q3DScatter* graph, const QColor& colour, float size) {
  auto* s = new QScatter3DSeries;
  s->setBaseColor(colour);
  s->setItemSize(size);
  s->setMesh(QAbstract3DSeries::MeshPoint);
  graph->addSeries(s);
  return s;
}

// Replaces all points of the series; the proxy takes ownership of the new array and frees the old
// one.
void Fill(QScatter3DSeries* s, const std::vector<cv::Vec3d>& points) {
  auto* array = new QScatterDataArray;
  array->reserve(int(points.size()));
  for (const cv::Vec3d& p : points) array->append(QScatterDataItem(ToGraph(p)));
  s->dataProxy()->resetArray(array);
}

}  // namespace

// Old points are dropped before the pose is checked, so the track also runs out while no marker is
// seen: at 100 s, points from before 70 s go. The camera's axes are not aged and stay at the last
// pose.
void PoseTrack::Append(const Measurement& m, std::chrono::steady_clock::time_point now) {
  const std::chrono::duration<double> span(kSpanSeconds);
  while (!points_.empty() && now - points_.front().first > span) points_.pop_front();
  if (m.mode != Mode::Marker || !m.marker || !m.marker->seen || m.noPicture) return;
  const MarkerReading& r = *m.marker;
  // Positions from different targets or origins cannot be joined in one track, so both make up the
  // key. Target "marker" without an origin gives "marker|"; setting an origin changes the key and
  // empties the track.
  const std::string frame = r.target + "|" + r.originSetAt.value_or("");
  if (frame != frame_) {
    points_.clear();
    frame_ = frame;
  }
  const cv::Vec3d position(r.x, r.y, r.z);
  points_.emplace_back(now, position);
  // The camera's axes in the target's frame: the columns of R^T = R_flip A.
  const cv::Matx33d axes =
      kMarkerFlip * RotationFromEulerAngles(r.roll / kDegreesPerRadian, r.pitch / kDegreesPerRadian,
                                            r.yaw / kDegreesPerRadian);
  Axes a;
  a.centre = position;
  // Axis i is column i of the matrix, not row i.
  for (int i = 0; i < 3; ++i) a.axes[i] = cv::Vec3d(axes(0, i), axes(1, i), axes(2, i));
  camera_ = a;
}

void PoseTrack::Clear() {
  points_.clear();
  camera_.reset();
  frame_.clear();
}

std::vector<cv::Vec3d> PoseTrack::track() const {
  std::vector<cv::Vec3d> out;
  out.reserve(points_.size());
  for (const auto& p : points_) out.push_back(p.second);
  return out;
}

// The timer gets its period here but is not started; showEvent starts it and hideEvent stops it.
PoseView3D::PoseView3D(Source source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)) {
  setWindowTitle("cvpos 3-D view");
  setObjectName("pose_view_3d");
  resize(640, 480);
  new QVBoxLayout(this);
  timer_.setInterval(kPeriodMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

PoseView3D::~PoseView3D() = default;

// The old track belongs to the old target, so it goes too. Before the first show the markers are
// just kept, and the first Draw picks them up.
void PoseView3D::SetTarget(std::vector<std::array<cv::Point3f, 4>> markers) {
  markers_ = std::move(markers);
  track_.Clear();
  if (graph_) Draw();
}

void PoseView3D::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!graph_) {
    graph_ = new Q3DScatter;
    graph_->setShadowQuality(QAbstract3DGraph::ShadowQualityNone);
    graph_->scene()->activeCamera()->setCameraPreset(Q3DCamera::CameraPresetIsometricRight);
    graph_->axisX()->setTitle("x");
    graph_->axisY()->setTitle("y");
    graph_->axisZ()->setTitle("z");
    targetSeries_ = MakeSeries(graph_, QColor(60, 60, 60), 0.04f);
    trackSeries_ = MakeSeries(graph_, QColor(40, 120, 255), 0.05f);
    const QColor colours[3] = {QColor(230, 40, 40), QColor(40, 200, 40), QColor(40, 40, 230)};
    for (int i = 0; i < 3; ++i) axisSeries_[i] = MakeSeries(graph_, colours[i], 0.06f);
    // The container takes ownership of the graph, and this widget owns the container, so the
    // destructor has nothing to delete.
    QWidget* container = QWidget::createWindowContainer(graph_, this);
    container->setMinimumSize(320, 240);
    layout()->addWidget(container);
  }
  // Shown again, the track starts afresh.
  track_.Clear();
  timer_.start();
  // Draws at once instead of leaving the old picture up for the first timer period.
  Tick();
}

void PoseView3D::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  timer_.stop();
}

void PoseView3D::Tick() {
  if (!isVisible() || !source_) return;
  track_.Append(source_(), std::chrono::steady_clock::now());
  Draw();
}

void PoseView3D::Draw() {
  if (!graph_) return;
  std::vector<cv::Vec3d> target;
  for (const auto& m : markers_) {
    for (int k = 0; k < 4; ++k) {
      const cv::Point3f& a = m[k];
      const cv::Point3f& b = m[(k + 1) % 4];
      for (int i = 0; i < kPointsPerEdge; ++i) {
        // t runs from 0 to 7/8 and leaves out the end corner, which is the first point of the next
        // edge. An edge of length 10 gets points at 0, 1.25 and so on up to 8.75.
        const float t = float(i) / kPointsPerEdge;
        target.emplace_back(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z));
      }
    }
  }
  Fill(targetSeries_, target);
  Fill(trackSeries_, track_.track());
  std::array<std::vector<cv::Vec3d>, 3> axes;
  // The target's own axes at its origin and the camera's at its centre, in the same colours.
  double length = 10.0;
  // Scaling with the distance keeps the axes readable from near and far: a camera 100 away gets
  // axes of 15, one 4 away gets 1 instead of 0.6. The target's axes take the same length; it is 10
  // while there is no pose.
  if (track_.camera()) length = std::max(1.0, kAxisShare * cv::norm(track_.camera()->centre));
  for (int i = 0; i < 3; ++i) {
    cv::Vec3d unit(0, 0, 0);
    unit[i] = 1.0;
    // Starts at 1, so the shared centre is not drawn in three colours; a length of 15 puts points
    // at 1.5, 3 and on to 15.
    for (int k = 1; k <= kPointsPerAxis; ++k)
      axes[i].push_back(unit * (length * k / kPointsPerAxis));
    if (track_.camera()) {
      for (int k = 1; k <= kPointsPerAxis; ++k) {
        axes[i].push_back(track_.camera()->centre +
                          track_.camera()->axes[i] * (length * k / kPointsPerAxis));
      }
    }
  }
  for (int i = 0; i < 3; ++i) Fill(axisSeries_[i], axes[i]);
}

}  // namespace cvpos
