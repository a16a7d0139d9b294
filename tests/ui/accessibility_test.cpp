// What a screen reader gets from the main window: values rather than widget names, entries and
// lists named by their labels, lamps by colour and meaning, and Tab following the layout. The
// widget names stay in the accessible descriptions, where automation looks for them.

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/main_window.h"

namespace cvpos {
namespace {

QString Name(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

class AccessibilityTest : public ::testing::Test {
 protected:
  MainWindow w{"/nonexistent/favicon.ico"};
};

TEST_F(AccessibilityTest, EntriesAndListsAreNamedByTheirLabels) {
  const struct {
    const char* widget;
    const char* name;
  } cases[] = {{"entry_aruco_size", "Aruco size [cm]"}, {"entry_aruco_id", "Aruco id"},
               {"aruco_lib_drop", "Dictionary"},        {"entry_port", "Port [xxxx]"},
               {"entry_ip", "Host IP [0.0.0.0]"},       {"tracker_drop_2", "Tracker 2"},
               {"delta_drop", "Delta method"},          {"camera_drop_1", "Camera Source"}};
  for (const auto& c : cases) {
    QWidget* x = w.Widget(c.widget);
    ASSERT_NE(x, nullptr) << c.widget;
    EXPECT_EQ(x->accessibleName(), c.name) << c.widget;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(x);
    // An entry says its label as its name; a list on Linux says its value and points to its
    // label, which a screen reader reads before it.
    if (qobject_cast<QComboBox*>(x) == nullptr) EXPECT_EQ(Name(x), c.name) << c.widget;
    bool labelled = false;
    for (const auto& r : a->relations(QAccessible::Label)) {
      labelled = labelled || r.first->text(QAccessible::Name).startsWith(c.name);
    }
    EXPECT_TRUE(labelled) << c.widget << " has no label relation to \"" << c.name << "\"";
    EXPECT_EQ(a->text(QAccessible::Description), c.widget) << "automation finds it by name";
  }
}

TEST_F(AccessibilityTest, ValuesAreReadNotWidgetNames) {
  w.SetCameraInfo("640x480 at 30.0 fps");
  EXPECT_EQ(Name(w.cameraInfo()), "Camera delivers: 640x480 at 30.0 fps");
  EXPECT_EQ(Name(w.readout()), "Measurement: idle: nothing is measured");
  // A lamp: what it is about, its colour and what that colour means.
  auto* lamp = static_cast<Lamp*>(w.Widget("Indicator_1"));
  lamp->SetFill("red");
  EXPECT_EQ(Name(lamp),
            QString("Tracker 1: red \u2014 its last update failed: the object is lost"));
  auto* udp = static_cast<Lamp*>(w.Widget("Indicator_5_UDP"));
  udp->SetFill("lime");
  EXPECT_EQ(Name(udp), QString("UDP link: lime \u2014 the last telegram was sent"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(udp)->text(QAccessible::Description),
            "Indicator_5_UDP");
  w.messages()->onTelegram("$TRACKX1.00Y2.00Z0.00W000E000#");
  EXPECT_EQ(Name(w.lastTelegram()), "Last telegram: $TRACKX1.00Y2.00Z0.00W000E000#");
}

TEST_F(AccessibilityTest, TabFollowsTheLayoutRowByRow) {
  w.show();
  QApplication::processEvents();
  const std::vector<std::string> order = w.TabOrder();
  auto at = [&order](const char* name) {
    auto it = std::find(order.begin(), order.end(), name);
    EXPECT_NE(it, order.end()) << name << " is not reached by Tab";
    return it - order.begin();
  };
  // Each pair: the first comes before the second in the layout, row by row, left to right.
  const std::pair<const char*, const char*> before[] = {{"camera_drop_1", "button_calibrate"},
                                                        {"button_calibrate", "tracker_drop_1"},
                                                        {"tracker_drop_1", "button_start_multiple"},
                                                        {"button_aruco", "tracker_drop_2"},
                                                        {"tracker_drop_2", "entry_aruco_id"},
                                                        {"entry_aruco_id", "tracker_drop_3"},
                                                        {"entry_aruco_size", "delta_drop"},
                                                        {"delta_drop", "aruco_lib_drop"},
                                                        {"aruco_lib_drop", "show_telegrams"},
                                                        {"show_telegrams", "button_stop_all"},
                                                        {"button_stop_all", "entry_port"},
                                                        {"entry_port", "entry_ip"},
                                                        {"entry_ip", "button_connect"},
                                                        {"button_connect", "button_quit"},
                                                        {"button_quit", "plot_shown"},
                                                        {"plot_shown", "precision_check"},
                                                        {"fast_detection_check", "messages"}};
  for (const auto& p : before) {
    EXPECT_LT(at(p.first), at(p.second)) << p.first << " before " << p.second;
  }
}

}  // namespace
}  // namespace cvpos
