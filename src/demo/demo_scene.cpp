#include "demo/demo_scene.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include "demo/demo_charuco.h"
#include "util/numbers.h"
#include "pose/pose.h"

namespace cvpos {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The picture the layout below is designed for; other sizes scale the whole picture.
constexpr double kBaseWidth = 640.0;
constexpr double kBaseHeight = 480.0;
// Intrinsics at the base size: about 75 degrees across, like a wide-angle webcam.
constexpr double kFocal = 420.0;
constexpr double kCentreX = 324.0;
constexpr double kCentreY = 236.0;

// The plane: x right, y down, z into the table, in cm; the camera always looks at its origin.
// Texture resolution, and the finer grid the sheet is drawn on before it is averaged down so
// that every printed edge lands exactly where the geometry says.
constexpr int kTexelsPerCm = 20;
constexpr int kSuper = 6;
constexpr double kTableLeft = -24.0, kTableTop = -18.0;
constexpr int kTableWidth = 48 * kTexelsPerCm, kTableHeight = 36 * kTexelsPerCm;
constexpr double kSheetLeft = -12.5, kSheetTop = -9.5, kSheetRight = 12.0, kSheetBottom = 8.0;
// Top-left corners of the marker's black square and of the board's outer squares.
constexpr double kMarkerLeft = -9.75, kMarkerTop = -5.0;
constexpr double kBoardLeft = 3.4, kBoardTop = -7.1;
constexpr int kSquaresAcross = DemoScene::kBoardColumns + 1;
constexpr int kSquaresDown = DemoScene::kBoardRows + 1;
constexpr int kMarkerModules = 6;  // 4 x 4 bits inside a one-module black border
// White kept clear around the marker's black square (three quarters of a module).
constexpr double kQuietBorder = 1.25;

constexpr unsigned char kPaper = 235;
constexpr unsigned char kInk = 25;

// Camera motion: tilts about the plane's axes, roll about the optical axis and distance, each a
// sine of its own period so that the poses keep varying.
constexpr double kDistance = 19.0;
struct Sway {
  double amplitude, period, phase;
  double at(double t) const { return amplitude * std::sin(2.0 * kPi * t / period + phase); }
};
constexpr Sway kTiltX{10.0 * kDeg, 17.0, 0.6};
constexpr Sway kTiltY{12.0 * kDeg, 23.0, 2.1};
constexpr Sway kRoll{3.0 * kDeg, 29.0, 1.0};
constexpr Sway kDistanceSway{1.0, 13.0, 0.3};
constexpr double kStillTiltX = 8.0 * kDeg, kStillTiltY = -10.0 * kDeg, kStillRoll = 3.0 * kDeg;

// The object at the base size: its box and the Lissajous path of the box centre.
constexpr int kObjectSide = 64;
constexpr double kObjectLow = 70.0, kObjectHigh = 185.0;
constexpr double kPathX = 500.0, kPathY = 402.0;
constexpr Sway kPathSwayX{60.0, 30.0, -kPi / 2.0};
constexpr Sway kPathSwayY{26.0, 21.0, -kPi / 2.0};

// The marker's frame as seen from the plane: x right, y up, z toward the camera.
const cv::Matx33d kPlaneToMarker = kMarkerFlip;

cv::Vec3d MarkerCentre() {
  return {kMarkerLeft + DemoScene::kMarkerSize / 2, kMarkerTop + DemoScene::kMarkerSize / 2, 0};
}

cv::Point3d PlaneToMarker(double x, double y) {
  cv::Vec3d m = kPlaneToMarker * (cv::Vec3d(x, y, 0) - MarkerCentre());
  return {m[0], m[1], m[2]};
}

// Smooth value noise: a small random grid scaled up with cubic interpolation.
cv::Mat Noise(cv::RNG& rng, cv::Size size, int cells) {
  cv::Mat small(std::max(2, cells * size.height / size.width), cells, CV_32F);
  rng.fill(small, cv::RNG::UNIFORM, -1.0, 1.0);
  cv::Mat big;
  cv::resize(small, big, size, 0, 0, cv::INTER_CUBIC);
  return big;
}

// A wooden table top: grain along x that wanders, in muted browns with little contrast, so it
// gives the trackers' backgrounds texture without looking like a marker or a board.
cv::Mat TableTexture() {
  cv::RNG rng(0x7ab1e);
  cv::Size size(kTableWidth, kTableHeight);
  cv::Mat wander = Noise(rng, size, 6) * 9.0 + Noise(rng, size, 24) * 1.5;
  cv::Mat blotch = Noise(rng, size, 12) * 0.5 + Noise(rng, size, 70) * 0.3;
  cv::Mat fine(size, CV_32F);
  rng.fill(fine, cv::RNG::UNIFORM, -1.0, 1.0);
  cv::GaussianBlur(fine, fine, cv::Size(0, 0), 0.8);
  cv::Mat table(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    const float* w = wander.ptr<float>(y);
    const float* b = blotch.ptr<float>(y);
    const float* f = fine.ptr<float>(y);
    cv::Vec3b* out = table.ptr<cv::Vec3b>(y);
    for (int x = 0; x < size.width; ++x) {
      double grain = std::sin((y + w[x] * 6.0) * 0.35);
      double light = 1.0 + 0.10 * grain + 0.08 * b[x] + 0.05 * f[x];
      out[x] =
          cv::Vec3b(cv::saturate_cast<uchar>(62 * light), cv::saturate_cast<uchar>(104 * light),
                    cv::saturate_cast<uchar>(148 * light));
    }
  }
  return table;
}

// The printed sheet in grey, one value per texel of the sheet's area of the table, every edge
// averaged over kSuper x kSuper samples so that it lands where the geometry puts it.
cv::Mat SheetTexture(cv::Size texels) {
  constexpr int kSub = kTexelsPerCm * kSuper;
  cv::Mat fine(texels.height * kSuper, texels.width * kSuper, CV_8U, cv::Scalar(kPaper));
  auto fill = [&](double left, double top, double width, double height) {
    int x0 = static_cast<int>(std::lround((left - kSheetLeft) * kSub));
    int y0 = static_cast<int>(std::lround((top - kSheetTop) * kSub));
    int x1 = static_cast<int>(std::lround((left + width - kSheetLeft) * kSub));
    int y1 = static_cast<int>(std::lround((top + height - kSheetTop) * kSub));
    fine(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(kInk);
  };
  // The marker, module by module from OpenCV's own bit pattern (one pixel per module).
  cv::Mat bits;
  cv::aruco::drawMarker(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_100),
                        DemoScene::kMarkerId, kMarkerModules, bits, 1);
  const double module = DemoScene::kMarkerSize / kMarkerModules;
  for (int r = 0; r < kMarkerModules; ++r) {
    for (int c = 0; c < kMarkerModules; ++c) {
      if (bits.at<uchar>(r, c) < 128)
        fill(kMarkerLeft + c * module, kMarkerTop + r * module, module, module);
    }
  }
  // The chessboard, its top-left square black.
  const double s = DemoScene::kSquareSize;
  for (int r = 0; r < kSquaresDown; ++r) {
    for (int c = 0; c < kSquaresAcross; ++c) {
      if ((r + c) % 2 == 0) fill(kBoardLeft + c * s, kBoardTop + r * s, s, s);
    }
  }
  cv::Mat sheet;
  cv::resize(fine, sheet, texels, 0, 0, cv::INTER_AREA);
  return sheet;
}

// A richly textured, irregular, colourful patch, nothing like the table or the sheet.
cv::Mat ObjectTexture(cv::Size size) {
  cv::RNG rng(0x0b1ec7);
  cv::Size base(kObjectSide, kObjectSide);
  cv::Mat patch(base, CV_8UC3);
  std::vector<cv::Mat> planes;
  for (int i = 0; i < 3; ++i) {
    cv::Mat p = Noise(rng, base, 4) * 90.0 + 128.0;
    p.convertTo(p, CV_8U);
    planes.push_back(p);
  }
  cv::merge(planes, patch);
  for (int i = 0; i < 14; ++i) {
    cv::Point centre(rng.uniform(0, base.width), rng.uniform(0, base.height));
    cv::Size axes(rng.uniform(3, 16), rng.uniform(3, 12));
    cv::Scalar colour(rng.uniform(0, 2) * 255, rng.uniform(0, 256), rng.uniform(0, 2) * 255);
    cv::ellipse(patch, centre, axes, rng.uniform(0, 180), 0, 360, colour, cv::FILLED, cv::LINE_AA);
  }
  for (int i = 0; i < 8; ++i) {
    cv::Point a(rng.uniform(0, base.width), rng.uniform(0, base.height));
    cv::Point b(rng.uniform(0, base.width), rng.uniform(0, base.height));
    cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 2) * 255, rng.uniform(0, 256));
    cv::line(patch, a, b, colour, rng.uniform(1, 4), cv::LINE_AA);
  }
  cv::Mat speckle(base, CV_8UC3);
  rng.fill(speckle, cv::RNG::UNIFORM, 0, 40);
  patch = patch - speckle + cv::Scalar::all(20);
  // Keep every channel between kObjectLow and kObjectHigh: no pixel comes near the pure
  // colours the program draws with (tracker boxes, marker outline and axes), so a test that
  // looks for those colours in the picture never finds them in the object.
  patch.convertTo(patch, CV_8U, (kObjectHigh - kObjectLow) / 255.0, kObjectLow);
  cv::rectangle(patch, cv::Rect(0, 0, base.width, base.height), cv::Scalar(20, 20, 20), 2);
  if (size == base) return patch;
  cv::Mat scaled;
  cv::resize(patch, scaled, size, 0, 0, cv::INTER_LINEAR);
  return scaled;
}

