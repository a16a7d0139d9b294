#pragma once
// The outputs besides the telegram (json, osc, mavlink, mqtt), one row each: a lamp (lime
// sending, red at fault, grey starting) and "json 127.0.0.1:6000: 120 sent, 3 dropped", with
// the fault after it. Refreshed from the outputs' status twice a second; hidden when there is
// no such output (the telegram keeps its own UDP lamp).

#include <functional>
#include <vector>

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "output/output_channels.h"
#include "ui/lamp.h"

namespace cvpos {

class OutputsList : public QWidget {
 public:
  static constexpr int kPeriodMs = 500;
  using Source = std::function<std::vector<OutputSet::Entry>()>;

  explicit OutputsList(Source source, QWidget* parent = nullptr);

  // One refresh as the timer does it (tests call it directly).
  void Refresh();

  int rows() const { return static_cast<int>(lamps_.size()); }
  Lamp* lamp(int row) const { return lamps_[row]; }
  QLabel* text(int row) const { return texts_[row]; }

  // "json 127.0.0.1:6000: 120 sent, 3 dropped" and ": <fault>" while at fault.
  static QString RowText(const OutputSet::Entry& e);

 private:
  Source source_;
  QTimer timer_;
  std::vector<Lamp*> lamps_;
  std::vector<QLabel*> texts_;
};

}  // namespace cvpos
