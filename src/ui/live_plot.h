#pragma once
// The live plot `plot`: the readout's values over the last 30 s. Tracking: the combined dx, dy,
// dz in pixels; marker: x, y, z in the marker-size unit and, on a second axis, roll, pitch and
// yaw in degrees. Where there was no measurement the lines break: a line series cannot leave
// a gap, so each unbroken stretch is a series of its own, and old stretches are dropped.
//
// The plot is fed by its owner only while it is shown; hidden, it costs nothing.

#include <array>
#include <chrono>
#include <deque>

#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "ui/readout.h"

namespace cvpos {

class LivePlot : public QtCharts::QChartView {
 public:
  static constexpr double kSpanSeconds = 30.0;
  // Unbroken stretches kept per value; older ones go first.
  static constexpr int kMaxStretches = 12;

  explicit LivePlot(QWidget* parent = nullptr);

  // Adds one sample taken at `now`.
  void Append(const PlotSample& sample, std::chrono::steady_clock::time_point now);
  // Forgets everything drawn (the plot starts afresh when it is shown again).
  void Clear();

  // Points appended since construction, and series in the chart now (tests, benchmarks).
  long appended() const { return appended_; }
  int seriesCount() const;
  // The mode whose values are drawn.
  Mode mode() const { return mode_; }

 private:
  struct Trace {
    QtCharts::QLineSeries* legend = nullptr;  // empty, carries the legend entry
    std::deque<QtCharts::QLineSeries*> stretches;
    bool open = false;
    QtCharts::QValueAxis* axis = nullptr;
  };
  void SetMode(Mode mode);
  void DropTraces();
  void Rescale(double t);

  QtCharts::QChart* chart_ = nullptr;
  QtCharts::QValueAxis* time_ = nullptr;
  QtCharts::QValueAxis* left_ = nullptr;
  QtCharts::QValueAxis* right_ = nullptr;
  std::array<Trace, 6> traces_;
  int traceCount_ = 0;
  Mode mode_ = Mode::Idle;
  bool haveStart_ = false;
  std::chrono::steady_clock::time_point start_{};
  long appended_ = 0;
};

}  // namespace cvpos
