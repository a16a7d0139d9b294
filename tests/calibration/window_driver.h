#pragma once
// Driving a calibration window in a test: its services on a rig's fakes, a widget's text, a
// button press, and the event loop until a worker's result has arrived.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <gtest/gtest.h>

#include "fakes.h"
#include "ui/calibration_window.h"
#include "util/busy.h"

namespace cvpos::testing {

// The calibration window's services on a rig's fakes and its frame loop.
inline CalibrationServices ServicesOf(TestRig& t) {
  static BusyFlag busy;
  return CalibrationServices{t.printer, t.sched, busy, t.frames, {}};
}

// A label's or button's text, a group's title; empty for anything else.
inline std::string TextOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
  return "";
}

inline void Click(CalibrationWindow* w, const char* button) {
  auto* b = qobject_cast<QAbstractButton*>(w->Widget(button));
  ASSERT_NE(b, nullptr) << button;
  b->click();
}

// Lets the event loop deliver what the workers posted until `done` holds; false after a minute
// (a bound against a hang, not a time limit of the behaviour).
inline bool PumpUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace cvpos::testing