std::string Trimmed(const std::string& s) {
  return std::string(TrimBlanks(s));
}

[[noreturn]] void BadOption(const std::string& item, const std::string& why) {
  throw std::invalid_argument("demo option \"" + item + "\": " + why);
}

double NonNegativeSeconds(const std::string& item, const std::string& text) {
  std::optional<double> v = ParseRealNumber(text);
  if (!v || !std::isfinite(*v) || *v < 0)
    BadOption(item, "\"" + text + "\" is not a time in seconds >= 0");
  return *v;
}

void ParseFailWindows(const std::string& item, const std::string& value, DemoOptions& options) {
  size_t begin = 0;
  for (;;) {
    size_t end = value.find(';', begin);
    std::string window = Trimmed(value.substr(begin, end == std::string::npos ? end : end - begin));
    // The dash that separates the two times: not a leading sign, not an exponent's sign.
    size_t dash = std::string::npos;
    for (size_t i = 1; i < window.size(); ++i) {
      if (window[i] == '-' && window[i - 1] != 'e' && window[i - 1] != 'E') {
        dash = i;
        break;
      }
    }
    if (dash == std::string::npos) BadOption(item, "a fault window is written A-B, in seconds");
    double from = NonNegativeSeconds(item, Trimmed(window.substr(0, dash)));
    double to = NonNegativeSeconds(item, Trimmed(window.substr(dash + 1)));
    if (!(from < to)) BadOption(item, "a fault window must end after it starts");
    options.failWindows.emplace_back(from, to);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
}

}  // namespace

