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
#include <optional>
#include <utility>
#include <vector>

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
  // Samples are drawn together this often.
  static constexpr double kRedrawSeconds = 0.4;
  // Old points are dropped once this much older than the span, together.
  static constexpr double kTrimSeconds = 3.0;

  explicit LivePlot(QWidget* parent = nullptr);

  // Adds one sample taken at `now`.
  void Append(const PlotSample& sample, std::chrono::steady_clock::time_point now);
  // Forgets everything drawn (the plot starts afresh when it is shown again).
  void Clear();

  // Values appended since construction (drawn or waiting to be), and series in the chart now
  // (tests, benchmarks).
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
  void Add(double t, const PlotSample& sample);
  bool Trim(double t);
  void Rescale(double t, bool trimmed);
  void ResetExtremes();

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
  // Scene time of the last drawing, and the samples since.
  std::optional<double> drawnAt_;
  std::vector<std::pair<double, PlotSample>> waiting_;
  // Extremes of the values drawn on the left and the right axis.
  double lo_[2] = {0, 0}, hi_[2] = {0, 0};
};

}  // namespace cvpos
