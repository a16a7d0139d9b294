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
//   name=                     the camera's name in every output; empty: the host name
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
//   target=single             single, grid,COLSxROWS,GAP, charuco,COLSxROWS,MARKER or map,FILE
//   origin=                   the origin set by "Set origin": x y z roll pitch yaw HH:MM:SS of
//                             the camera in the target's frame; empty for none
//   [output]
//   host=localhost            telegram destination: host name or dotted address
//   port=5433                 destination port, 1 to 65535
//   rate=1                    telegrams a second, 0.2 to 100, or measurement (one telegram
//                             per new measurement)
//   quiet_telegrams=false     send the telegrams without printing them on standard output
//   [measure]
//   rate=                     measurements a second above 0, or camera (every camera frame);
//                             empty: each mode's own rate (tracking 10, marker 25)
//   [calibration]
//   board=chessboard          the calibration board: chessboard or charuco
//   charuco_squares=7x5       ChArUco squares across x down (an odd number down)
//   charuco_square=30         ChArUco square side in mm, above 0
//   charuco_marker=22         ChArUco marker side in mm, above 0 and below the square's
//   charuco_dictionary=4x4_100  4x4_50, 4x4_100, 5x5_100 or 6x6_250
//   [output1], [output2], ... one section per further output (docs/outputs.md):
//   kind=json                 json, osc, mavlink or mqtt
//   host=127.0.0.1            destination (the broker for mqtt)
//   port=6000                 destination port
//   rate=telegram             telegram (the telegram rate) or measurement (each, up to 100/s)
//   ...                       prefix (osc, mqtt), sysid, compid, ned, body, metres_per_unit
//                             (mavlink), checked when the outputs start
//
// Switches take true/false, yes/no, on/off or 1/0. Numbers are written with "." whatever
// the locale.

#include <array>
#include <map>
#include <string>
#include <vector>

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
  // Telegrams are sent but not printed on standard output (a service's journal).
  bool quietTelegrams = false;
  // Measurements a second; 0: each mode's own rate; infinity: every camera frame.
  double measureRate = 0.0;
  // Marker measurement options: sub-pixel corners, the One-Euro pose filter and its two
  // parameters, and the search near the last place.
  bool precision = false;
  bool poseFilter = false;
  double poseFilterMinCutoff = 1.0;
  double poseFilterBeta = 0.007;
  bool fastDetection = false;
  // The calibration board: "chessboard" (the run's arguments give its corners) or "charuco"
  // with its squares across and down, square and marker sides (mm) and dictionary.
  std::string calibrationBoard = "chessboard";
  int charucoSquaresX = 7, charucoSquaresY = 5;
  double charucoSquare = 30.0, charucoMarker = 22.0;
  std::string charucoDictionary = "4x4_100";
  // What marker mode measures against (checked at "Aruco Start") and the origin the operator
  // set, as the file keeps them; empty for none.
  std::string markerTarget = "single";
  std::string markerOrigin;
  // The camera's name in every output; empty for the computer's host name.
  std::string cameraName;
  // The outputs besides the telegram, each the keys of its [outputN] section in file order.
  std::vector<std::map<std::string, std::string>> outputs;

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
// A UTF-8 byte-order mark at the start is skipped; text from the file in the message has its
// control characters escaped.
LoadedSettings LoadSettings(const std::string& path);

// Writes every key into the file; its comments, unknown keys and other lines stay as they are.
// Returns an empty text on success, else one line that tells why the file could not be
// written (then the file is unchanged).
std::string SaveSettings(const AppSettings& settings, const std::string& path);

// Writes only the keys whose values differ between `before` and `now`, as SaveSettings does;
// nothing at all when none differs.
std::string SaveChangedSettings(const AppSettings& before, const AppSettings& now,
                                const std::string& path);

}  // namespace cvpos