DemoOptions ParseDemoOptions(const std::string& text) {
  DemoOptions options;
  std::vector<std::string> seen;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    std::string item = Trimmed(text.substr(begin, end - begin));
    begin = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) BadOption(item, "expected key=value");
    std::string key = Trimmed(item.substr(0, eq));
    std::string value = Trimmed(item.substr(eq + 1));
    if (key != "fail") {
      for (const std::string& k : seen) {
        if (k == key) BadOption(item, "given twice");
      }
      seen.push_back(key);
    }
    if (key == "size") {
      size_t x = value.find_first_of("xX");
      std::optional<int> w, h;
      if (x != std::string::npos) {
        w = ParseWholeNumber(value.substr(0, x));
        h = ParseWholeNumber(value.substr(x + 1));
      }
      if (!w || !h || *w < 160 || *h < 120 || *w > 4096 || *h > 4096)
        BadOption(item, "the size is WxH, from 160x120 to 4096x4096");
      options.size = cv::Size(*w, *h);
    } else if (key == "camera") {
      if (value == "moving") {
        options.moving = true;
      } else if (value == "still") {
        options.moving = false;
      } else {
        BadOption(item, "the camera is moving or still");
      }
    } else if (key == "object_start") {
      options.objectStart = NonNegativeSeconds(item, value);
    } else if (key == "fail") {
      ParseFailWindows(item, value, options);
    } else if (key == "truth") {
      if (value.empty()) BadOption(item, "the truth file needs a path");
      options.truthPath = value;
    } else if (key == "fps") {
      std::optional<double> v = ParseRealNumber(value);
      if (!v || !std::isfinite(*v) || *v <= 0 || *v > 1000)
        BadOption(item, "fps is a number of reads per second above 0, at most 1000");
      options.fps = *v;
    } else if (key == "start") {
      options.startTime = NonNegativeSeconds(item, value);
    } else if (key == "board" && value == "charuco") {
      options.charucoBoard = true;
    } else {
      BadOption(item,
                "unknown option (known: size, camera, object_start, fail, truth, fps, start, "
                "board=charuco)");
    }
  }
  return options;
}

