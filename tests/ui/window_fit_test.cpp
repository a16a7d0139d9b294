// The main window on small and large screens, what the additions leave in place, tool tips and
// keyboard shortcuts.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/main_window.h"

namespace cvpos {
namespace {

// Every control of the control table and the additions (the empty labels aside).
const char* kControls[] = {"label_camera",       "camera_drop_1",
                           "button_calibrate",   "label_Tracker_1",
                           "tracker_drop_1",     "button_start_multiple",
                           "button_aruco",       "Indicator_4",
                           "label_Tracker_2",    "tracker_drop_2",
                           "label_id",           "entry_aruco_id",
                           "label_Tracker_3",    "tracker_drop_3",
                           "label_size",         "entry_aruco_size",
                           "label_Delta_method", "delta_drop",
                           "label_dictonary",    "aruco_lib_drop",
                           "statusbar_1",        "Indicator_1",
                           "statusbar_2",        "Indicator_2",
                           "statusbar_3",        "Indicator_3",
                           "statusbar_0",        "button_stop_all",
                           "label_UDP",          "label_port",
                           "entry_port",         "label_ip",
                           "entry_ip",           "button_connect",
                           "Indicator_5_UDP",    "button_quit",
                           "camera_info",        "readout",
                           "plot_shown",         "messages",
                           "precision_check",    "pose_filter_check",
                           "fast_detection_check",
                           "label_vid_1"};

// Handling one event can post others, as layouts do, so a single pass might leave sizes stale. The
// argument is not used: events are processed for all windows of the application.
void Settle(QWidget&) {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Each control lies whole inside the window and is not squeezed below what it needs.
void ExpectAllVisible(MainWindow& w, const char* where) {
  const QRect inside = w.rect();
  for (const char* name : kControls) {
    QWidget* c = w.Widget(name);
    // A failed ASSERT leaves only this helper, so the remaining names go unchecked while the
    // calling test runs on.
    ASSERT_NE(c, nullptr) << name;
    EXPECT_TRUE(c->isVisible()) << where << ": " << name;
    // A control's own position is relative to its parent, so its corner is mapped to the window
    // before comparing with the window's rectangle.
    QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
    EXPECT_TRUE(inside.contains(r)) << where << ": " << name << " at " << r.x() << "," << r.y()
                                    << " " << r.width() << "x" << r.height();
    // These three may be narrower than their hint; they must still lie inside the window and pass
    // the height check.
    if (std::string(name) != "camera_info" && std::string(name) != "readout" &&
        std::string(name) != "messages") {
      EXPECT_GE(r.width(), c->minimumSizeHint().width()) << where << ": " << name;
    }
    // The bound is the smaller of the hint and 20 pixels: a control that asks for 50 may shrink to
    // 20, one that asks for 16 must get its 16.
    EXPECT_GE(r.height(), std::min(c->minimumSizeHint().height(), 20)) << where << ": " << name;
  }
}

TEST(WindowFit, ShrinksToA1366x768ScreenWithEveryControlVisible) {
  MainWindow w("/nonexistent/favicon.ico");
  w.show();
  Settle(w);
  // The whole screen, and the screen less a window manager's title bar.
  for (QSize s : {QSize(1366, 768), QSize(1366, 720)}) {
    w.resize(s);
    Settle(w);
    // resize cannot take a window below the minimum its layout sets, so these two checks show
    // whether the contents really allow the small size.
    EXPECT_LE(w.width(), s.width());
    EXPECT_LE(w.height(), s.height());
    ExpectAllVisible(w, s.height() == 768 ? "1366x768" : "1366x720");
    // The picture keeps its proportions, smaller.
    QRect pic = w.video()->pictureRect();
    EXPECT_LT(pic.width(), 1024);
    // The full picture is 1024x720. At a width of 800, for example, the height should be 562.5,
    // and one pixel either way is left for rounding.
    EXPECT_NEAR(pic.width() * 720.0 / 1024.0, pic.height(), 1.0);
  }
  // With the plot under the picture, too.
  w.plotShown()->setChecked(true);
  Settle(w);
  ExpectAllVisible(w, "1366x720 with the plot");
  EXPECT_TRUE(w.plot()->isVisible());
  QRect plot(w.plot()->mapTo(&w, QPoint(0, 0)), w.plot()->size());
  EXPECT_TRUE(w.rect().contains(plot));
  // Faults waiting to be read take room above the messages, not beyond the screen.
  for (const char* fault : {"Cannot send data UDP", "Not valid port input", "Invalid entry id"}) {
    w.pinnedFaults()->Pin({fault, 1, MessageKind::Fault, QTime::currentTime()});
  }
  // Asked for again after the faults were added: had their rows raised the window's minimum height
  // above 720, the check below would fail.
  w.resize(1366, 720);
  Settle(w);
  EXPECT_LE(w.height(), 720);
  ExpectAllVisible(w, "1366x720 with unread faults");
  EXPECT_TRUE(w.pinnedFaults()->isVisible());
  QRect pinned(w.pinnedFaults()->mapTo(&w, QPoint(0, 0)), w.pinnedFaults()->size());
  EXPECT_TRUE(w.rect().contains(pinned));
  // Being visible is not enough, as a squeezed list could be too low to read; it must be higher
  // than one line of text.
  EXPECT_GT(pinned.height(), w.pinnedFaults()->fontMetrics().lineSpacing()) << "a row at least";
}

TEST(WindowFit, GrowsAndThePictureFollows) {
  MainWindow w("/nonexistent/favicon.ico");
  w.show();
  Settle(w);
  // At its first size the window shows the picture unscaled and without borders, which the growth
  // below is measured against.
  EXPECT_EQ(w.video()->pictureRect(), QRect(0, 0, 1024, 720));
  const int panel = w.Widget("frame_0")->width();
  w.resize(w.width() + 400, w.height() + 300);
  Settle(w);
  // With 400 more pixels the picture could be 1424 wide, which needs about 1001 of height; the 300
  // added to 720 cover that, so the width decides. The bound leaves 100 pixels of slack.
  EXPECT_GT(w.video()->pictureRect().width(), 1024 + 300);
  EXPECT_EQ(w.Widget("frame_0")->width(), panel) << "the panel keeps its width";
  ExpectAllVisible(w, "grown");
}

// Compares two windows, one without the additions, control by control. A layout gives hidden
// widgets no room, so hiding them stands for their absence.
TEST(WindowFit, TheAdditionsMoveNoControlOfTheTable) {
  // The same window with the additions taken out and the old camera numbers put back.
  MainWindow plain("/nonexistent/favicon.ico");
  for (const char* extra : {"camera_info", "readout", "plot_shown", "messages"}) {
    plain.Widget(extra)->setVisible(false);
  }
  auto* cameras = qobject_cast<QComboBox*>(plain.Widget("camera_drop_1"));
  // The entries found on the machine could change the width the list asks for; fixed ones make
  // this window the same everywhere.
  cameras->clear();
  cameras->addItems({"0", "1", "2", "3", "5"});
  MainWindow full("/nonexistent/favicon.ico");
  plain.show();
  full.show();
  // Settles both windows, as the events of the whole application are processed.
  Settle(full);
  for (const char* name : kControls) {
    std::string n = name;
    // Skips the controls that were hidden or refilled above, whose geometry may rightly differ;
    // the others must match in both place and size.
    if (n == "camera_drop_1" || n == "camera_info" || n == "readout" || n == "plot_shown" ||
        n == "messages") {
      continue;
    }
    EXPECT_EQ(full.Widget(name)->geometry(), plain.Widget(name)->geometry()) << name;
  }
}

// The window is never shown: tool tips are set when it is built.
TEST(WindowFit, EveryControlExplainsItselfAndButtonsNameTheirKeys) {
  MainWindow w("/nonexistent/favicon.ico");
  for (const char* name : kControls) {
    EXPECT_FALSE(w.Widget(name)->toolTip().isEmpty()) << name;
  }
  EXPECT_TRUE(w.Widget("tracker_drop_2")->toolTip().contains("\"0\" means no tracker"));
  EXPECT_TRUE(w.Widget("entry_aruco_size")->toolTip().contains("centimetres"));
  EXPECT_TRUE(w.Widget("Indicator_1")->toolTip().contains("red: "));
  // The key texts come from the window's own constants, so changing a shortcut there needs no
  // change here, but a tool tip that still names the old key fails.
  const struct {
    const char* button;
    const char* key;
  } keys[] = {{"button_start_multiple", MainWindow::kStartTrackerKey},
              {"button_aruco", MainWindow::kArucoKey},
              {"button_stop_all", MainWindow::kStopAllKey},
              {"button_connect", MainWindow::kConnectKey}};
  for (const auto& k : keys) {
    EXPECT_TRUE(w.Widget(k.button)->toolTip().contains(k.key)) << k.button;
  }
}

TEST(WindowFit, ShortcutsPressTheirButtonsOnlyWhenEnabled) {
  MainWindow w("/nonexistent/favicon.ico");
  std::map<std::string, int> pressed;
  for (const char* b :
       {"button_start_multiple", "button_aruco", "button_stop_all", "button_connect"}) {
    // The name is captured by value, because b changes with each round while the handler is called
    // only later.
    w.OnClick(b, [&pressed, b] { ++pressed[b]; });
  }
  w.show();
  // Shortcuts reach only the active window, so the key presses must wait until it is active;
  // otherwise they would be lost and the counts stay 0.
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
  w.Widget("button_stop_all")->setEnabled(false);
  QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(pressed["button_start_multiple"], 1);
  EXPECT_EQ(pressed["button_aruco"], 1);
  EXPECT_EQ(pressed["button_connect"], 1);
  // Reading a name that was never counted gives 0, as the map creates the missing entry.
  EXPECT_EQ(pressed["button_stop_all"], 0) << "a disabled button ignores its key";
  w.Widget("button_stop_all")->setEnabled(true);
  QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
  // Exactly 1: the same key works again once the button is enabled, and the press made while it
  // was disabled is not made up for.
  EXPECT_EQ(pressed["button_stop_all"], 1);
}

}  // namespace
}  // namespace cvpos
