#pragma once
// The main window "Computer vision position estimation": the control panel `frame_0` on the
// left and the video group `frame_1` on the right, every widget named as in the control table.
// Under the controls: the measurement readout, the plot switch and the messages panel; beside
// the camera list what the camera delivers; under the video the live plot, while shown.
//
// The window opens at the size it always had (1500x760, or wider when the panel needs it),
// with the picture at 1024x720; it can shrink to a small screen and grow, and the picture
// follows. Every control explains itself in a tool tip, and the four mode and link buttons
// have keyboard shortcuts.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "ui/lamp.h"
#include "ui/live_plot.h"
#include "ui/messages_panel.h"
#include "ui/readout.h"
#include "ui/video_label.h"

namespace cvpos {

class MainWindow : public QWidget {
 public:
  // Builds every widget in the fixed creation order and places it; the icon is read from
  // iconPath when that file exists and can be read.
  explicit MainWindow(const QString& iconPath = "favicon.ico");

  // Connects a button (by name) to its handler; the press calls it once, with no arguments.
  void OnClick(const std::string& button, std::function<void()> handler);
  // Called when the window is closed through its frame (ends the program).
  std::function<void()> onClose;

  QWidget* Widget(const std::string& name) const;
  VideoLabel* video() const { return video_; }
  MessagesPanel* messages() const { return messages_; }
  Readout* readout() const { return readout_; }
  LivePlot* plot() const { return plot_; }
  QCheckBox* plotShown() const { return plotShown_; }
  QLabel* cameraInfo() const { return cameraInfo_; }
  // Shows the last telegram sent beside "UDP Output:" (empty: idle), the screen reader's name
  // included.
  void ShowLastTelegram(const QString& telegram);
  // Shows what the camera delivers, the screen reader's name included.
  void SetCameraInfo(const QString& text);
  PinnedFaults* pinnedFaults() const { return pinned_; }
  QCheckBox* telegramsShown() const { return telegramsShown_; }
  QLabel* lastTelegram() const { return lastTelegram_; }
  // Names of the widgets in the order Tab visits them, from the camera list on.
  std::vector<std::string> TabOrder() const;
  QComboBox* cameraList() const;
  // Places a widget across the panel under the messages panel (the outputs list).
  void AddUnderMessages(QWidget* w);

  // The size the window opens at (before a small screen bounds it).
  QSize defaultSize() const { return defaultSize_; }

  // Keyboard shortcuts of the buttons, as shown in their tool tips.
  static constexpr const char* kStartTrackerKey = "Ctrl+T";
  static constexpr const char* kArucoKey = "Ctrl+M";
  static constexpr const char* kStopAllKey = "Ctrl+S";
  static constexpr const char* kConnectKey = "Ctrl+L";
  static constexpr const char* kSetOriginKey = "Ctrl+O";
  static constexpr const char* kClearOriginKey = "Ctrl+Shift+O";

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QLabel* MakeLabel(const char* name, const QString& text);
  QLabel* MakeStatusLine(const char* name, const QString& text);
  Lamp* MakeLamp(const char* name, const char* oval);
  QPushButton* MakeButton(const char* name, const QString& text, int padX, int padY);
  QComboBox* MakeList(const char* name, const QStringList& values, int index, int widthChars);
  QLineEdit* MakeEntry(const char* name, int widthChars);
  void Name(QWidget* w, const char* name);
  void AddExtras();
  void AddToolTips();
  void AddShortcuts();
  void OrderTabsByLayout();
  void FitSize();

  QGroupBox* frame_0_ = nullptr;
  QGroupBox* frame_1_ = nullptr;
  VideoLabel* video_ = nullptr;
  MessagesPanel* messages_ = nullptr;
  Readout* readout_ = nullptr;
  LivePlot* plot_ = nullptr;
  QCheckBox* plotShown_ = nullptr;
  QLabel* cameraInfo_ = nullptr;
  PinnedFaults* pinned_ = nullptr;
  QCheckBox* telegramsShown_ = nullptr;
  QLabel* lastTelegram_ = nullptr;
  QSize defaultSize_;
  std::map<std::string, QWidget*> widgets_;
};

}  // namespace cvpos
