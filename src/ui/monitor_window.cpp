/*
 * Shows one table row per camera, polled from two callbacks handed to the constructor: one
 * delivers the rows, the other tells whether the link is up. The constructor fills the table once
 * and then lets a timer repeat Refresh(). Either callback may be empty, which gives no rows or
 * "Waiting for the broker".
 */
#include "ui/monitor_window.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "util/numbers.h"

namespace cvpos {

MonitorWindow::MonitorWindow(const QString& title, Source rows, std::function<bool()> connected,
                             QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), connected_(std::move(connected)) {
  setWindowTitle(title);
  setObjectName("monitor_window");
  auto* box = new QVBoxLayout(this);
  state_ = new QLabel(this);
  state_->setObjectName("monitor_state");
  table_ = new QTableWidget(0, 7, this);
  table_->setObjectName("monitor_table");
  table_->setHorizontalHeaderLabels(
      {"Camera", "State", "Mode", "Values", "Rate /s", "Latency ms", "Age s"});
  table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  box->addWidget(state_);
  box->addWidget(table_);
  resize(1000, 300);
  // Filled before the timer starts, so the window does not stay blank for the first period.
  Refresh();
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_.start(kPeriodMs);
}

void MonitorWindow::Refresh() {
  const std::vector<CameraRow> rows = rows_ ? rows_() : std::vector<CameraRow>{};
  state_->setText(QString(connected_ && connected_() ? "Connected" : "Waiting for the broker") +
                  QString(", %1 camera(s)").arg(rows.size()));
  // Shrinking deletes the surplus rows with their items; added rows start without items, which is
  // why item() can be null below.
  table_->setRowCount(static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const CameraRow& r = rows[i];
    const QStringList cells = {
        QString::fromStdString(r.name),
        r.online ? "online" : "offline",
        QString::fromStdString(r.mode),
        QString::fromStdString(r.values),
        QString::fromStdString(FormatFixed(r.rateHz, 1)),
        r.latencyMs ? QString::fromStdString(FormatFixed(*r.latencyMs, 1)) : "-",
        r.ageSeconds ? QString::fromStdString(FormatFixed(*r.ageSeconds, 1)) : "-"};
    for (int c = 0; c < cells.size(); ++c) {
      auto* item = table_->item(static_cast<int>(i), c);
      if (!item) {
        item = new QTableWidgetItem;
        // The table takes ownership of the new item. Later rounds find it again and only change
        // its text.
        table_->setItem(static_cast<int>(i), c, item);
      }
      item->setText(cells[c]);
    }
  }
}

}  // namespace cvpos
