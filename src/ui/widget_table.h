#pragma once
// Every widget of the main window that the logic addresses by name, with its kind and the text
// it starts with. The window builds from these names, the Qt view and the text panel accept only
// these names, so a name the window lacks fails in tests as it would in the program.

#include <string>
#include <vector>

namespace cvpos {

enum class WidgetKind { Label, StatusLine, Lamp, Button, List, Entry, Video, Panel };

struct WidgetEntry {
  const char* name;
  WidgetKind kind;
  // The text at construction: a list's selected value, an entry's text, a label's text.
  const char* initialText;
};

// The main window's named widgets.
const std::vector<WidgetEntry>& MainWindowWidgets();
// The entry for a name; nullptr for a name the window does not have.
const WidgetEntry* FindWidget(const std::string& name);

}  // namespace cvpos
