#pragma once
// The main window "Computer vision position estimation": the control panel `frame_0` on the
// left and the video group `frame_1` on the right, every widget named as in the control table.

#include <functional>
#include <map>
#include <string>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "ui/lamp.h"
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

  QGroupBox* frame_0_ = nullptr;
  QGroupBox* frame_1_ = nullptr;
  VideoLabel* video_ = nullptr;
  std::map<std::string, QWidget*> widgets_;
};

}  // namespace cvpos
