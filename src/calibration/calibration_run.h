#pragma once
// The chessboard calibration run without any widget: settings from the argument vector, the
// picture listing, the per-picture corner search, the calibration, the undistorted sample
// picture, the calibration files and the texts the calibration window shows.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace cvpos {

// Fewer matching files than this and the run does not even look at them.
constexpr int kMinMatchingFiles = 9;
// Fewer pictures with a found chessboard than this and the run does not calibrate.
constexpr int kMinFoundViews = 25;
// A mean reprojection error (rounded to four decimals) below this is " OK ".
constexpr double kErrorLimit = 0.1;
// Sub-pixel refinement: at most ITERATIONS (argument 5, by default 33) iterations, or until a
// corner moves less than 0.001 pixel.
constexpr int kRefineIterations = 33;
constexpr int kMaxRefineIterations = 1000;
constexpr double kRefineEpsilon = 0.001;
// Two views whose corners lie this close on average (pixels) show the board the same way.
constexpr double kSameViewPx = 2.0;
// Fewer different views than this cannot fix the camera's focal lengths and centre.
constexpr int kMinDistinctViews = 3;
// A focal length or centre coordinate whose standard deviation exceeds this share of its value
// is too uncertain to be " OK ".
constexpr double kMaxRelativeDeviation = 0.05;
// findChessboardCorners needs more than two corners each way; the upper limit keeps the
// object points of a mistyped argument from eating the memory.
constexpr int kMinCorners = 3;
constexpr int kMaxCorners = 1000;

// The result picture, written in the working directory.
inline const std::string kResultPicture = "calibresult.png";

// Printed when the command line does not override the defaults.
inline const std::string kNotEnoughInputs =
    "\n Not enough inputs are provided. Using the default values.\n\n type -h for help";
inline const std::string kNeedMorePictures =
    "In order to calibrate you need at least 25 good pictures...";
inline const std::string kEnoughPictures = "You have the number of pictures needed to calibrate";

// The settings of one run, defaults first; the command line may override them.
struct CalibrationSettings {
  // Folder that holds the pictures.
  std::string workingFolder = "./Cal_Images";
  // File ending of the pictures, without the dot.
  std::string imageType = "jpg";
  // Rows of inner chessboard corners.
  int nRows = 9;
  // Inner corners per row.
  int nCols = 6;
  // Iteration limit of the corner refinement (its whole part), from 1 to kMaxRefineIterations.
  double dimension = 33;
};

struct SettingsReading {
  CalibrationSettings settings;
  // Fewer than five overrides were given: the defaults stand and the operator is told so.
  bool notEnoughInputs = false;
  // Why the overrides cannot be used; the run stops before listing anything.
  std::string error;
};

// Reads the settings from the program's name and positional arguments (entry 0 is the name).
// "-h" and "--h" get no special treatment here: help is answered at program start.
SettingsReading ReadCalibrationSettings(const std::vector<std::string>& args);

// EPS + MAX_ITER with the settings' iteration limit (33 by default) and 0.001.
cv::TermCriteria RefinementCriteria(const CalibrationSettings& s = CalibrationSettings{});

// Pattern size as OpenCV takes it: columns first.
inline cv::Size PatternSize(const CalibrationSettings& s) {
  return cv::Size(s.nCols, s.nRows);
}

// One point per inner corner on a grid of unit squares, x running fastest.
std::vector<cv::Point3f> MakeObjectPoints(int nRows, int nCols);

// "<folder>/*.<ending>" as the operator would write it.
std::string PicturePattern(const CalibrationSettings& s);

struct PictureListing {
  // "<folder>/<name>" for every matching file, in the order the folder lists them.
  std::vector<std::string> files;
  // Set when the folder cannot be listed (missing, not a folder, no permission).
  std::string error;
};

// The files of `folder` whose names match "*.<imageType>" as a shell wildcard: case counts,
// names beginning with a dot are left out, sub-folders are not files. Not sorted.
PictureListing ListPictureFiles(const std::string& folder, const std::string& imageType);

// Files whose path contains this are earlier result pictures: counted, never processed.
bool IsResultPicturePath(const std::string& path);

enum class PictureKind { Skipped, Unreadable, Found, NotFound };

struct PictureResult {
  PictureKind kind = PictureKind::Unreadable;
  // The colour picture, with the corners drawn when they were found.
  cv::Mat color;
  // Size of the grey picture; empty for skipped and unreadable files.
  cv::Size size;
  // The refined corners when the pattern was found.
  std::vector<cv::Point2f> corners;
  // Why an unreadable file could not be used.
  std::string problem;
};

// Reads a calibration picture into r.color; false (r.kind and r.problem then say why) for the
// result picture (skipped), a picture over the bound (judged by its header, never decoded) or
// a file OpenCV cannot read.
bool LoadCalibrationPicture(const std::string& path, PictureResult& r);

// Reads one picture, searches the chessboard and refines its corners. A picture in which
// OpenCV's quick check sees no board is not searched further: the full search of a picture
// without a board can take seconds.
PictureResult ProcessPicture(const std::string& path, cv::Size pattern,
                             const cv::TermCriteria& criteria);

struct CameraCalibration {
  cv::Mat mtx;   // 3x3 CV_64F
  cv::Mat dist;  // 1x5 CV_64F: k1, k2, p1, p2, k3
  std::vector<cv::Mat> rvecs, tvecs;
  // Standard deviations of fx, fy, cx, cy, k1, k2, p1, p2, k3, ... (OpenCV's order), CV_64F.
  cv::Mat stdDevIntrinsics;
};

// calibrateCamera without initial guess and with default flags. Throws cv::Exception when
// OpenCV refuses the views and std::runtime_error when it returns unusable numbers.
CameraCalibration CalibrateViews(const std::vector<std::vector<cv::Point3f>>& objpoints,
                                 const std::vector<std::vector<cv::Point2f>>& imgpoints,
                                 cv::Size imageSize);

