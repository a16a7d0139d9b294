#pragma once
// The control panel without widgets: the texts, colours and button states of the main window's
// named widgets, kept in maps. The headless program drives the session through it, and tests
// use it as the window. Names the window does not have are refused, as the Qt view refuses them.

#include <map>
#include <string>

#include "ui/view.h"

namespace cvpos {

class TextPanel : public View {
 public:
  // A list or entry the panel was never given reads as the window starts with it.
  std::string Text(const std::string& widget) const override;
  void SetText(const std::string& widget, const std::string& text) override;
  void SetFill(const std::string& lamp, const std::string& colour) override;
  void SetBackground(const std::string& entry, const std::string& colour) override;
  void SetEnabled(const std::string& button, bool enabled) override;
  void SetPicture(const cv::Mat& picture) override;

  std::map<std::string, std::string> texts;        // lists, entries, labels
  std::map<std::string, std::string> fills;        // lamps
  std::map<std::string, std::string> backgrounds;  // entries
  std::map<std::string, bool> enabled;             // buttons
  cv::Mat picture;                                 // the latest displayed picture
  int pictures = 0;                                // how many were set

 private:
  // Throws std::logic_error for a name the window does not have.
  static void Check(const std::string& widget);
};

}  // namespace cvpos
