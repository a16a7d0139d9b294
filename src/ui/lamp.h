#pragma once
// An indicator lamp: a 20x20 canvas holding one oval from (4,4) to (18,18), unfilled until a
// colour is set. The colour name is its "fill" property; the tool tip names the colour and says
// what it means, above the meaning of every colour the lamp shows.

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

namespace cvpos {

class Lamp : public QWidget {
 public:
  Lamp(const QString& name, const QString& ovalName, QWidget* parent = nullptr);
  void SetFill(const QString& colour);
  // What the lamp is about ("Tracker 1") and what each colour means, for the tool tip.
  void SetMeanings(const QString& what, const QList<QPair<QString, QString>>& meanings);
  QString fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void UpdateToolTip();

  QString fill_;
  QString what_;
  QList<QPair<QString, QString>> meanings_;
};

}  // namespace cvpos
