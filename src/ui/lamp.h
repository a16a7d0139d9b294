#pragma once
// An indicator lamp: a 20x20 canvas holding one oval from (4,4) to (18,18), unfilled until a
// colour is set. The colour name is also its tool tip and its "fill" property.

#include <QString>
#include <QWidget>

namespace cvpos {

class Lamp : public QWidget {
 public:
  Lamp(const QString& name, const QString& ovalName, QWidget* parent = nullptr);
  void SetFill(const QString& colour);
  QString fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString fill_;
};

}  // namespace cvpos
