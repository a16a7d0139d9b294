/*
 * Answers a click by printing one line through the App.
 */
#include "calibration/calibration_window.h"

namespace cvpos {

void Cal_Click(App& app, QWidget*) { app.Print("Calibrate: not available yet"); }

}  // namespace cvpos
