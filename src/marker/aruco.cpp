#include "marker/aruco.h"

#include <cmath>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "app/display.h"
#include "app/guard.h"
#include "app/numbers.h"
#include "calibration/calibration_file.h"
#include "tracking/tracker_set.h"

namespace cvpos {

namespace {

constexpr double kDegreesPerRadian = 180.0 / CV_PI;
// Below this, I - R^T R counts as zero and sy as zero (pitch at +-90 degrees).
constexpr double kRotationTolerance = 1e-6;

// The counts of distortion coefficients OpenCV's camera models take.
bool IsDistortionCount(int n) {
  return n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
}

// A marker side the pose estimation can use: it takes the side as a float.
bool IsUsableMarkerSize(double size) {
  float f = static_cast<float>(size);
  return std::isfinite(size) && std::isfinite(f) && f > 0.0f;
}

}  // namespace

std::optional<cv::aruco::PREDEFINED_DICTIONARY_NAME> DictionaryByName(const std::string& name) {
  if (name == "4x4_100") return cv::aruco::DICT_4X4_100;
  if (name == "5x5_100") return cv::aruco::DICT_5X5_100;
  if (name == "Classic") return cv::aruco::DICT_ARUCO_ORIGINAL;
  return std::nullopt;
}

std::optional<std::string> CalibrationProblem(const cv::Mat& matrix, const cv::Mat& distortion) {
  if (matrix.rows != 3 || matrix.cols != 3) {
    return kCameraMatrixFile + ": a camera matrix needs 3 lines of 3 values, the file has " +
           std::to_string(matrix.rows) + " lines of " + std::to_string(matrix.cols);
  }
  if (!cv::checkRange(matrix)) return kCameraMatrixFile + ": holds a value that is not finite";
  cv::Mat m;
  matrix.convertTo(m, CV_64F);
  if (!(m.at<double>(0, 0) > 0.0 && m.at<double>(1, 1) > 0.0)) {
    return kCameraMatrixFile +
           ": the focal lengths (first value of lines 1 and 2) must be positive";
  }
  int n = static_cast<int>(distortion.total());
  if (!IsDistortionCount(n)) {
    return kDistortionFile + ": holds " + std::to_string(n) +
           " distortion coefficients, expected 4, 5, 8, 12 or 14";
  }
  if (!cv::checkRange(distortion)) return kDistortionFile + ": holds a value that is not finite";
  return std::nullopt;
}

CameraPose CameraPoseFromMarker(const cv::Vec3d& rvec, const cv::Vec3d& tvec,
                                const cv::Matx33d& R_flip) {
  cv::Matx33d R;
  cv::Rodrigues(rvec, R);
  CameraPose pose;
  pose.position = -(R.t() * tvec);
  cv::Matx33d A = R_flip * R.t();
  if (Aruco::isRotationMatrix(A)) {
    pose.attitude = Aruco::rotationMatrixToEulerAngles(A) * kDegreesPerRadian;
  }
  return pose;
}

Aruco::Aruco(App& a, std::shared_ptr<Capture> c, const ArucoSettings& s)
    : app(a),
      cap(std::move(c)),
      id_to_find(s.id_to_find),
      marker_size(s.marker_size),
      camera_matrix(s.camera_matrix),
      camera_distortion(s.camera_distortion),
      dictionary(s.dictionary) {
  std::optional<cv::aruco::PREDEFINED_DICTIONARY_NAME> dict = DictionaryByName(s.dictionary);
  if (!dict) throw std::invalid_argument("unknown aruco dictionary " + s.dictionary);
  aruco_dict = cv::aruco::getPredefinedDictionary(*dict);
  parameters = cv::aruco::DetectorParameters::create();
}

std::shared_ptr<Aruco> Aruco::FromEntries(App& app, std::shared_ptr<Capture> cap) {
  ArucoSettings s;

  if (std::optional<int> id = ParseWholeNumber(app.view.Text("entry_aruco_id"))) {
    s.id_to_find = *id;
    app.view.SetBackground("entry_aruco_id", "white");
  } else {
    app.view.SetBackground("entry_aruco_id", "pink");
    s.id_to_find = 1;
    app.Print("Invalid entry id");
  }

  std::optional<double> size = ParseRealNumber(app.view.Text("entry_aruco_size"));
  if (size && IsUsableMarkerSize(*size)) {
    s.marker_size = *size;
    app.view.SetBackground("entry_aruco_size", "white");
  } else {
    app.view.SetBackground("entry_aruco_size", "pink");
    s.marker_size = 10.0;
    app.Print("Invalid entry size aruco marker");
  }

  // Both files are read afresh at every start, so a new calibration takes effect now.
  std::string error;
  cv::Mat matrix = Read_calibration_file(kCameraMatrixFile, &error);
  cv::Mat distortion;
  if (!matrix.empty()) distortion = Read_calibration_file(kDistortionFile, &error);
  if (matrix.empty() || distortion.empty()) {
    app.Print("Aruco Start: " + error + "; marker mode not started");
    return nullptr;
  }
  if (std::optional<std::string> problem = CalibrationProblem(matrix, distortion)) {
    app.Print("Aruco Start: " + *problem + "; marker mode not started");
    return nullptr;
  }
  matrix.convertTo(matrix, CV_64F);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) s.camera_matrix(r, c) = matrix.at<double>(r, c);
  }
  distortion.convertTo(distortion, CV_64F);
  s.camera_distortion.assign(distortion.begin<double>(), distortion.end<double>());

  // The list is editable; an unknown text falls back to the list's default.
  std::string dict = app.view.Text("aruco_lib_drop");
  if (DictionaryByName(dict)) {
    s.dictionary = dict;
    app.view.SetBackground("aruco_lib_drop", "white");
  } else {
    app.view.SetBackground("aruco_lib_drop", "pink");
    s.dictionary = kDefaultArucoDictionary;
    app.Print("Invalid aruco dictionary \"" + dict + "\": using " + kDefaultArucoDictionary);
  }

  return std::make_shared<Aruco>(app, std::move(cap), s);
}

