#pragma once
// cvpos without a window: the mode the settings and the command line name starts by itself,
// the same telegrams go out, the same lines are printed, and SIGINT or SIGTERM end the run
// with exit status 0 after a last flush.

#include "app/command_line.h"
#include "settings/settings.h"

namespace cvpos {

// Runs until SIGINT or SIGTERM; returns the exit status. A setting that cannot be used (no
// calibration for marker mode, a box outside the picture, a log that cannot be written) ends
// it with a message and status 2 before any telegram is sent. Needs a QCoreApplication.
int RunHeadless(const CommandLine& cl, const AppSettings& settings);

}  // namespace cvpos
