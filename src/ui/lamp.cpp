#include "ui/lamp.h"

#include <QPainter>
#include <QVariant>

namespace cvpos {

Lamp::Lamp(const QString& name, const QString& ovalName, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setAccessibleName(name);
  setAccessibleDescription(name);
  setProperty("oval", ovalName);
  setProperty("fill", QString());
  setFixedSize(20, 20);
}

void Lamp::SetFill(const QString& colour) {
  if (colour == fill_) return;
  fill_ = colour;
  setProperty("fill", colour);
  setToolTip(colour);
  update();
}

void Lamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(fill_.isEmpty() ? QBrush(Qt::NoBrush) : QBrush(QColor(fill_)));
  p.drawEllipse(QRectF(4, 4, 14, 14));
}

}  // namespace cvpos
