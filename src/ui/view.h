#pragma once
// What the logic sees of the main window: widgets addressed by their names ("statusbar_1",
// "Indicator_5_UDP", "entry_port", ...). The Qt window implements it; tests use a fake.

#include <string>

#include <opencv2/core.hpp>

namespace cvpos {

class View {
 public:
  virtual ~View() = default;
  // The text that stands in a drop-down list or an entry at this moment.
  virtual std::string Text(const std::string& widget) const = 0;
  // New text of a label or a status line, or the choice of a drop-down list or an entry.
  virtual void SetText(const std::string& widget, const std::string& text) = 0;
  // Fill colour of a lamp: "red", "yellow", "lime" or "grey".
  virtual void SetFill(const std::string& lamp, const std::string& colour) = 0;
  // Background of an entry: "white" or "pink".
  virtual void SetBackground(const std::string& entry, const std::string& colour) = 0;
  virtual void SetEnabled(const std::string& button, bool enabled) = 0;
  // The displayed picture: 1024x720, 8-bit BGRA (see MakeDisplayPicture). The view keeps it
  // until the next one replaces it.
  virtual void SetPicture(const cv::Mat& rgb) = 0;
};

}  // namespace cvpos
