/*
 * Answers the logic's calls on named widgets from plain maps. The static name check runs first in
 * each method that takes a name, so a wrong one throws before a map changes.
 */
#include "ui/text_panel.h"

#include <stdexcept>

#include "ui/widget_table.h"

namespace cvpos {

void TextPanel::Check(const std::string& widget) {
  if (!FindWidget(widget)) throw std::logic_error("no widget named " + widget);
}

std::string TextPanel::Text(const std::string& widget) const {
  Check(widget);
  auto it = texts.find(widget);
  // After Check the lookup cannot give null. "entry_port" reads "5433" until a SetText.
  return it == texts.end() ? std::string(FindWidget(widget)->initialText) : it->second;
}

void TextPanel::SetText(const std::string& widget, const std::string& text) {
  Check(widget);
  texts[widget] = text;
}

void TextPanel::SetFill(const std::string& lamp, const std::string& colour) {
  Check(lamp);
  fills[lamp] = colour;
}

void TextPanel::SetBackground(const std::string& entry, const std::string& colour) {
  Check(entry);
  backgrounds[entry] = colour;
}

void TextPanel::SetEnabled(const std::string& button, bool on) {
  Check(button);
  enabled[button] = on;
}

void TextPanel::SetPicture(const cv::Mat& p) {
  picture = p;
  ++pictures;
}

}  // namespace cvpos
