#pragma once
// The monitor's window: one table row per camera publishing to the broker (name, state,
// mode, values, rate, latency, age), refreshed twice a second.

#include <functional>
#include <vector>

#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include "monitor/monitor.h"

namespace cvpos {

class MonitorWindow : public QWidget {
 public:
  static constexpr int kPeriodMs = 500;
  using Source = std::function<std::vector<CameraRow>()>;

  MonitorWindow(const QString& title, Source rows, std::function<bool()> connected,
                QWidget* parent = nullptr);
  void Refresh();
  QTableWidget* table() const { return table_; }

 private:
  Source rows_;
  std::function<bool()> connected_;
  QLabel* state_ = nullptr;
  QTableWidget* table_ = nullptr;
  QTimer timer_;
};

}  // namespace cvpos
