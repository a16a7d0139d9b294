#pragma once
// The command line of cvpos as a typed value. Parsing only reads the arguments: nothing is
// opened, started or printed, so the caller can refuse a bad line before anything starts.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "measurement/measurement.h"
#include "settings/settings.h"

namespace cvpos {

// A region in frame pixels, as the region selector gives it.
struct CommandLineBox {
  int x = 0, y = 0, width = 0, height = 0;
};

struct CommandLine {
  // --camera SOURCE: a device index, a file, an image sequence, a URL, a recording folder or
  // "demo"; "0" when not given (cameraGiven tells whether it was).
  std::string camera = "0";
  bool cameraGiven = false;
  // --camera-size WxH: the picture size to ask the camera for; unset for its own.
  std::optional<int> cameraWidth, cameraHeight;
  // --camera-fps N: the frame rate to ask the camera for; unset for its own.
  std::optional<double> cameraFps;
  // --settings FILE: the settings file instead of cvpos.ini in the working folder.
  std::string settingsFile;
  // --no-settings: defaults only; no settings file is read or written.
  bool noSettings = false;
  // --headless: no window; the measurement runs from the options given here.
  bool headless = false;
  // --mode idle|tracking|marker: the mode to start in; unset for idle.
  std::optional<Mode> mode;
  // --box X,Y,W,H: the region the trackers start on (instead of drawing one).
  std::optional<CommandLineBox> box;
  // --rate HZ: telegrams a second, 0.2 to 100, or kTelegramRatePerMeasurement ("measurement");
  // unset for the settings' rate (1 by default).
  std::optional<double> rate;
  // --measure-rate HZ|camera: measurements a second (infinity: every camera frame); unset for the
  // settings' rate (each mode's own by default).
  std::optional<double> measureRate;
  // --log FILE.csv: append one row per measurement cycle to this file.
  std::string logFile;
  // --record DIR: record every camera picture into this folder.
  std::string recordDir;
  // --replay-fast: a recording given as the camera is read as fast as it can be.
  bool replayFast = false;
  // --host HOST, --port N: the telegram destination (the settings' output/host, output/port).
  std::optional<std::string> host;
  std::optional<int> port;
  // --marker-id N, --marker-size CM, --dictionary NAME: the wanted marker (marker/id,
  // marker/size, marker/dictionary).
  std::optional<int> markerId;
  std::optional<double> markerSize;
  std::optional<std::string> dictionary;
  // --quiet-telegrams: telegrams are sent but not printed on standard output
  // (output/quiet_telegrams).
  bool quietTelegrams = false;
  // --precision, --pose-filter, --fast-detection: switched on for this run.
  bool precision = false;
  bool poseFilter = false;
  bool fastDetection = false;
  // --calibration-board chessboard|charuco and the ChArUco board's --charuco-squares WxH,
  // --charuco-square MM, --charuco-marker MM and --charuco-dictionary NAME; unset: the
  // settings' values.
  std::optional<std::string> calibrationBoard;
  std::optional<int> charucoSquaresX, charucoSquaresY;
  std::optional<double> charucoSquare, charucoMarker;
  std::optional<std::string> charucoDictionary;
  // --check-calibration FOLDER: checks the calibration on the board pictures in FOLDER and
  // exits (0 still matches, 1 drifted, 2 cannot tell); no window, no camera.
  std::string checkCalibration;
  // --target TEXT: what marker mode measures against (single, grid,..., charuco,..., map,FILE);
  // unset for the settings' target. Checked at "Aruco Start", where a map file is read.
  std::optional<std::string> target;
  // --output KIND=HOST:PORT[,key=value...], repeatable: the outputs of this run besides the
  // telegram, instead of the settings' ones (each as the keys of a settings section).
  std::vector<std::map<std::string, std::string>> outputs;
  // --camera-name NAME: the camera's name in every output; unset for the settings' name.
  std::optional<std::string> cameraName;
  // --monitor mqtt://HOST:PORT[/PREFIX]: shows every camera publishing under the prefix
  // instead of measuring (with --headless, in the terminal).
  std::string monitor;
  // --print-target FILE.png: write the configured target as a picture to print, then exit;
  // --print-dpi N: its resolution (300 unless given).
  std::string printTarget;
  int printDpi = 300;
  // -h, --h, --help and --version.
  bool help = false;
  bool version = false;
  // The program's name and its positional arguments, for the calibration run.
  std::vector<std::string> args;
  // Set when the command line cannot be used; the text tells why.
  std::string error;
};

// Reads argv (argv[0] is the program's name). Options may stand anywhere, as "--name VALUE" or
// "--name=VALUE"; anything else, negative numbers included, is a positional argument. A help
// switch anywhere wins over every error. Qt's own options (-platform, -style, ...) are
// accepted and left for the application object.
CommandLine ParseCommandLine(const std::vector<std::string>& argv);

// The help text: every option, the positional arguments and where the program keeps its data.
std::string UsageText(const std::string& program);

// "cvpos 1.1.0".
std::string VersionText();

// The settings file the command line asks for: --settings FILE, else cvpos.ini in the working
// folder; empty for --no-settings (nothing is read or written).
std::string SettingsPath(const CommandLine& cl);

// What the command line gives overrides the settings for this run: the camera, its size and
// rate, the telegram destination and rate, the marker, and switches that are on.
void ApplyCommandLine(const CommandLine& cl, AppSettings& settings);

// The command line names something the window's panel shows (destination or marker).
bool GivesPanelValues(const CommandLine& cl);

// The telegram rate's limits in telegrams a second.
constexpr double kMinRateHz = 0.2;
constexpr double kMaxRateHz = 100.0;

}  // namespace cvpos
