#pragma once
// What a calibration is worth beyond its mean error: the uncertainty map after a run, the
// cross-check of two halves of the views, and the check of the written calibration on new
// pictures (has the camera drifted since?).

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/board_finder.h"
#include "calibration/calibration_file.h"
#include "calibration/calibration_run.h"
#include "calibration/uncertainty.h"

namespace cvpos {

// Written beside the calibration files (with "-notok" beside a "Not OK" result).
inline const std::string kUncertaintyPicture = calib_path + "uncertainty.png";
inline const std::string kUncertaintyText = calib_path + "uncertainty.txt";
inline const std::string kCrossCheckPicture = calib_path + "crosscheck.png";
inline const std::string kCrossCheckText = calib_path + "crosscheck.txt";

// Works out the uncertainty map of a run that wrote its calibration, draws it over
// `background` and writes it and its figures beside the files; fills `out.trust`.
void AddUncertainty(CalibrationOutcome& out, const cv::Mat& background);

// The calibration run with the board chosen, then its uncertainty map. Arguments and hooks
// as RunCalibration takes them.
CalibrationOutcome RunTrustedCalibration(const std::vector<std::string>& args,
                                         const CalibrationHooks& hooks, const BoardChoice& board);

// The cross-check of a run's views, drawn and written beside the calibration files.
struct CrossCheckReport {
  CrossCheck check;
  // One line for the operator.
  std::string line;
  cv::Mat picture;
};
CrossCheckReport RunCrossCheck(const CalibrationOutcome& run, const cv::Mat& background);

// A camera whose reprojection error on new views is above this (pixels) has changed.
constexpr double kDriftErrorPx = 1.0;
// A focal length this share away from the calibrated one has changed (when the views measure
// it that well).
constexpr double kDriftFocalShare = 0.01;

// Exit status of `--check-calibration`.
enum class DriftVerdict { Matches = 0, Drifted = 1, CannotTell = 2 };

struct DriftResult {
  DriftVerdict verdict = DriftVerdict::CannotTell;
  int views = 0;
  // Reprojection error (root mean square, pixels) of the calibration on the new views, each
  // view's pose fitted, the camera kept.
  double rms = 0;
  // The focal length the new views ask for against the calibrated one (0.03: 3 % longer), and
  // how well they measure it; unset (nan) with too few views.
  double focalChange = 0;
  double focalDeviation = 0;
  bool focalMeasured = false;
  // The verdict with its figures, one line.
  std::string line;
};

// Checks `mtx` and `dist` on board views in pictures of `picture` size without changing them.
DriftResult CheckDrift(const CalibrationViews& views, cv::Size picture, const cv::Mat& mtx,
                       const cv::Mat& dist);

// The same on the pictures of a folder (every readable file; result pictures are left out),
// against the calibration files in the working directory.
DriftResult CheckCalibrationFolder(const std::string& folder, const BoardChoice& board,
                                   const std::string& matrixPath = kCameraMatrixFile,
                                   const std::string& distortionPath = kDistortionFile);

}  // namespace cvpos
