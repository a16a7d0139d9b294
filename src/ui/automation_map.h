#pragma once
// For automated operation and assistive tooling: when CVPOS_AUTOMATION_MAP names a file, the
// program writes there, a few times a second, every named widget of every open window with its
// place on the screen, its state and its text (a list: its lines), as JSON lines.

#include <QString>

namespace cvpos {

// Starts the writer when the variable is set; does nothing otherwise.
void StartAutomationMap();

// One snapshot of all windows, as the writer stores it.
QString AutomationSnapshot();

}  // namespace cvpos
