#pragma once
// `cvpos --check-calibration FOLDER`: the written calibration against new board pictures,
// without a window or a camera, for scripts and services.

#include <string>
#include <vector>

#include "app/command_line.h"
#include "calibration/board_finder.h"
#include "settings/settings.h"

namespace cvpos {

// The board the calibration looks for: the settings' kind and ChArUco board; the chessboard's
// corners from the calibration arguments (their defaults when those cannot be used).
BoardChoice CalibrationBoardFrom(const AppSettings& settings, const std::vector<std::string>& args);

// Prints the verdict line and returns the exit status: 0 the camera still matches, 1 it has
// drifted, 2 cannot tell (no calibration, no board, views that do not vary enough).
int RunCalibrationCheck(const CommandLine& cl, const AppSettings& settings);

}  // namespace cvpos