// Sum over the views of (L2 distance between found and projected corners / corners), divided
// by the number of views. Not rounded.
double MeanReprojectionError(const std::vector<std::vector<cv::Point3f>>& objpoints,
                             const std::vector<std::vector<cv::Point2f>>& imgpoints,
                             const CameraCalibration& cal);

// Four decimals, rounded from the exact value as printf does (an exact half to the even digit).
double RoundToFourDecimals(double v);
// The shortest decimal text that reads back to v, never in exponent form and always with a
// digit after the point: "0.0234", "0.1", "1.5", "0.0".
std::string ShortestDecimal(double v);
// " OK " below the limit, "Not OK" from it on.
std::string ErrorStatusValue(double printError);

// How many of the views show the board differently from every other (mean corner distance of
// kSameViewPx or more).
int DistinctViews(const std::vector<std::vector<cv::Point2f>>& imgpoints);

// Why a calibration is not " OK " beyond its error: too few different views, or a focal length
// or centre too uncertain. Empty when there is nothing to say.
std::vector<std::string> VarietyProblems(int distinctViews, const CameraCalibration& cal);

struct UndistortedSample {
  // The undistorted picture cropped to the valid region; empty when that region is empty.
  cv::Mat picture;
  cv::Rect roi;
};

// Undistorts with alpha 1 (every source pixel kept) and crops to the valid region.
UndistortedSample UndistortSample(const cv::Mat& sample, const cv::Mat& mtx, const cv::Mat& dist);

// Where a run is, for a progress display.
struct CalibrationProgress {
  enum class Step { Pictures, Calibrating };
  Step step = Step::Pictures;
  // Pictures searched so far and pictures listed (Pictures); views calibrated (Calibrating).
  int searched = 0;
  int total = 0;
};

// "Pictures searched: 12 of 56", then "Calibrating with 30 views".
std::string ProgressText(const CalibrationProgress& p);

// What the run needs from its surroundings. A run may execute on a worker thread: then every
// hook is called there.
struct CalibrationHooks {
  // One flushed line on standard output.
  std::function<void(const std::string&)> print;
  // Shows a picture with its found corners (colour, BGR); may be empty.
  std::function<void(const cv::Mat&)> showFound;
  // Tells where the run is; may be empty.
  std::function<void(const CalibrationProgress&)> progress;
  // Asked between the steps; true stops the run before it writes anything. May be empty.
  std::function<bool()> cancelled;
  // Searches one picture for another board than the chessboard of the arguments (the
  // ChArUco board): fills the picture's result and the corners' points on the board. Empty:
  // the chessboard.
  std::function<PictureResult(const std::string& path, std::vector<cv::Point3f>* objectPoints)>
      findBoard;
};

// Printed when a run stops on request.
inline const std::string kRunCancelled = "Calibration run cancelled: nothing written";

// What a run leaves behind for the window, and what tests look at.
struct CalibrationOutcome {
  // New texts of the first message line, `label_Error` and `Error_status`; unset = unchanged.
  std::optional<std::string> message;
  std::optional<std::string> errorText;
  std::optional<std::string> statusText;

  CalibrationSettings settings;
  std::vector<std::string> files;
  // Pictures left out because their size is not that of the others, in listing order.
  std::vector<std::string> sizeSkipped;
  int nPatternFound = 0;
  // Views that differ from each other (see DistinctViews).
  int distinctViews = 0;
  // Why the result is "Not OK"; empty when it is " OK ".
  std::vector<std::string> notOkReasons;
  // Where the calibration was written: the usual files, or beside them when a "Not OK"
  // result must not replace the calibration that was there.
  std::string matrixPath, distortionPath;
  // The picture undistorted into the result picture.
  std::string imgNotGood;
  // Size given to calibrateCamera: that of most found boards (ties: of the first picture read).
  cv::Size imageSize;
  CameraCalibration calibration;
  double Print_Error = 0;
  // The picture of each calibrated view, in the order of the calibration's rvecs and tvecs.
  std::vector<std::string> viewFiles;
  // Root mean square reprojection error of each of those views, in pixels (ViewErrors).
  std::vector<double> viewErrors;
  // The same over all corners of all views: what calibrateCamera calls its RMS error.
  double rmsError = 0;
  // The views calibrated: their board points and corners, in the order of viewFiles.
  std::vector<std::vector<cv::Point3f>> objectPoints;
  std::vector<std::vector<cv::Point2f>> imagePoints;
  // How far the written calibration can be trusted (uncertainty.h); filled after the run.
  struct Trust {
    // The uncertainty map was worked out; else `problem` says why not.
    bool mapped = false;
    std::string problem;
    // Figures of the map in pixels, and advice on where more views are needed.
    double worst = 0, centre = 0, edges = 0;
    // The map's grid (uncertainty.h's PictureMap::px), CV_64F.
    cv::Mat grid;
    std::string advice;
    // The map drawn over the sample picture, and where it and its figures were written.
    cv::Mat picture;
    std::string picturePath, textPath;
  } trust;
  // The pair this run replaced was moved to Calibration/previous/.
  bool previousKept = false;
  // Both calibration files were written.
  bool written = false;
  // The run stopped on request before writing anything.
  bool cancelled = false;
};

// A "Not OK" result goes beside the calibration files it would replace, under these names.
inline const std::string kNotOkSuffix = "-notok";
std::string NotOkPath(const std::string& path);

// One run, in the working directory. Never ends the process.
CalibrationOutcome RunCalibration(const std::vector<std::string>& args,
                                  const CalibrationHooks& hooks);

}  // namespace cvpos
