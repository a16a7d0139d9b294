#pragma once
// Starting the mode the command line names (--mode marker, --mode tracking --box X,Y,W,H),
// with or without a window.

#include <memory>
#include <string>

#include "app/shell.h"
#include "app/command_line.h"
#include "sources/source_factory.h"
#include "camera/frame_loop.h"
#include "engine/replay_pacer.h"
#include "log/measurement_log.h"
#include "session/session.h"
#include "settings/settings.h"

namespace cvpos {

class Recorder;

// How long a tracking start waits for the camera's first picture.
constexpr int kFirstPictureWaitMs = 10000;

// Starts the mode; an empty text when it started (or idle was asked for), else why not.
std::string StartModeFromCommandLine(Shell& shell, const CommandLine& cl, const AppSettings& settings);

// Telegram period in milliseconds for a rate in telegrams a second; kTelegramPerMeasurement for
// kTelegramRatePerMeasurement.
int TelegramPeriodMs(double rateHz);

// The marker options of the settings (the command line already applied).
MarkerOptions MarkerOptionsFrom(const AppSettings& settings);

// What the settings and the command line ask of the camera source; its lines go to `print`.
SourceOptions SourceOptionsFrom(const AppSettings& settings, const CommandLine& cl,
                                std::function<void(const std::string&)> print);

// The frame loop's opener for a source: one already made (`given`, the demo scene) is handed
// over; any other is opened by the loop's own thread, so a slow camera holds nobody.
FrameLoop::Opener SourceOpener(std::unique_ptr<FrameSource> given, const std::string& text,
                               const SourceOptions& options,
                               std::shared_ptr<ReplayPacer> pacer = nullptr);

// What every measurement the session publishes goes to, in this order: its telegram, when one
// telegram goes out per measurement, then its row in the log (when there is one; a failed row is
// told).
void RouteMeasurements(Shell& shell, MeasurementLog* log);

}  // namespace cvpos

namespace cvpos {

// The session's options from the settings (the measuring rate); a fast replay measures every
// frame, paced by `pacer`.
Session::Options SessionOptionsFrom(const AppSettings& settings,
                                    std::shared_ptr<ReplayPacer> pacer = nullptr);

// For --replay-fast of a recording: the pacer that has it measured frame by frame; `ended` is
// called on the GUI thread at the recording's end. Nothing for any other source.
std::shared_ptr<ReplayPacer> ReplayPacerFor(const CommandLine& cl, const AppSettings& settings,
                                            std::function<void()> ended);

// Hands every new frame to the recorder (when recording) and, when measuring every frame, wakes
// the engine with it; then starts the engine's thread. The frame loop and the session must exist.
void StartMeasuring(Shell& shell, std::shared_ptr<Recorder> recorder, bool everyFrame);

}  // namespace cvpos
