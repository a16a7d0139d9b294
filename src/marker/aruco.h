#pragma once
// The marker pose estimator: finds the wanted ArUco marker every 40 ms and computes the
// camera's position and attitude relative to it.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "app/app.h"
#include "app/capture.h"

namespace cvpos {

// What an estimator is built from: the entries, the dictionary list and the calibration files.
struct ArucoSettings {
  int id_to_find = 1;
  double marker_size = 10.0;
  cv::Matx33d camera_matrix = cv::Matx33d::eye();
  std::vector<double> camera_distortion;
  std::string dictionary = "4x4_100";
};

class Aruco : public std::enable_shared_from_this<Aruco> {
 public:
  Aruco(App& app, std::shared_ptr<Capture> cap, const ArucoSettings& settings);

  // Reads the entries, the dictionary list and the calibration files as "Aruco Start" does,
  // printing a line for each fallback; nullptr (after printing why) when a calibration file is
  // missing or unusable.
  static std::shared_ptr<Aruco> FromEntries(App& app, std::shared_ptr<Capture> cap);

  static bool isRotationMatrix(const cv::Matx33d& R);
  // Angles (x, y, z) in radians of R = Rz(z) Ry(y) Rx(x).
  static cv::Vec3d rotationMatrixToEulerAngles(const cv::Matx33d& R);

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
  cv::Mat frame;
};

// "Aruco Start": stops all trackers, builds one estimator and starts its 40 ms tick.
void Aruco_Click(App& app);

}  // namespace cvpos
