/*
 * Draws the lamp from one stored colour name and keeps its texts in step with it. SetFill and
 * SetMeanings store what they are given and call UpdateToolTip, which rebuilds the tool tip and
 * accessible name from scratch, so they may come in either order. paintEvent reads the same colour
 * at the next repaint.
 */
#include "ui/lamp.h"

#include <QPainter>
#include <QVariant>

namespace cvpos {

Lamp::Lamp(const QString& name, const QString& ovalName, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setAccessibleDescription(name);
  UpdateToolTip();
  setProperty("oval", ovalName);
  setProperty("fill", QString());
  setFixedSize(20, 20);
}

void Lamp::SetFill(const QString& colour) {
  if (colour == fill_) return;
  fill_ = colour;
  setProperty("fill", colour);
  UpdateToolTip();
  update();
}

void Lamp::SetMeanings(const QString& what, const QList<QPair<QString, QString>>& meanings) {
  what_ = what;
  meanings_ = meanings;
  UpdateToolTip();
}

void Lamp::UpdateToolTip() {
  QString tip = what_.isEmpty() ? fill_ : what_ + ": " + (fill_.isEmpty() ? "no colour yet" : fill_);
  // With "Tracker 1", "green" and the meaning "running", the first line becomes "Tracker 1:
  // green", a dash and "running"; a colour without a meaning stands alone.
  for (const auto& m : meanings_) {
    if (m.first == fill_) tip += QString(" ") + QChar(0x2014) + " " + m.second;
  }
  // A screen reader says what the eye sees: the lamp, its colour and what that means.
  QString spoken = tip;
  if (what_.isEmpty()) spoken = "Lamp: " + (fill_.isEmpty() ? QString("no colour yet") : fill_);
  setAccessibleName(spoken);
  if (!meanings_.isEmpty()) {
    tip += "\n";
    for (const auto& m : meanings_) tip += "\n" + m.first + ": " + m.second;
  }
  setToolTip(tip);
}

void Lamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(fill_.isEmpty() ? QBrush(Qt::NoBrush) : QBrush(QColor(fill_)));
  p.drawEllipse(QRectF(4, 4, 14, 14));
}

}  // namespace cvpos
