#pragma once
// The calibration files: one matrix row per line, values as "%.18e" separated by "," without
// spaces, every line ending in "\n". Read back to exactly the same doubles.

#include <string>

#include <opencv2/core.hpp>

namespace cvpos {

// Where the calibration lives, relative to the working directory.
inline const std::string calib_path = "./Calibration/";
inline const std::string kCameraMatrixFile = calib_path + "cameraMatrix.txt";
inline const std::string kDistortionFile = calib_path + "cameraDistortion.txt";

// The most a calibration file may hold; a real one has a few hundred bytes.
constexpr size_t kMaxCalibrationFileBytes = 64 * 1024;

// Reads a file written by Write_calibration_file (lines may also end in "\r\n"; one trailing
// blank line, a missing final line break and a UTF-8 byte-order mark at the start are
// accepted). Only a regular file of at most kMaxCalibrationFileBytes is read: a FIFO, a device
// or anything larger is refused at once, without waiting or reading it. Returns a CV_64F matrix
// with one row per line, or an empty matrix with `error` telling what is wrong (missing file, a
// field that is not a finite real number, lines of unequal length, ...).
cv::Mat Read_calibration_file(const std::string& path, std::string* error = nullptr);

// Writes a matrix of doubles (any numeric type is converted) in the text form above, replacing
// an earlier file only once the new one is complete. False with `error` when the file cannot be
// written (the folder missing, for example).
bool Write_calibration_file(const std::string& path, const cv::Mat& matrix,
                            std::string* error = nullptr);

// The text form of a matrix, as written to a file.
std::string CalibrationText(const cv::Mat& matrix);

}  // namespace cvpos
