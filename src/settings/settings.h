#pragma once
// The operator's settings, kept between runs in an INI file: `cvpos.ini` in the working folder
// unless the command line names another (--settings FILE) or none (--no-settings).
//
// Keys, their values and defaults (a missing key takes its default):
//
//   [camera]
//   source=0                  device index, file, image sequence, URL, recording folder or demo
//   size=                     WxH to ask the camera for (e.g. 1280x720); empty: its own size
//   fps=0                     frame rate to ask the camera for; 0: its own rate
//   [tracking]
//   tracker1=MEDIANFLOW       tracker kinds of the three lists: 0 (none), MEDIANFLOW, CSRT,
//   tracker2=0                MOSSE
//   tracker3=0
//   delta=Marked object       delta method: Marked object or Senter screen
//   [marker]
//   id=1                      marker id, a whole number from 0
//   size=10                   printed marker side in cm (the unit of x, y, z), above 0
//   dictionary=4x4_100        4x4_100, 5x5_100 or Classic
//   precision=false           precise (sub-pixel) marker corners
//   pose_filter=false         smooth the pose with a One-Euro filter
//   pose_filter_min_cutoff=1  the filter's cut-off at rest in Hz, above 0
//   pose_filter_beta=0.007    how fast the cut-off rises with speed, 0 or more
//   fast_detection=false      look for the marker near its last place first
//   [output]
//   host=localhost            telegram destination: host name or dotted address
//   port=5433                 destination port, 1 to 65535
//   rate=1                    telegrams a second, 0.2 to 100, or measurement (one telegram
//                             per new measurement)
//   [measure]
//   rate=                     measurements a second above 0, or camera (every camera frame);
//                             empty: each mode's own rate (tracking 10, marker 25)
//
// Switches take true/false, yes/no, on/off or 1/0. Numbers are written with "." whatever
// the locale.

#include <array>
#include <string>

namespace cvpos {

// The settings file used when the command line names none.
constexpr const char* kDefaultSettingsFile = "cvpos.ini";

// telegramRate for one telegram per new measurement ("measurement").
constexpr double kTelegramRatePerMeasurement = 0.0;
// The largest measuring rate given as a number (beyond it, "camera" says what is meant).
constexpr double kMaxMeasureRateHz = 1000.0;

struct AppSettings {
  // What to read pictures from, as --camera takes it.
  std::string cameraSource = "0";
  // Picture size and frame rate to ask the camera for; 0 keeps the camera's own.
  int cameraWidth = 0, cameraHeight = 0;
  double cameraFps = 0.0;
  // Kinds of the three tracker lists ("0" for none) and the delta method.
  std::array<std::string, 3> trackers = {"MEDIANFLOW", "0", "0"};
  std::string deltaMethod = "Marked object";
  // The wanted marker: id, printed side in cm, dictionary.
  int markerId = 1;
  double markerSize = 10.0;
  std::string markerDictionary = "4x4_100";
  // Telegram destination and rate (telegrams a second).
  std::string host = "localhost";
  int port = 5433;
  // kTelegramRatePerMeasurement: one telegram per new measurement.
  double telegramRate = 1.0;
  // Measurements a second; 0: each mode's own rate; infinity: every camera frame.
  double measureRate = 0.0;
  // Marker measurement options: sub-pixel corners, the One-Euro pose filter and its two
  // parameters, and the search near the last place.
  bool precision = false;
  bool poseFilter = false;
  double poseFilterMinCutoff = 1.0;
  double poseFilterBeta = 0.007;
  bool fastDetection = false;

  bool operator==(const AppSettings& o) const;
  bool operator!=(const AppSettings& o) const { return !(*this == o); }
};

struct LoadedSettings {
  AppSettings settings;
  // Empty when every key was usable (or there is no file). Otherwise one line that names each
  // key whose value was replaced by its default, each unknown key, or why the file could not
  // be read at all.
  std::string message;
};

// Reads the file; a missing file gives the defaults without a message. Never writes the file.
LoadedSettings LoadSettings(const std::string& path);

// Writes every key (keeping keys it does not know). Returns an empty text on success, else
// one line that tells why the file could not be written.
std::string SaveSettings(const AppSettings& settings, const std::string& path);

}  // namespace cvpos
