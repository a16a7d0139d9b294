#pragma once
// The View of the real main window: finds widgets by name and reads or sets them.

#include "ui/main_window.h"
#include "ui/view.h"

namespace cvpos {

class QtView : public View {
 public:
  // The window is built after the view exists (start-up creates the socket first).
  void Attach(MainWindow* window) { window_ = window; }
  MainWindow* window() const { return window_; }

  std::string Text(const std::string& widget) const override;
  void SetText(const std::string& widget, const std::string& text) override;
  void SetFill(const std::string& lamp, const std::string& colour) override;
  void SetBackground(const std::string& entry, const std::string& colour) override;
  void SetEnabled(const std::string& button, bool enabled) override;
  void SetPicture(const cv::Mat& rgb) override;

 private:
  QWidget* Find(const std::string& name) const;
  MainWindow* window_ = nullptr;
};

// Sets an entry's background colour by name ("white", "pink") and records it as the entry's
// "background" property.
void SetEntryBackground(QWidget* entry, const QString& colour);

}  // namespace cvpos