bool Aruco::isRotationMatrix(const cv::Matx33d& R) {
  cv::Matx33d should_be_identity = R.t() * R;
  double n = cv::norm(cv::Matx33d::eye() - should_be_identity, cv::NORM_L2);
  return n < kRotationTolerance;
}

cv::Vec3d Aruco::rotationMatrixToEulerAngles(const cv::Matx33d& R) {
  if (!isRotationMatrix(R)) throw std::invalid_argument("not a rotation matrix");
  double sy = std::sqrt(R(0, 0) * R(0, 0) + R(1, 0) * R(1, 0));
  bool singular = sy < kRotationTolerance;
  double ax, ay, az;
  if (!singular) {
    ax = std::atan2(R(2, 1), R(2, 2));
    ay = std::atan2(-R(2, 0), sy);
    az = std::atan2(R(1, 0), R(0, 0));
  } else {
    ax = std::atan2(-R(1, 2), R(1, 1));
    ay = std::atan2(-R(2, 0), sy);
    az = 0.0;
  }
  return {ax, ay, az};
}

void Aruco::Track_marker() {
  cv::Mat fresh;
  if (!cap || !cap->read(fresh)) {
    // A lost frame counts as a frame without the marker; the capture tells the operator.
    marking = false;
    return;
  }
  frame = fresh;
  cv::cvtColor(frame, gray_, cv::COLOR_BGR2GRAY);

  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  cv::aruco::detectMarkers(gray_, aruco_dict, corners, ids, parameters);

  if (!ids.empty() && ids.front() == id_to_find) {
    std::vector<cv::Vec3d> rvecs, tvecs;
    cv::aruco::estimatePoseSingleMarkers(corners, static_cast<float>(marker_size), camera_matrix,
                                         camera_distortion, rvecs, tvecs);
    cv::aruco::drawDetectedMarkers(frame, corners);
    cv::drawFrameAxes(frame, camera_matrix, camera_distortion, rvecs.front(), tvecs.front(),
                      static_cast<float>(kArucoAxisLength));
    CameraPose pose = CameraPoseFromMarker(rvecs.front(), tvecs.front(), R_flip);
    x = pose.position[0];
    y = pose.position[1];
    z = pose.position[2];
    // A matrix that is no rotation has no angles; the last ones stand.
    if (pose.attitude) {
      roll = (*pose.attitude)[0];
      pitch = (*pose.attitude)[1];
      yaw = (*pose.attitude)[2];
    }
    marking = true;
  } else {
    // The wanted marker must be the first one found; anything else is a miss.
    marking = false;
  }

  ShowPicture(app, frame);
}

void Aruco::Aruco_run() {
  if (app.trackRunning || !app.arucoRunning) return;
  // A newer "Aruco Start" replaced this estimator: its chain ends here, leaving one tick.
  if (app.aList.empty() || app.aList.front().get() != this) return;
  if (!Guarded(app, "Aruco_run", [this] { Track_marker(); })) marking = false;
  std::shared_ptr<Aruco> self = app.aList.front();
  app.sched.ScheduleOnce(kArucoTickMs, [self] { self->Aruco_run(); });
}

void Aruco_Click(App& app) {
  Stop_all_trackers(app);
  std::shared_ptr<Aruco> estimator = Aruco::FromEntries(app, app.cap);
  if (!estimator) return;  // told why; marker mode stays off
  app.arucoRunning = true;
  app.aList.push_back(estimator);
  app.aList.front()->Aruco_run();
}

}  // namespace cvpos
