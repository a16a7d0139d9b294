#pragma once
// Composition of the outputs besides the telegram, and the monitor's run.

#include <memory>

#include "app/command_line.h"
#include "output/output_channels.h"
#include "session/session.h"
#include "settings/settings.h"
#include "util/printer.h"

namespace cvpos {

// The camera name in force: the settings' one when usable, else the host name (saying why).
std::string CameraNameFrom(const AppSettings& settings, const Printer& printer);

// Starts the outputs the settings name and hands them every measurement the session
// publishes. An output whose keys cannot be used is left out with one printed line; nothing
// for an empty list.
std::shared_ptr<OutputSet> StartOutputs(Session& session, const Printer& printer,
                                        const AppSettings& settings);

// cvpos --monitor URL: the window, or with --headless one line per camera every second on
// standard output, until the window closes or SIGINT/SIGTERM. Returns the exit status.
int RunMonitor(const CommandLine& cl, int argc, char** argv);

}  // namespace cvpos
