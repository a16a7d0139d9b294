#pragma once
#include "app/app.h"

class QWidget;

namespace cvpos {

// "Calibrate": opens a new calibration window beside the main window.
void Cal_Click(App& app, QWidget* parent);

}  // namespace cvpos