std::string DemoTruthLine(const DemoTruth& t) {
  auto num = [](double v) { return FormatFixed(v, 4); };
  return "{\"frame\":" + std::to_string(t.frame) + ",\"time\":" + num(t.time) +
         ",\"failed\":" + (t.failed ? "true" : "false") + ",\"x\":" + num(t.position[0]) +
         ",\"y\":" + num(t.position[1]) + ",\"z\":" + num(t.position[2]) +
         ",\"roll\":" + num(t.roll) + ",\"pitch\":" + num(t.pitch) + ",\"yaw\":" + num(t.yaw) +
         ",\"object\":{\"x\":" + std::to_string(t.object.x) +
         ",\"y\":" + std::to_string(t.object.y) + ",\"w\":" + std::to_string(t.object.width) +
         ",\"h\":" + std::to_string(t.object.height) + "}}";
}

DemoScene::DemoScene(cv::Size size, bool moving, double objectStart)
    : size_(size), moving_(moving), objectStart_(objectStart) {
  double sx = size.width / kBaseWidth, sy = size.height / kBaseHeight;
  camera_ = cv::Matx33d(kFocal * sx, 0, kCentreX * sx, 0, kFocal * sy, kCentreY * sy, 0, 0, 1);

  texture_ = TableTexture();
  cv::Rect sheetArea(static_cast<int>(std::lround((kSheetLeft - kTableLeft) * kTexelsPerCm)),
                     static_cast<int>(std::lround((kSheetTop - kTableTop) * kTexelsPerCm)),
                     static_cast<int>(std::lround((kSheetRight - kSheetLeft) * kTexelsPerCm)),
                     static_cast<int>(std::lround((kSheetBottom - kSheetTop) * kTexelsPerCm)));
  cv::Mat sheet = SheetTexture(sheetArea.size());
  cv::cvtColor(sheet, texture_(sheetArea), cv::COLOR_GRAY2BGR);

  cv::Size objectSize(std::max(8, static_cast<int>(std::lround(kObjectSide * sx))),
                      std::max(8, static_cast<int>(std::lround(kObjectSide * sy))));
  object_ = ObjectTexture(objectSize);
}

