/*
 * Maps the widget names used by the program's logic to the Qt widgets of the attached window. The
 * named calls go through Find, which throws a logic_error for an unknown name, and then pick the
 * Qt class by cast, so a misspelt name or a wrong kind of widget shows at once. Attach must come
 * before any of them.
 */
#include "ui/qt_view.h"

#include "ui/widget_table.h"

#include <stdexcept>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace cvpos {

// The property remembers the last colour name, so setting the same colour again costs no palette
// change or repaint.
void SetEntryBackground(QWidget* entry, const QString& colour) {
  if (entry->property("background").toString() == colour) return;
  QPalette pal = entry->palette();
  pal.setColor(QPalette::Base, QColor(colour));
  entry->setPalette(pal);
  entry->setProperty("background", colour);
}

QWidget* QtView::Find(const std::string& name) const {
  // The logic addresses only the widgets of the shared table, here as in the text panel.
  if (!FindWidget(name)) throw std::logic_error("no widget named " + name);
  // Before Attach there is no window, and a name that is in the table throws as well.
  QWidget* w = window_ ? window_->Widget(name) : nullptr;
  if (!w) throw std::logic_error("no widget named " + name);
  return w;
}

std::string QtView::Text(const std::string& widget) const {
  QWidget* w = Find(widget);
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  throw std::logic_error("widget " + widget + " has no text");
}

void QtView::SetText(const std::string& widget, const std::string& text) {
  QWidget* w = Find(widget);
  const QString t = QString::fromStdString(text);
  // Lists and entries take the operator's choices restored from the settings file.
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    // The match is exact. A text not in the list goes into the edit field of an editable list; a
    // fixed list keeps its current choice.
    const int i = c->findText(t);
    if (i >= 0) {
      c->setCurrentIndex(i);
    } else if (c->isEditable()) {
      c->setEditText(t);
    }
    return;
  }
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // Setting the same text again would move the cursor to the end and drop the selection while
    // the operator is typing.
    if (e->text() != t) e->setText(t);
    return;
  }
  auto* l = qobject_cast<QLabel*>(w);
  if (!l) throw std::logic_error("widget " + widget + " has no text to set");
  if (l->text() != t) l->setText(t);
}

void QtView::SetFill(const std::string& lamp, const std::string& colour) {
  auto* l = dynamic_cast<Lamp*>(Find(lamp));
  if (!l) throw std::logic_error("widget " + lamp + " is not a lamp");
  l->SetFill(QString::fromStdString(colour));
}

void QtView::SetBackground(const std::string& entry, const std::string& colour) {
  SetEntryBackground(Find(entry), QString::fromStdString(colour));
}

void QtView::SetEnabled(const std::string& button, bool enabled) {
  Find(button)->setEnabled(enabled);
}

void QtView::SetPicture(const cv::Mat& rgb) {
  // Pictures that come before the window is attached are dropped without an error, unlike calls by
  // name.
  if (window_) window_->video()->SetPicture(rgb);
}

}  // namespace cvpos
