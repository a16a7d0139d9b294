#pragma once
// The marker pose estimator: finds the wanted ArUco marker in a frame and computes the camera's
// position and attitude relative to it. Frame in, reading out: no timer, camera or window here.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "marker/one_euro_filter.h"
#include "marker/target.h"
#include "measurement/measurement.h"
#include "pose/pose.h"

namespace cvpos {


// Period of the marker cycle, counted from the end of one run to the start of the next.
constexpr int kArucoTickMs = 40;
// Length of the drawn axes, in the unit of the marker size.
constexpr double kArucoAxisLength = 10.0;
// The dictionary the list starts with; an unknown list text falls back to it.
inline const std::string kDefaultArucoDictionary = "4x4_100";
// The target list beside the dictionary list.
inline const std::string kTargetList = "aruco_target_drop";

// Fast detection (ArUco3): markers whose side is at least this share of the picture's longer
// side are looked for in a picture scaled down to suit them; smaller ones are not found.
constexpr float kFastDetectionMinMarkerRatio = 0.08f;

// What an estimator is built from: the entries, the dictionary list, the calibration files and
// the opt-in options (all off by default: the estimator then works as it always did).
struct ArucoSettings {
  // The wanted marker's id.
  int id_to_find = 1;
  // The marker's side; x, y, z come out in its unit.
  double marker_size = 10.0;
  cv::Matx33d camera_matrix = cv::Matx33d::eye();
  std::vector<double> camera_distortion;
  // "4x4_100", "5x5_100" or "Classic".
  std::string dictionary = kDefaultArucoDictionary;

  // Precision mode: the wanted marker's corners refined to sub-pixel accuracy and the pose
  // solved for a square (SOLVEPNP_IPPE_SQUARE) instead of the general iterative solver.
  // A target of several markers has its corners refined from their edges in either mode.
  bool precision = false;
  // Pose filter: of the two poses a flat square allows, keep the one that agrees with the last
  // accepted pose, and refuse a pose that jumped further than any motion could (that frame
  // counts as one without the marker).
  bool poseFilter = false;
  // One-Euro smoothing of the reported values (see one_euro_filter.h); off by default.
  bool smoothing = false;
  // Its cutoff at rest in Hz (lag at rest 1 / (2 pi minCutoff)) and its speed coefficient.
  double smoothingMinCutoff = 1.0;
  double smoothingBeta = 0.05;
  // Fast detection: ArUco3's scaled-down search (see kFastDetectionMinMarkerRatio).
  bool fastDetection = false;

