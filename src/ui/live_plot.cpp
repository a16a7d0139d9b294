#include "ui/live_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QGraphicsLayout>
#include <QtCharts/QChart>
#include <QtCharts/QLegendMarker>

namespace cvpos {

using QtCharts::QChart;
using QtCharts::QLineSeries;
using QtCharts::QValueAxis;

namespace {

struct TraceStyle {
  const char* name;
  QColor colour;
  Qt::PenStyle line;
};

const TraceStyle kTrackingTraces[] = {{"dx", QColor(200, 30, 30), Qt::SolidLine},
                                      {"dy", QColor(20, 140, 20), Qt::SolidLine},
                                      {"dz", QColor(30, 60, 200), Qt::SolidLine}};
const TraceStyle kMarkerTraces[] = {
    {"x", QColor(200, 30, 30), Qt::SolidLine},     {"y", QColor(20, 140, 20), Qt::SolidLine},
    {"z", QColor(30, 60, 200), Qt::SolidLine},     {"roll", QColor(230, 130, 0), Qt::DashLine},
    {"pitch", QColor(140, 40, 170), Qt::DashLine}, {"yaw", QColor(0, 150, 150), Qt::DashLine}};

// Fits an axis to the values from lo to hi with some room, and changes it only when the values
// leave it or fill less than a third of it, so most updates redraw no axis.
void FitAxis(QValueAxis* axis, double lo, double hi) {
  if (!(lo <= hi)) return;  // nothing to fit
  const double span = std::max(hi - lo, 1.0);
  const bool inside = lo >= axis->min() && hi <= axis->max();
  if (inside && axis->max() - axis->min() <= 3 * span + 2) return;
  const double pad = span * 0.25;
  axis->setRange(std::floor(lo - pad), std::ceil(hi + pad));
}

}  // namespace

LivePlot::LivePlot(QWidget* parent) : QChartView(parent) {
  chart_ = new QChart();
  chart_->legend()->setAlignment(Qt::AlignTop);
  chart_->setMargins(QMargins(2, 2, 2, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  chart_->setBackgroundRoundness(0);
  chart_->setDropShadowEnabled(false);
  time_ = new QValueAxis();
  time_->setTitleText("time [s]");
  time_->setLabelFormat("%.0f");
  // A line every 5 s of the run, wherever the window of 30 s stands.
  time_->setTickType(QValueAxis::TicksDynamic);
  time_->setTickAnchor(0);
  time_->setTickInterval(5);
  time_->setRange(0, kSpanSeconds);
  left_ = new QValueAxis();
  left_->setLabelFormat("%.1f");
  right_ = new QValueAxis();
  right_->setLabelFormat("%.0f");
  chart_->addAxis(time_, Qt::AlignBottom);
  chart_->addAxis(left_, Qt::AlignLeft);
  chart_->addAxis(right_, Qt::AlignRight);
  setChart(chart_);
  setRenderHint(QPainter::Antialiasing, false);
  setMinimumHeight(140);
  SetMode(Mode::Tracking);
}

int LivePlot::seriesCount() const {
  return chart_->series().size();
}

void LivePlot::DropTraces() {
  for (Trace& tr : traces_) {
    for (QLineSeries* s : tr.stretches) {
      chart_->removeSeries(s);
      delete s;
    }
    tr.stretches.clear();
    if (tr.legend) {
      chart_->removeSeries(tr.legend);
      delete tr.legend;
    }
    tr = Trace();
  }
  traceCount_ = 0;
}

void LivePlot::SetMode(Mode mode) {
  DropTraces();
  ResetExtremes();
  mode_ = mode;
  const bool marker = mode == Mode::Marker;
  const TraceStyle* styles = marker ? kMarkerTraces : kTrackingTraces;
  traceCount_ = marker ? 6 : 3;
  left_->setTitleText(marker ? "x, y, z [cm]" : "dx, dy, dz [px]");
  right_->setTitleText(marker ? QString("angles [") + QChar(0x00B0) + "]" : QString());
  right_->setVisible(marker);
  left_->setRange(-10, 10);
  right_->setRange(-10, 10);
  for (int i = 0; i < traceCount_; ++i) {
    Trace& tr = traces_[i];
    tr.axis = i < 3 ? left_ : right_;
    tr.legend = new QLineSeries();
    tr.legend->setName(styles[i].name);
    QPen pen(styles[i].colour);
    pen.setWidthF(1.5);
    pen.setStyle(styles[i].line);
    tr.legend->setPen(pen);
    chart_->addSeries(tr.legend);
    tr.legend->attachAxis(time_);
    tr.legend->attachAxis(tr.axis);
  }
}

void LivePlot::Clear() {
  SetMode(mode_);
  haveStart_ = false;
  drawnAt_.reset();
  waiting_.clear();
  ResetExtremes();
  time_->setRange(0, kSpanSeconds);
}

void LivePlot::Append(const PlotSample& sample, std::chrono::steady_clock::time_point now) {
  if (!haveStart_) {
    haveStart_ = true;
    start_ = now;
  }
  const double t = std::chrono::duration<double>(now - start_).count();
  for (const auto& v : sample.values) appended_ += v && std::isfinite(*v) ? 1 : 0;
  waiting_.push_back({t, sample});
  // Drawing is most of the cost: samples are drawn together, a few times a second.
  if (drawnAt_ && t - *drawnAt_ < kRedrawSeconds - 1e-6) return;
  drawnAt_ = t;
  for (const auto& [when, s] : waiting_) Add(when, s);
  waiting_.clear();
  const bool trimmed = Trim(t);
  Rescale(t, trimmed);
}

void LivePlot::Add(double t, const PlotSample& sample) {
  if (sample.mode != Mode::Idle && sample.mode != mode_) SetMode(sample.mode);
  for (int i = 0; i < traceCount_; ++i) {
    Trace& tr = traces_[i];
    const std::optional<double>& v = sample.values[i];
    if (!v || !std::isfinite(*v)) {
      tr.open = false;  // the next value starts a new stretch: a gap in the line
      continue;
    }
    if (!tr.open) {
      auto* s = new QLineSeries();
      s->setPen(tr.legend->pen());
      chart_->addSeries(s);
      s->attachAxis(time_);
      s->attachAxis(tr.axis);
      for (QtCharts::QLegendMarker* m : chart_->legend()->markers(s)) m->setVisible(false);
      tr.stretches.push_back(s);
      tr.open = true;
      if (static_cast<int>(tr.stretches.size()) > kMaxStretches) {
        chart_->removeSeries(tr.stretches.front());
        delete tr.stretches.front();
        tr.stretches.pop_front();
      }
    }
    tr.stretches.back()->append(t, *v);
    const int side = i < 3 ? 0 : 1;
    lo_[side] = std::min(lo_[side], *v);
    hi_[side] = std::max(hi_[side], *v);
  }
}

bool LivePlot::Trim(double t) {
  // Points older than the span leave, a few seconds' worth at a time (each removal redraws the
  // series); a stretch left empty goes with them.
  const double from = t - kSpanSeconds;
  bool trimmed = false;
  for (int i = 0; i < traceCount_; ++i) {
    Trace& tr = traces_[i];
    while (!tr.stretches.empty()) {
      QLineSeries* s = tr.stretches.front();
      if (s->count() > 0 && s->at(0).x() >= from - kTrimSeconds) break;
      const QVector<QPointF> points = s->pointsVector();
      int old = 0;
      while (old < points.size() && points[old].x() < from) ++old;
      trimmed = true;
      if (old < points.size()) {
        s->removePoints(0, old);
        break;
      }
      chart_->removeSeries(s);
      delete s;
      tr.stretches.pop_front();
      if (tr.stretches.empty()) tr.open = false;
    }
  }
  return trimmed;
}

void LivePlot::Rescale(double t, bool trimmed) {
  // The time axis moves in whole seconds: laying out the axes again is much of a redraw.
  // The first 30 s fill the plot from the left.
  const double right = std::max(kSpanSeconds, std::ceil(t));
  if (time_->max() != right) time_->setRange(right - kSpanSeconds, right);
  if (trimmed) {
    // What left may have held the extremes: look at everything again.
    ResetExtremes();
    for (int i = 0; i < traceCount_; ++i) {
      const int side = i < 3 ? 0 : 1;
      for (QLineSeries* s : traces_[i].stretches) {
        for (const QPointF& p : s->pointsVector()) {
          lo_[side] = std::min(lo_[side], p.y());
          hi_[side] = std::max(hi_[side], p.y());
        }
      }
    }
  }
  FitAxis(left_, lo_[0], hi_[0]);
  FitAxis(right_, lo_[1], hi_[1]);
}

void LivePlot::ResetExtremes() {
  for (int side = 0; side < 2; ++side) {
    lo_[side] = std::numeric_limits<double>::infinity();
    hi_[side] = -std::numeric_limits<double>::infinity();
  }
}

}  // namespace cvpos
