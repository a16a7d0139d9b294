#pragma once
// Starting the mode the command line names (--mode marker, --mode tracking --box X,Y,W,H),
// with or without a window.

#include <string>

#include "app/app.h"
#include "app/command_line.h"
#include "settings/settings.h"

namespace cvpos {

// How long a tracking start waits for the camera's first picture.
constexpr int kFirstPictureWaitMs = 10000;

// Starts the mode; an empty text when it started (or idle was asked for), else why not.
std::string StartModeFromCommandLine(App& app, const CommandLine& cl, const AppSettings& settings);

// Telegram period in milliseconds for a rate in telegrams a second.
int TelegramPeriodMs(double rateHz);

// The marker options of the settings (the command line already applied).
App::MarkerOptions MarkerOptionsFrom(const AppSettings& settings);

}  // namespace cvpos
