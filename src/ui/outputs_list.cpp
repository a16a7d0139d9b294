/*
 * Builds a lamp and a label for each entry the source returns at construction, then polls the same
 * source on a timer and writes state and counts into the row of the same index. Rows are made
 * once, so lamps_ and texts_ stay parallel and keep the length and order of that first answer.
 */
#include "ui/outputs_list.h"

#include <QGridLayout>

namespace cvpos {

OutputsList::OutputsList(Source source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
  setObjectName("outputs_list");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  // Without a source the list is empty: the widget hides itself and Refresh returns at once.
  const std::vector<OutputSet::Entry> entries =
      source_ ? source_() : std::vector<OutputSet::Entry>{};
  for (size_t i = 0; i < entries.size(); ++i) {
    const QString n = QString::number(i + 1);
    auto* lamp = new Lamp("output_lamp_" + n, "output_oval_" + n, this);
    lamp->SetMeanings(
        QString::fromStdString(entries[i].label),
        {{"lime", "sending"}, {"red", "at fault; it tries again by itself"}, {"grey", "starting"}});
    auto* text = new QLabel(this);
    text->setObjectName("output_text_" + n);
    text->setAccessibleName("output_text_" + n);
    // With its width ignored, a long fault text cannot widen the window; the tooltip carries the
    // whole line.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(lamp, static_cast<int>(i), 0);
    grid->addWidget(text, static_cast<int>(i), 1);
    lamps_.push_back(lamp);
    texts_.push_back(text);
  }
  grid->setColumnStretch(1, 1);
  setVisible(!entries.empty());
  Refresh();
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_.start(kPeriodMs);
}

QString OutputsList::RowText(const OutputSet::Entry& e) {
  QString s = QString::fromStdString(e.label) + ": " + QString::number(e.status.sent) + " sent, " +
              QString::number(e.status.dropped) + " dropped";
  if (e.status.state == OutputState::Fault) s += ": " + QString::fromStdString(e.status.fault);
  return s;
}

void OutputsList::Refresh() {
  if (!source_) return;
  const std::vector<OutputSet::Entry> entries = source_();
  // Bounded by both lengths: entries beyond the first answer get no row, and rows without an entry
  // keep their last text.
  for (size_t i = 0; i < entries.size() && i < lamps_.size(); ++i) {
    const OutputState st = entries[i].status.state;
    lamps_[i]->SetFill(st == OutputState::Ok ? "lime" : st == OutputState::Fault ? "red" : "grey");
    const QString t = RowText(entries[i]);
    texts_[i]->setText(t);
    texts_[i]->setToolTip(t);
  }
}

}  // namespace cvpos
