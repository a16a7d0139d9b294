#pragma once
// One generation of calibration history: a new calibration never simply overwrites the old
// one. Before the pair in Calibration/ is replaced it moves to Calibration/previous/, and
// RestorePrevious swaps the two pairs back, so a restore can itself be undone.
//
// Every file is written beside its target under a temporary name and renamed over it only
// once all of them are complete: a failure (folder missing or not writable, disk full) leaves
// both pairs exactly as they were.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/calibration_file.h"

namespace cvpos {

// Where the earlier pair is kept, relative to the working directory.
inline const std::string kPreviousFolder = calib_path + "previous/";
inline const std::string kPreviousCameraMatrixFile = kPreviousFolder + "cameraMatrix.txt";
inline const std::string kPreviousDistortionFile = kPreviousFolder + "cameraDistortion.txt";

// Writes the camera matrix and the distortion coefficients as the calibration files (in the
// text form of Write_calibration_file). A complete pair already there moves to
// Calibration/previous/ (created when missing), replacing what was kept before; an incomplete
// pair is not worth keeping and the earlier kept pair stays. False with `error` when anything
// cannot be written; then no file has changed.
// Files in `alongside` (the run's result picture) are written in the same commit: all of them
// or none.
struct FileToWrite {
  std::string path;
  std::string bytes;
};
bool ReplaceCalibration(const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                        std::string* error = nullptr,
                        const std::vector<FileToWrite>& alongside = {});

// Writes the files together: each in full under a temporary name beside it, then all renamed
// over their targets; a rename that fails puts back the ones already done. False with `error`;
// then no file has changed.
bool WriteFilesTogether(const std::vector<FileToWrite>& files, std::string* error = nullptr);

// Calibration/previous/ holds a pair that RestorePrevious would take back.
bool HasPreviousCalibration();

// Swaps the kept pair and the calibration files: the kept pair becomes the calibration and the
// current pair, when complete, becomes the kept one. False with `error` when there is no usable
// kept pair (a 3 x 3 matrix and coefficients that read back) or anything cannot be written;
// then no file has changed.
bool RestorePrevious(std::string* error = nullptr);

}  // namespace cvpos