std::vector<cv::Point3d> DemoScene::markerCorners() const {
  double l = kMarkerLeft, t = kMarkerTop, s = kMarkerSize;
  return {PlaneToMarker(l, t), PlaneToMarker(l + s, t), PlaneToMarker(l + s, t + s),
          PlaneToMarker(l, t + s)};
}

std::vector<cv::Point3d> DemoScene::markerOutline() const {
  double m = kQuietBorder;
  double l = kMarkerLeft - m, t = kMarkerTop - m, s = kMarkerSize + 2 * m;
  return {PlaneToMarker(l, t), PlaneToMarker(l + s, t), PlaneToMarker(l + s, t + s),
          PlaneToMarker(l, t + s)};
}

std::vector<cv::Point3d> DemoScene::boardCorners() const {
  std::vector<cv::Point3d> corners;
  for (int r = 1; r <= kBoardRows; ++r) {
    for (int c = 1; c <= kBoardColumns; ++c)
      corners.push_back(PlaneToMarker(kBoardLeft + c * kSquareSize, kBoardTop + r * kSquareSize));
  }
  return corners;
}

std::vector<cv::Point3d> DemoScene::boardOutline() const {
  double l = kBoardLeft - kSquareSize, t = kBoardTop - kSquareSize;
  double r = kBoardLeft + (kSquaresAcross + 1) * kSquareSize;
  double b = kBoardTop + (kSquaresDown + 1) * kSquareSize;
  return {PlaneToMarker(l, t), PlaneToMarker(r, t), PlaneToMarker(r, b), PlaneToMarker(l, b)};
}

DemoScene::Pose DemoScene::poseAt(double t) const {
  if (!moving_) return {kStillTiltX, kStillTiltY, kStillRoll, kDistance};
  return {kTiltX.at(t), kTiltY.at(t), kRoll.at(t), kDistance + kDistanceSway.at(t)};
}

cv::Rect DemoScene::objectBoxAt(double t) const {
  double tau = std::max(0.0, t - objectStart_);
  double sx = size_.width / kBaseWidth, sy = size_.height / kBaseHeight;
  double cx = (kPathX + kPathSwayX.at(tau)) * sx;
  double cy = (kPathY + kPathSwayY.at(tau)) * sy;
  return {static_cast<int>(std::lround(cx - object_.cols / 2.0)),
          static_cast<int>(std::lround(cy - object_.rows / 2.0)), object_.cols, object_.rows};
}

DemoTruth DemoScene::truthAt(double t) const {
  Pose p = poseAt(t);
  // Camera axes in plane coordinates; the optical axis passes through the plane's origin.
  cv::Matx33d cameraToPlane = RotY(p.tiltY) * RotX(p.tiltX) * RotZ(p.roll);
  cv::Vec3d centre =
      -p.distance * cv::Vec3d(cameraToPlane(0, 2), cameraToPlane(1, 2), cameraToPlane(2, 2));
  cv::Matx33d planeToCamera = cameraToPlane.t();
  DemoTruth truth;
  truth.time = t;
  truth.rotation = planeToCamera * kPlaneToMarker;  // kPlaneToMarker is its own inverse
  truth.translation = planeToCamera * (MarkerCentre() - centre);
  // As marker mode computes them from a detected pose.
  CameraPose camera = CameraPoseFromMarker(truth.rotation, truth.translation);
  truth.position = camera.position;
  if (camera.attitude) {
    truth.roll = (*camera.attitude)[0];
    truth.pitch = (*camera.attitude)[1];
    truth.yaw = (*camera.attitude)[2];
  }
  truth.object = objectBoxAt(t);
  return truth;
}

