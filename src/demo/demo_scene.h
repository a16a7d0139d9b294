#pragma once
// The built-in demo scene: a virtual pinhole camera without lens distortion looks at a table
// with a printed sheet holding ArUco marker id 1 (DICT_4X4_100, 10 cm) and a chessboard of
// 9 x 6 inner corners, while a textured object moves over the picture along a known path.
// Every frame comes with its truth, so marker mode, tracking and calibration can be shown and
// tested without a camera.
//
// Options, "--camera demo:key=value,key=value":
//   size=WxH          picture size (default 640x480); the whole picture scales with it
//   camera=moving     the camera sways gently (default); camera=still holds an oblique pose
//   object_start=S    the object rests at its start until scene time S seconds (default 0)
//   fail=A-B          reads fail while scene time is in [A, B); repeat the key or separate
//                     windows with ";" (fail=5-8;20-22)
//   truth=PATH        appends one JSON line per read to PATH
//   fps=N             scene time advances 1/N s per read instead of with the wall clock
//   start=S           scene time of the first read (default 0)
//   target=KIND       a board or marker map instead of the sheet (see demo_targets.h);
//   cover=ID          with it, marker ID covered
//   board=charuco     shows a ChArUco board instead of the table (demo_charuco.h)

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/frame_source.h"
#include "demo/demo_targets.h"

namespace cvpos {

struct DemoOptions {
  cv::Size size{640, 480};
  // False: the camera holds one oblique pose.
  bool moving = true;
  // Scene time in seconds at which the object leaves its start position.
  double objectStart = 0.0;
  // Scene-time windows [from, to) in seconds during which reads fail.
  std::vector<std::pair<double, double>> failWindows;
  // File that receives one truth line per read; empty for none.
  std::string truthPath;
  // Reads per scene second; 0 means scene time is wall-clock time since opening.
  double fps = 0.0;
  // Scene time at opening (or of the first read with fps).
  double startTime = 0.0;
  // What lies on the table: the sheet, or a board or map for marker mode's targets.
  DemoTarget target;
  // The calibration's ChArUco board in front of the camera instead of the table.
  bool charucoBoard = false;
};

// Parses the text after "demo:"; throws std::invalid_argument naming the bad option.
DemoOptions ParseDemoOptions(const std::string& text);

// What a frame shows, in the terms marker mode and the trackers measure.
struct DemoTruth {
  // Reads since opening, counted from 0, failed reads included.
  long frame = 0;
  // Scene time in seconds.
  double time = 0.0;
  // The read failed (a fault window); the pose and box are still those of this time.
  bool failed = false;
  // Marker -> camera: rotation and the marker centre in camera coordinates (cm); with a
  // target option, the target's frame instead of the marker's.
  cv::Matx33d rotation = cv::Matx33d::eye();
  cv::Vec3d translation{0, 0, 0};
  // The camera's position in the marker's frame (cm) and its roll, pitch, yaw (degrees),
  // computed as marker mode computes them.
  cv::Vec3d position{0, 0, 0};
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  // The object's box in pixels.
  cv::Rect object;
};

// One JSON object on one line (no line break), numbers with "." whatever the locale.
std::string DemoTruthLine(const DemoTruth& truth);

class DemoScene {
 public:
  static constexpr int kMarkerId = 1;
  // Side of the marker's black square in cm; the white quiet border adds one module around it.
  static constexpr double kMarkerSize = 10.0;
  // Inner corners of the chessboard as findChessboardCorners takes them: (columns, rows).
  static constexpr int kBoardColumns = 6;
  static constexpr int kBoardRows = 9;
  // Side of one chessboard square in cm.
  static constexpr double kSquareSize = 0.9;

  explicit DemoScene(cv::Size size = {640, 480}, bool moving = true, double objectStart = 0.0,
                     DemoTarget target = {});

  cv::Size size() const { return size_; }
  // The intrinsics the frames are rendered with; there is no lens distortion.
  const cv::Matx33d& cameraMatrix() const { return camera_; }
  // The marker's corners in its own frame (cm), in ArUco's order: top-left, top-right,
  // bottom-right, bottom-left as seen upright.
  std::vector<cv::Point3d> markerCorners() const;
  // The marker's quiet border (its outer edge) in the marker's frame, same order.
  std::vector<cv::Point3d> markerOutline() const;
  // The chessboard's inner corners in the marker's frame (cm), row by row from the top-left,
  // kBoardColumns per row.
  std::vector<cv::Point3d> boardCorners() const;
  // The chessboard's white margin (one square wide) in the marker's frame, clockwise from
  // the top-left.
  std::vector<cv::Point3d> boardOutline() const;

  // Camera pose and object box at scene time t (seconds); frame number and failure unset.
  DemoTruth truthAt(double t) const;
  // Renders the frame of scene time t (8-bit BGR), giving its truth when asked.
  void render(double t, cv::Mat& frame, DemoTruth* truth = nullptr) const;
  // Projects points given in the marker's frame with the pose of a truth.
  std::vector<cv::Point2d> project(const std::vector<cv::Point3d>& points,
                                   const DemoTruth& truth) const;
  // The object exactly as it is drawn into its box.
  const cv::Mat& objectPatch() const { return object_; }

 private:
  struct Pose {
    double tiltX, tiltY, roll, distance;  // radians, radians, radians, cm
  };
  Pose poseAt(double t) const;
  cv::Rect objectBoxAt(double t) const;

  cv::Size size_;
  bool moving_;
  double objectStart_;
  // The truth's frame origin on the plane: the marker's centre, or the target's origin.
  cv::Vec3d origin_;
  cv::Matx33d camera_;
  cv::Mat texture_;  // the table with the sheet, in plane coordinates
  cv::Mat object_;
};

// The demo scene as a camera: each read renders the present scene time.
class DemoSource : public FrameSource {
 public:
  // Seconds since the source was opened; tests pass their own.
  using Clock = std::function<double()>;

  // Throws std::invalid_argument when the truth file cannot be opened.
  explicit DemoSource(DemoOptions options, Clock clock = nullptr);

  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override;
  // A grab is the moment of the picture (its truth is written then); the picture is rendered
  // only when retrieved, so frames nobody takes cost nothing.
  bool grab() override;
  bool retrieve(cv::Mat& frame) override;
  std::string describe() const override { return "demo scene"; }
  // Renders as a camera of 30 pictures a second would deliver them, or at its fps option.
  double pace() const override { return options_.fps > 0 ? options_.fps : kDefaultPace; }
  static constexpr double kDefaultPace = 30.0;

  // The truth of the last read (failed or not).
  const DemoTruth& truth() const { return truth_; }
  const DemoScene& scene() const { return scene_; }
  const DemoOptions& options() const { return options_; }

 private:
  double sceneTime() const;

  DemoOptions options_;
  DemoScene scene_;
  std::shared_ptr<const class DemoCharuco> charuco_;
  Clock clock_;
  long reads_ = 0;
  // Scene time of the picture grabbed and not yet rendered; negative when there is none.
  double grabbedTime_ = -1.0;
  DemoTruth truth_;
  std::ofstream truthFile_;
};

// The factory behind "--camera demo[:options]"; throws std::invalid_argument on bad options.
std::unique_ptr<FrameSource> MakeDemoSource(const std::string& options);

}  // namespace cvpos
