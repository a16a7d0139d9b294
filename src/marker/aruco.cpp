#include "marker/aruco.h"

#include "tracking/tracker_set.h"

namespace cvpos {

Aruco::Aruco(App& a, std::shared_ptr<Capture> c, const ArucoSettings& s)
    : app(a), cap(std::move(c)), id_to_find(s.id_to_find), marker_size(s.marker_size),
      camera_matrix(s.camera_matrix), camera_distortion(s.camera_distortion) {}

std::shared_ptr<Aruco> Aruco::FromEntries(App& app, std::shared_ptr<Capture>) {
  app.Print("Aruco Start: not available yet");
  return nullptr;
}

bool Aruco::isRotationMatrix(const cv::Matx33d&) { return false; }
cv::Vec3d Aruco::rotationMatrixToEulerAngles(const cv::Matx33d&) { return {}; }
void Aruco::Aruco_run() {}

void Aruco_Click(App& app) {
  Stop_all_trackers(app);
  Aruco::FromEntries(app, app.cap);
}

}  // namespace cvpos