std::vector<cv::Point2d> DemoScene::project(const std::vector<cv::Point3d>& points,
                                            const DemoTruth& truth) const {
  std::vector<cv::Point2d> out;
  out.reserve(points.size());
  for (const cv::Point3d& p : points) {
    cv::Vec3d c = truth.rotation * cv::Vec3d(p.x, p.y, p.z) + truth.translation;
    cv::Vec3d u = camera_ * c;
    out.emplace_back(u[0] / u[2], u[1] / u[2]);
  }
  return out;
}

void DemoScene::render(double t, cv::Mat& frame, DemoTruth* truthOut) const {
  DemoTruth truth = truthAt(t);
  // Texel (i, j) covers the plane from (kTableLeft + i / kTexelsPerCm, ...) one texel on; the
  // homography takes texel centres through the plane into the picture.
  const double texel = 1.0 / kTexelsPerCm;
  cv::Matx33d texelToPlane(texel, 0, kTableLeft + 0.5 * texel, 0, texel, kTableTop + 0.5 * texel, 0,
                           0, 1);
  // Plane point (x, y, 0) in marker coordinates is kPlaneToMarker * (p - centre).
  cv::Matx33d planeToCamera = truth.rotation * kPlaneToMarker;
  cv::Vec3d offset = truth.translation - planeToCamera * MarkerCentre();
  cv::Matx33d extrinsic(planeToCamera(0, 0), planeToCamera(0, 1), offset[0], planeToCamera(1, 0),
                        planeToCamera(1, 1), offset[1], planeToCamera(2, 0), planeToCamera(2, 1),
                        offset[2]);
  cv::Matx33d homography = camera_ * extrinsic * texelToPlane;
  cv::warpPerspective(texture_, frame, homography, size_, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  cv::Rect box = truth.object & cv::Rect(0, 0, size_.width, size_.height);
  if (!box.empty()) {
    object_(cv::Rect(box.x - truth.object.x, box.y - truth.object.y, box.width, box.height))
        .copyTo(frame(box));
  }
  if (truthOut) *truthOut = truth;
}

DemoSource::DemoSource(DemoOptions options, Clock clock)
    : options_(std::move(options)),
      scene_(options_.size, options_.moving, options_.objectStart),
      clock_(std::move(clock)) {
  if (options_.charucoBoard)
    charuco_ = std::make_shared<DemoCharuco>(options_.size, scene_.cameraMatrix());
  if (!clock_) {
    auto opened = std::chrono::steady_clock::now();
    clock_ = [opened] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    };
  }
  if (!options_.truthPath.empty()) {
    truthFile_.open(options_.truthPath, std::ios::out | std::ios::app);
    if (!truthFile_) {
      throw std::invalid_argument("demo option \"truth=" + options_.truthPath +
                                  "\": cannot open the file for writing");
    }
  }
}

double DemoSource::sceneTime() const {
  if (options_.fps > 0) return options_.startTime + reads_ / options_.fps;
  return options_.startTime + clock_();
}

bool DemoSource::read(cv::Mat& frame) {
  double t = sceneTime();
  bool failed = false;
  for (const auto& w : options_.failWindows) {
    if (t >= w.first && t < w.second) failed = true;
  }
  if (failed) {
    truth_ = scene_.truthAt(t);
    frame.release();
  } else {
    // A fresh picture each time: the caller's Mat may share its pixels with another reader.
    cv::Mat picture;
    if (charuco_) {
      charuco_->render(t, picture);
      truth_ = scene_.truthAt(t);
    } else {
      scene_.render(t, picture, &truth_);
    }
    frame = picture;
  }
  truth_.frame = reads_++;
  truth_.failed = failed;
  if (truthFile_.is_open()) {
    truthFile_ << DemoTruthLine(truth_) << '\n';
    truthFile_.flush();
  }
  return !failed;
}

std::unique_ptr<FrameSource> MakeDemoSource(const std::string& options) {
  return std::make_unique<DemoSource>(ParseDemoOptions(options));
}

}  // namespace cvpos
