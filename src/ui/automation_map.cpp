/*
 * Writes the state of the visible windows to a file at a fixed interval, so that another program
 * can find and read the widgets. StartAutomationMap starts a timer when the environment variable
 * names a file; at each tick AutomationSnapshot walks the top-level windows and Describe turns
 * each chosen widget into one JSON line.
 */
#include "ui/automation_map.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace cvpos {

namespace {

QJsonObject Describe(QWidget* w, QWidget* top) {
  QJsonObject o;
  o["name"] = w->objectName();
  o["class"] = w->metaObject()->className();
  o["window"] = top->windowTitle();
  // Screen coordinates, so a reader can point at the widget without knowing where its window is.
  QPoint g = w->mapToGlobal(QPoint(0, 0));
  o["x"] = g.x();
  o["y"] = g.y();
  o["w"] = w->width();
  o["h"] = w->height();
  o["visible"] = w->isVisible();
  o["enabled"] = w->isEnabled();
  if (auto* l = qobject_cast<QLabel*>(w)) o["text"] = l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) o["text"] = b->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) o["text"] = c->currentText();
  if (auto* e = qobject_cast<QLineEdit*>(w)) o["text"] = e->text();
  if (auto* c = qobject_cast<QAbstractButton*>(w); c && c->isCheckable()) o["checked"] = c->isChecked();
  // A list's lines, each with its kind when it has one ("fault", "hint", "info").
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    QJsonArray items;
    for (int i = 0; i < l->count(); ++i) {
      QJsonObject item;
      item["text"] = l->item(i)->text();
      QVariant kind = l->item(i)->data(Qt::UserRole);
      if (kind.isValid()) item["kind"] = kind.toString();
      items.append(item);
    }
    o["items"] = items;
  }
  for (const char* p : {"fill", "background"}) {
    QVariant v = w->property(p);
    // A widget without the property gives an invalid value, and the key is then left out rather
    // than written empty.
    if (v.isValid()) o[p] = v.toString();
  }
  return o;
}

}  // namespace

QString AutomationSnapshot() {
  QString out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    QList<QWidget*> all = top->findChildren<QWidget*>();
    // findChildren does not return the window itself, so it is put in front of its children.
    all.prepend(top);
    for (QWidget* w : all) {
      // OpenCV's windows name only their top level; its image view is kept by class.
      bool named = !w->objectName().isEmpty() && !w->objectName().startsWith("qt_");
      bool view = QString(w->metaObject()->className()).contains("ViewPort");
      if (!named && !view) continue;
      // A dialog with a parent is found among that parent's children but is a top-level window
      // itself; without this check its widgets would be listed twice.
      if (w->window() != top) continue;
      out += QString::fromUtf8(QJsonDocument(Describe(w, top)).toJson(QJsonDocument::Compact));
      out += '\n';
    }
  }
  return out;
}

void StartAutomationMap() {
  QString path = qEnvironmentVariable("CVPOS_AUTOMATION_MAP");
  if (path.isEmpty()) return;
  // Owned by the application object, which therefore has to exist before this is called.
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [path] {
    // QSaveFile writes to a temporary file and replaces the target at commit, so a reader does not
    // meet a half-written snapshot. If it cannot be opened, the next tick tries again.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(AutomationSnapshot().toUtf8());
    f.commit();
  });
  timer->start(150);
}

}  // namespace cvpos