  // What is measured against: the wanted marker alone by default; a board or a map of markers
  // fused into one pose otherwise (a map's entries loaded).
  TargetSpec target;
  // Set: the values are given relative to this origin instead of in the target's frame.
  std::optional<PoseOrigin> origin;
};

// The OpenCV dictionary behind a text of the dictionary list ("4x4_100", "5x5_100",
// "Classic"); nothing for any other text.
std::optional<cv::aruco::PREDEFINED_DICTIONARY_NAME> DictionaryByName(const std::string& name);

// Bounds of a usable calibration, generous: nothing a real camera gives comes near them.
// The largest picture side OpenCV reads (CV_IO_MAX_IMAGE_WIDTH and _HEIGHT default to 2^20).
constexpr double kLargestPictureSide = 1 << 20;
// Focal lengths in pixels: from a fraction of a pixel (wider than any fisheye on the smallest
// picture) to a thousand largest picture sides (a view far narrower than a hundredth of a degree).
constexpr double kSmallestFocalLength = 1e-2;
constexpr double kLargestFocalLength = 1000.0 * kLargestPictureSide;
// The principal point may lie off the picture, but not further than ten largest picture sides.
constexpr double kLargestPrincipalPointOffset = 10.0 * kLargestPictureSide;
// Distortion coefficients of real lenses, rational and thin-prism models included, stay far
// below this in magnitude.
constexpr double kLargestDistortionCoefficient = 1e5;

// Why a calibration cannot serve the estimator (wrong shape, values no camera has), or nothing
// when it can. `matrix` and `distortion` are the matrices as the calibration files give them.
std::optional<std::string> CalibrationProblem(const cv::Mat& matrix, const cv::Mat& distortion);

// The "Aruco size [cm]" entry: a positive real number, with "." or "," as the decimal mark
// ("15,5" is 15.5, as a European keyboard types it). A text holding both marks, or several
// commas, is refused rather than guessed. Blanks around it are fine; nothing for anything else,
// an empty text included, and for values the pose estimation cannot use (0, negative, nan, inf).
std::optional<double> ParseMarkerSizeEntry(const std::string& text);

// Where the package (installed under /usr) puts the demo scene's calibration; see
// packaging/CMakeLists.txt.
inline constexpr const char* kDemoCalibrationFolder = "/usr/share/cvpos/demo/Calibration";

// A folder holding the demo scene's cameraMatrix.txt and cameraDistortion.txt (the package
// installs them), read by "Aruco Start" when ./Calibration has no camera matrix; set while the
// camera is the demo scene, empty otherwise (the start). A real camera never gets the demo's
// calibration.
void SetDemoCalibrationFolder(const std::string& folder);

std::string DemoCalibrationFolder();

// The texts of the marker entries as the operator typed or chose them.
struct MarkerEntryTexts {
  std::string id, size, dictionary, target;
};
// Which entries could be used: true (white), false (pink), nothing when the start ended before
// the entry was looked at.
struct MarkerEntryVerdict {
  std::optional<bool> id, size, dictionary, target;
};

// The settings "Aruco Start" starts with, from the entries and the calibration files: invalid
// entries print their line and fall back (id 1, size 10, the default dictionary). An empty
// entry is no fault: it takes the default quietly. Nothing (after printing "Aruco Start:
// <file>: <what>; marker mode not started") when a calibration file is missing or unusable, or
// when the target text or its map file is. The opt-in options stay off: the caller sets them.
std::optional<ArucoSettings> ArucoSettingsFromEntries(
    const MarkerEntryTexts& entries, const std::function<void(const std::string&)>& print,
    MarkerEntryVerdict* verdict = nullptr);

// The opt-in marker options, switched on by the command line, the settings or the window's
// check boxes; "Aruco Start" hands them to the estimator.
struct MarkerOptions {
  bool precision = false;
  bool poseFilter = false;
  double filterMinCutoff = 1.0;
  double filterBeta = 0.007;
  bool fastDetection = false;
};
void ApplyMarkerOptions(const MarkerOptions& o, ArucoSettings& s);

// An origin as the settings file keeps it: "x y z roll pitch yaw HH:MM:SS" (the camera's pose
// in the target's frame when it was set), numbers with "."; empty for none.
std::string OriginText(const std::optional<PoseOrigin>& origin);
// Nothing for an empty text or one that is not seven fields of that form.
std::optional<PoseOrigin> ParseOriginText(const std::string& text);
// The local wall-clock time of `t` as an origin is stamped: "14:02:11".
std::string WallClockText(std::chrono::system_clock::time_point t);

class Aruco {
 public:
  // Throws std::invalid_argument for a dictionary text that is none of the list's three.
  explicit Aruco(const ArucoSettings& settings);

  // One frame (8-bit BGR): detect, estimate, and draw the markers and the target's axes
  // on *annotate when the wanted marker is seen (an empty *annotate becomes a copy of bgr
  // first). While the marker is not seen (out of view, a pose that is not finite, or a jump
  // refused by the pose filter) the reading keeps the last good values with seen false.
  // `captured` is the frame's capture time: it becomes lastSeen and paces the filters.
  // OpenCV refusing the work throws cv::Exception; the reading then counts the frame as one
  // without the marker and keeps the last good values.
  MarkerReading Track(const cv::Mat& bgr, cv::Mat* annotate,
                      std::chrono::steady_clock::time_point captured);
  MarkerReading Track(const cv::Mat& bgr, cv::Mat* annotate) {
    return Track(bgr, annotate, std::chrono::steady_clock::now());
  }

  const ArucoSettings& settings() const { return settings_; }
  // The reading of the last Track (the initial one before any).
  const MarkerReading& reading() const { return reading_; }
  const cv::aruco::Dictionary& dictionary() const { return *dictionary_; }
  // Where the target's markers sit in its frame.
  const TargetLayout& layout() const { return layout_; }

