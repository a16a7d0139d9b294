/*
 * Builds a board description from the settings and the calibration arguments, has a folder of
 * pictures checked against it, and reports one line and an exit status. An exception only replaces
 * the line, so the status is then the verdict a fresh DriftResult starts with.
 */
#include "app/check_calibration.h"

#include <cstdio>
#include <exception>

#include <opencv2/core.hpp>

#include "calibration/calibration_trust.h"

namespace cvpos {

BoardChoice CalibrationBoardFrom(const AppSettings& settings,
                                 const std::vector<std::string>& args) {
  BoardChoice b;
  ParseBoardKind(settings.calibrationBoard, &b.kind);
  SettingsReading reading = ReadCalibrationSettings(args);
  // Unreadable arguments leave pattern and criteria at BoardChoice's own defaults.
  if (reading.error.empty()) {
    b.pattern = PatternSize(reading.settings);
    b.criteria = RefinementCriteria(reading.settings);
  }
  b.charuco.squaresX = settings.charucoSquaresX;
  b.charuco.squaresY = settings.charucoSquaresY;
  b.charuco.squareLength = settings.charucoSquare;
  b.charuco.markerLength = settings.charucoMarker;
  b.charuco.dictionary = settings.charucoDictionary;
  return b;
}

int RunCalibrationCheck(const CommandLine& cl, const AppSettings& settings) {
  DriftResult r;
  try {
    r = CheckCalibrationFolder(cl.checkCalibration, CalibrationBoardFrom(settings, cl.args));
  } catch (const cv::Exception& e) {
    // Caught before std::exception, its base class, to reach err.
    r.line = "Cannot check the calibration: " + e.err;
  } catch (const std::exception& e) {
    r.line = std::string("Cannot check the calibration: ") + e.what();
  }
  std::printf("%s\n", r.line.c_str());
  std::fflush(stdout);
  return static_cast<int>(r.verdict);
}

}  // namespace cvpos
