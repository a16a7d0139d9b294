#pragma once
// The marker pose estimator: finds the wanted ArUco marker every 40 ms and computes the
// camera's position and attitude relative to it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "app/app.h"
#include "camera/capture.h"

namespace cvpos {

// Period of the marker tick, counted from the end of one run to the start of the next.
constexpr int kArucoTickMs = 40;
// Length of the drawn axes, in the unit of the marker size.
constexpr double kArucoAxisLength = 10.0;
// The dictionary the list starts with; an unknown list text falls back to it.
inline const std::string kDefaultArucoDictionary = "4x4_100";

// What an estimator is built from: the entries, the dictionary list and the calibration files.
struct ArucoSettings {
  int id_to_find = 1;
  double marker_size = 10.0;
  cv::Matx33d camera_matrix = cv::Matx33d::eye();
  std::vector<double> camera_distortion;
  std::string dictionary = kDefaultArucoDictionary;
};

// The OpenCV dictionary behind a text of the dictionary list ("4x4_100", "5x5_100",
// "Classic"); nothing for any other text.
std::optional<cv::aruco::PREDEFINED_DICTIONARY_NAME> DictionaryByName(const std::string& name);

// The camera's pose relative to a marker seen with rotation vector `rvec` and translation
// `tvec` (marker frame to camera frame).
struct CameraPose {
  // The camera's position in the marker's frame: p = -R^T t.
  cv::Vec3d position;
  // Roll, pitch, yaw in degrees of R_flip * R^T; unset when that matrix fails the rotation test.
  std::optional<cv::Vec3d> attitude;
};
CameraPose CameraPoseFromMarker(const cv::Vec3d& rvec, const cv::Vec3d& tvec,
                                const cv::Matx33d& R_flip);

// Why a calibration cannot serve the estimator (wrong shape, unusable values), or nothing when
// it can. `matrix` and `distortion` are the matrices as the calibration files give them.
std::optional<std::string> CalibrationProblem(const cv::Mat& matrix, const cv::Mat& distortion);

class Aruco : public std::enable_shared_from_this<Aruco> {
 public:
  // Throws std::invalid_argument for a dictionary text that is none of the list's three.
  Aruco(App& app, std::shared_ptr<Capture> cap, const ArucoSettings& settings);

  // Reads the entries, the dictionary list and the calibration files as "Aruco Start" does,
  // printing a line for each fallback; nullptr (after printing why) when a calibration file is
  // missing or unusable.
  static std::shared_ptr<Aruco> FromEntries(App& app, std::shared_ptr<Capture> cap);

  static bool isRotationMatrix(const cv::Matx33d& R);
  // Angles (x, y, z) in radians of R = Rz(z) Ry(y) Rx(x). Throws std::invalid_argument for a
  // matrix that fails isRotationMatrix: its angles would mean nothing.
  static cv::Vec3d rotationMatrixToEulerAngles(const cv::Matx33d& R);

  // The marker tick: ends without re-arming once tracking mode is on, marker mode is off or
  // this estimator is no longer the first in aList; otherwise works and re-arms in 40 ms.
  void Aruco_run();

  App& app;
  std::shared_ptr<Capture> cap;
  int id_to_find = 1;
  double marker_size = 10.0;
  double x = 0, y = 0, z = 0;
  double roll = 0, pitch = 0, yaw = 0;
  bool marking = false;
  cv::Matx33d camera_matrix;
  std::vector<double> camera_distortion;
  cv::Matx33d R_flip{1, 0, 0, 0, -1, 0, 0, 0, -1};
  cv::Ptr<cv::aruco::Dictionary> aruco_dict;
  cv::Ptr<cv::aruco::DetectorParameters> parameters;
  // The list text the dictionary was chosen by ("4x4_100", "5x5_100" or "Classic").
  std::string dictionary;
  cv::Mat frame;

 private:
  // One run's work: read, detect, estimate, draw, show.
  void Track_marker();
  cv::Mat gray_;
};

// "Aruco Start": stops all trackers, builds one estimator and starts its 40 ms tick.
void Aruco_Click(App& app);

}  // namespace cvpos