  // The origin at the last accepted pose (in the target's frame, whatever origin is set),
  // stamped `setAt`; nothing before the first sighting.
  std::optional<PoseOrigin> OriginHere(const std::string& setAt) const;
  // From the next frame on, values relative to `origin`; nothing gives the target's frame.
  void SetOrigin(std::optional<PoseOrigin> origin);

  // Kept for the callers that know them by these names; see pose/pose.h.
  static bool isRotationMatrix(const cv::Matx33d& R) { return IsRotationMatrix(R); }
  static cv::Vec3d rotationMatrixToEulerAngles(const cv::Matx33d& R) { return EulerAngles(R); }

 private:
  struct Solution {
    cv::Vec3d rvec, tvec;
    cv::Matx33d R;
    double error = 0.0;  // mean reprojection error, pixels
  };
  // Moves the corners to sub-pixel accuracy (precision mode).
  void Refine(std::vector<cv::Point2f>& corners) const;
  // Moves each corner to the meeting point of lines fitted to its two sides' outer edges;
  // `module` is a bit cell's side in pixels, `spacing` the pixels between edge points. Leaves
  // them where they are when an edge is not found cleanly.
  void RefineFromEdges(std::vector<cv::Point2f>& corners, double module, double spacing) const;
  // The outer edge points of each side (undistorted pixels); false when a side shows too few.
  bool EdgePoints(const std::vector<cv::Point2f>& corners, double module, double spacing,
                  std::array<std::vector<cv::Point2f>, 4>* sides) const;
  // The corners where the four side lines (undistorted pixels, side 0 first) meet, when none
  // moves further than the edges allow.
  bool CornersFromLines(const std::array<cv::Vec4f, 4>& lines, double module,
                        std::vector<cv::Point2f>& corners) const;
  // A grid board's markers: corners from lines fitted through whole rows and columns.
  void RefineGridFromEdges(std::vector<std::vector<cv::Point2f>*>& markers,
                           const std::vector<int>& ids) const;
  // The target's pose (target frame -> camera) from every marker of it found, the markers and
  // corners that do not fit left out and counted in reading_; nothing when none is found.
  std::optional<Solution> Fuse(std::vector<std::vector<cv::Point2f>>& corners,
                               const std::vector<int>& ids,
                               std::vector<std::vector<cv::Point2f>>* used,
                               std::vector<int>* usedIds);
  // The pose solutions for one marker's corners, best first.
  std::vector<Solution> Solve(const std::vector<cv::Point2f>& corners) const;
  // The solution to accept, or nothing when the pose filter refuses them all.
  std::optional<Solution> Choose(const std::vector<Solution>& solutions,
                                 std::chrono::steady_clock::time_point captured);
  double ReprojectionError(const std::vector<cv::Point2f>& corners, const cv::Vec3d& rvec,
                           const cv::Vec3d& tvec) const;
  void Smooth(const CameraPose& pose, double dt);

  ArucoSettings settings_;
  cv::Ptr<cv::aruco::Dictionary> dictionary_;
  cv::Ptr<cv::aruco::DetectorParameters> parameters_;
  std::vector<cv::Point3f> objectCorners_;
  TargetLayout layout_;
  // Layout index of each id of the target.
  std::vector<int> indexOfId_;
  // Every corner of the target lies in its z = 0 plane (boards; maps laid out flat).
  bool planar_ = true;
  MarkerReading reading_;
  std::optional<Solution> accepted_;
  std::chrono::steady_clock::time_point acceptedAt_{};
  // The pose filter's count of frames in which the other solution fitted better, net.
  int branchVotes_ = 0;
  // x, y, z, roll, pitch, yaw; the angles are filtered unwrapped.
  std::vector<OneEuroFilter> smoothers_;
  std::optional<std::chrono::steady_clock::time_point> smoothedAt_;
  std::array<double, 3> unwrapped_{};
  std::array<double, 3> lastRawAngles_{};
  cv::Mat gray_;
};

}  // namespace cvpos
