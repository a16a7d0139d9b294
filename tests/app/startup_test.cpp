// Start-up as a whole (offscreen): the order of its steps, the state it leaves before the event
// loop and the wiring of the buttons.

#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "ui/lamp.h"
#include "app/program.h"
#include "session/session.h"
#include "fakes.h"

namespace cvpos {
namespace {

using testing::ScriptedSource;
using testing::SolidFrame;

struct Started {
  std::vector<std::string> lines;
  std::vector<bool> windowExistedAt;  // per printed line
  ScriptedSource* source = nullptr;
  int quits = 0;
  std::unique_ptr<Program> program;

  // With a settings file: restored from it and kept in it, as with --settings FILE.
  explicit Started(const std::string& settingsPath = "") {
    Program::Options o;
    o.commandLine = ParseCommandLine({"cvpos"});
    if (!settingsPath.empty()) {
      o.settingsPath = settingsPath;
      o.settingsFromFile = true;
      o.settings = LoadSettings(settingsPath).settings;
    }
    // One picture, repeated: whichever the camera delivered last is on screen at start.
    auto src = std::make_unique<ScriptedSource>(std::vector<cv::Mat>{SolidFrame(640, 480, {0, 0, 200})});
    source = src.get();
    o.source = std::move(src);
    o.iconPath = "/nonexistent.ico";
    o.printSink = [this](const std::string& l) {
      lines.push_back(l);
      windowExistedAt.push_back(!QApplication::topLevelWidgets().isEmpty());
    };
    o.quit = [this] { ++quits; };
    program = std::make_unique<Program>(std::move(o));
  }
};

TEST(Startup, SocketFirstThenWindowThenCaptureThenTasks) {
  ASSERT_EQ(QApplication::topLevelWidgets().size(), 0);
  Started s;
  ASSERT_FALSE(s.lines.empty());
  EXPECT_EQ(s.lines[0], "Program: Socket Created");
  EXPECT_FALSE(s.windowExistedAt[0]) << "printed before the window is built";
  Shell& shell = s.program->shell();
  EXPECT_NE(shell.sender.socket(), nullptr);
  EXPECT_EQ(shell.sender.host(), "localhost");
  EXPECT_EQ(shell.sender.port(), 5433);
  EXPECT_EQ(shell.session->latest().mode, Mode::Idle);
  EXPECT_TRUE(shell.session->latest().trackers.empty());
  EXPECT_FALSE(shell.session->latest().marker);

  // Before the event loop: the first frame is already the label's picture ...
  EXPECT_GE(s.source->reads, 1);
  VideoLabel* video = s.program->window().video();
  ASSERT_EQ(video->pictureCount(), 1);
  EXPECT_EQ(video->image().size(), QSize(1024, 720));
  EXPECT_EQ(video->image().pixelColor(100, 100), QColor(200, 0, 0));
  // ... the buttons have their idle states ...
  MainWindow& w = s.program->window();
  EXPECT_FALSE(w.Widget("button_stop_all")->isEnabled());
  for (const char* b : {"button_start_multiple", "button_aruco", "button_calibrate",
                        "button_connect", "button_quit"}) {
    EXPECT_TRUE(w.Widget(b)->isEnabled()) << b;
  }
  // ... the status lines, the output line and the lamps have their idle texts and colours ...
  EXPECT_EQ(qobject_cast<QLabel*>(w.Widget("statusbar_0"))->text(), "Output:");
  EXPECT_EQ(qobject_cast<QLabel*>(w.Widget("statusbar_1"))->text(), "Tr.1");
  EXPECT_EQ(qobject_cast<QLabel*>(w.Widget("statusbar_2"))->text(), "Tr.2");
  EXPECT_EQ(qobject_cast<QLabel*>(w.Widget("statusbar_3"))->text(), "Tr.3");
  for (const char* lamp : {"Indicator_1", "Indicator_2", "Indicator_3", "Indicator_4"}) {
    EXPECT_EQ(w.Widget(lamp)->property("fill").toString(), "grey") << lamp;
  }
  // ... and the telegram sender has made its first attempt, which the UDP lamp shows.
  QString udp = w.Widget("Indicator_5_UDP")->property("fill").toString();
  // A datagram to localhost:5433 leaves whether or not anything listens there.
  EXPECT_EQ(udp, "lime");
  EXPECT_FALSE(w.isVisible()) << "nothing is shown before the loop";
}

TEST(Startup, QuitAndClosingTheWindowEndTheProgram) {
  Started s;
  qobject_cast<QPushButton*>(s.program->window().Widget("button_quit"))->click();
  EXPECT_EQ(s.quits, 1);
  s.program->window().show();
  s.program->window().close();
  EXPECT_EQ(s.quits, 2);
}

TEST(Startup, SettingsFileRestoredAndAChoiceMadeJustBeforeQuitKept) {
  char tmpl[] = "/tmp/cvpos_startup_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/lab.ini";
  AppSettings chosen;
  chosen.trackers[1] = "CSRT";
  chosen.markerId = 7;
  chosen.host = "127.0.0.1";
  chosen.port = 6000;
  ASSERT_EQ(SaveSettings(chosen, path), "");
  {
    Started s(path);
    MainWindow& w = s.program->window();
    EXPECT_EQ(qobject_cast<QComboBox*>(w.Widget("tracker_drop_2"))->currentText(), "CSRT");
    EXPECT_EQ(qobject_cast<QLineEdit*>(w.Widget("entry_aruco_id"))->text(), "7");
    EXPECT_EQ(qobject_cast<QLineEdit*>(w.Widget("entry_port"))->text(), "6000");
    EXPECT_EQ(s.program->shell().sender.port(), 6000);  // connected as if "Connect" had been pressed

    // "Quit" at once after a change: the keeper's next turn would come too late.
    qobject_cast<QLineEdit*>(w.Widget("entry_aruco_id"))->setText("9");
    qobject_cast<QPushButton*>(w.Widget("button_quit"))->click();
    EXPECT_EQ(s.quits, 1);
  }
  LoadedSettings kept = LoadSettings(path);
  EXPECT_EQ(kept.settings.markerId, 9);
  EXPECT_EQ(kept.settings.trackers[1], "CSRT");
  EXPECT_EQ(kept.settings.port, 6000);
  std::filesystem::remove_all(tmpl);
}

TEST(Startup, TimersEndWithTheProgram) {
  { Started s; }
  // The start-up tasks' timers were armed against the program just destroyed; running the
  // event loop now must not call into it.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 700) QApplication::processEvents(QEventLoop::AllEvents, 50);
  SUCCEED();
}

TEST(Startup, TasksKeepRunningOnTheEventLoop) {
  Started s;
  QElapsedTimer t;
  t.start();
  VideoLabel* video = s.program->window().video();
  // The frame pump shows a new picture every 100 ms: start-up's and then more, never faster
  // than its period (a slow build, under a sanitizer, takes longer to get there).
  while (t.elapsed() < 3000 && video->pictureCount() < 4) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const long shown = video->pictureCount();
  EXPECT_GE(shown, 4);
  EXPECT_LE(shown, t.elapsed() / 100 + 2);
}

TEST(Startup, HandlersAreRefusedDuringAModalOperation) {
  Started s;
  Shell& shell = s.program->shell();
  shell.busy.name = "region selection";
  size_t before = s.lines.size();
  qobject_cast<QPushButton*>(s.program->window().Widget("button_aruco"))->click();
  ASSERT_EQ(s.lines.size(), before + 1);
  EXPECT_EQ(s.lines.back(), "Aruco Start: wait until the region selection has ended");
  EXPECT_EQ(shell.session->latest().mode, Mode::Idle);
}

}  // namespace
}  // namespace cvpos
