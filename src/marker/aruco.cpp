#include "marker/aruco.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "util/numbers.h"
#include "calibration/calibration_file.h"

namespace cvpos {

namespace {

// Precision mode refines the wanted marker's corners with cornerSubPix in a window fitted to
// the marker: the detector's own SUBPIX refinement uses one window for every marker, and on a
// small marker that window reaches into the bit pattern and pulls the corners off (measured
// against CONTOUR and APRILTAG in bench/marker_accuracy.cpp). The half window is this share of
// one module (a bit cell), between one and kMaxRefineHalfWindow pixels.
constexpr double kRefineWindowShare = 0.5;
constexpr int kMaxRefineHalfWindow = 5;
constexpr int kRefineIterations = 40;
constexpr double kRefineAccuracyPx = 0.01;

// Then each corner is moved to where the lines through its two sides meet: each side's outer
// edge is found at points along it (the centroid of the rising intensity across it, dark
// marker border to white paper) and a line fitted to them in the undistorted picture. Blur
// rounds a corner off and noise moves cornerSubPix's small window around; a whole side is
// held by many more pixels. Points from this share of the side's length at either end are left
// out (the corner's own blur), the profile across the edge reaches kEdgeReachShare of a module
// either way (between kEdgeReachMinPx and kEdgeReachMaxPx), and a corner moving further than
// kEdgeMoveShare of a module (at least kEdgeMoveMinPx) means the edges were not found cleanly:
// cornerSubPix's corner then stands.
constexpr double kEdgeEndShare = 0.1;
constexpr int kEdgeMinPoints = 6;
// Edge points every this many pixels along a side; a board's markers share the work of holding
// the pose, so each of them takes fewer.
constexpr double kEdgeSpacingPx = 2.0;
constexpr double kBoardEdgeSpacingPx = 5.0;
constexpr int kEdgeMaxPoints = 40;
constexpr double kEdgeReachShare = 0.6;
constexpr double kEdgeReachMinPx = 2.0;
constexpr double kEdgeReachMaxPx = 8.0;
constexpr double kEdgeStepPx = 0.5;
// Gradients below this share of the profile's steepest count as noise in the centroid.
constexpr double kEdgeGradientFloor = 0.25;
// A side whose steepest rise is below this (grey levels a pixel) shows no edge there.
constexpr double kEdgeMinRise = 4.0;
constexpr double kEdgeMoveShare = 0.5;
constexpr double kEdgeMoveMinPx = 3.0;

// The pose filter. Two solutions are both plausible while their reprojection errors differ by
// less than this (pixels); the one nearer the last accepted pose is then taken.
constexpr double kAmbiguityPx = 1.0;
// Frames (net) in which the other solution fits better before the filter moves over to it.
constexpr int kSwitchVotes = 6;
// A pose further from the last accepted one than this needs a motion no hand or vehicle makes:
// a turn rate and a speed (in distances to the marker per second) on top of an allowance for
// the estimate's own scatter.
constexpr double kMaxTurnRateDegPerS = 720.0;
constexpr double kMaxSpeedDistancesPerS = 5.0;
constexpr double kJumpAllowanceDeg = 5.0;
constexpr double kJumpAllowanceDistances = 0.05;

// Fusing a target's markers. Every marker seen gives a seed pose of the whole target (both
// poses a flat square allows); the seed that the most markers agree with wins. A marker agrees
// when its corners reproject within kSeedAgreeShare of its side in the picture (at least
// kSeedAgreePx): a single marker's pose is rough, so this is loose. Seeds come from the
// kMaxSeeds largest markers only: small ones give the roughest poses and the work grows with
// the square of the markers seen.
constexpr double kSeedAgreeShare = 0.15;
constexpr double kSeedAgreePx = 4.0;
constexpr int kMaxSeeds = 6;
// After the joint fit a marker stays in when its corners lie within kFitShare of its side
// (at least kFitPx) on average, and a corner of it when within twice that; the rest are left
// out and the fit is repeated, at most kFitRounds times.
constexpr double kFitShare = 0.06;
constexpr double kFitPx = 2.5;
constexpr int kFitRounds = 3;

// The counts of distortion coefficients OpenCV's camera models take.
bool IsDistortionCount(int n) {
  return n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
}

// A marker side the pose estimation can use: it takes the side as a float.
bool IsUsableMarkerSize(double size) {
  float f = static_cast<float>(size);
  return std::isfinite(size) && std::isfinite(f) && f > 0.0f;
}

bool IsFinite(const cv::Vec3d& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

std::string Number(double v) {
  return FormatScientific(v, 1);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Bilinear grey value at (x, y); nothing outside the picture.
std::optional<double> GreyAt(const cv::Mat& grey, double x, double y) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= grey.cols || y0 + 1 >= grey.rows) return std::nullopt;
  const double fx = x - x0, fy = y - y0;
  const uchar* r0 = grey.ptr<uchar>(y0);
  const uchar* r1 = grey.ptr<uchar>(y0 + 1);
  return (r0[x0] * (1 - fx) + r0[x0 + 1] * fx) * (1 - fy) +
         (r1[x0] * (1 - fx) + r1[x0 + 1] * fx) * fy;
}

// The offset along `normal` (outward) of the dark-to-bright edge near `p`, or nothing.
std::optional<double> EdgeOffset(const cv::Mat& grey, const cv::Point2d& p,
                                 const cv::Point2d& normal, double reach) {
  // Called for every edge point of every marker: the profile stays on the stack.
  constexpr int kMaxSamples = static_cast<int>(2 * kEdgeReachMaxPx / kEdgeStepPx) + 1;
  double centre = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    const int n = std::min(static_cast<int>(2 * reach / kEdgeStepPx) + 1, kMaxSamples);
    std::array<double, kMaxSamples> profile;
    for (int k = 0; k < n; ++k) {
      const double s = centre - reach + k * kEdgeStepPx;
      std::optional<double> v = GreyAt(grey, p.x + s * normal.x, p.y + s * normal.y);
      if (!v) return std::nullopt;
      profile[k] = *v;
    }
    std::array<double, kMaxSamples> rise;
    double steepest = 0.0;
    for (int k = 0; k + 1 < n; ++k) {
      rise[k] = (profile[k + 1] - profile[k]) / kEdgeStepPx;
      steepest = std::max(steepest, rise[k]);
    }
    if (steepest < kEdgeMinRise) return std::nullopt;
    double sum = 0.0, weighted = 0.0;
    for (int k = 0; k + 1 < n; ++k) {
      const double g = rise[k] - kEdgeGradientFloor * steepest;
      if (g <= 0) continue;
      const double s = centre - reach + (k + 0.5) * kEdgeStepPx;
      sum += g;
      weighted += g * s;
    }
    if (sum <= 0) return std::nullopt;
    centre = weighted / sum;
    if (std::fabs(centre) > reach) return std::nullopt;
  }
  return centre;
}

double SidePx(const std::vector<cv::Point2f>& c) {
  double sum = 0.0;
  for (size_t i = 0; i < c.size(); ++i) sum += cv::norm(c[i] - c[(i + 1) % c.size()]);
  return sum / c.size();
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
  const double fx = m.at<double>(0, 0), fy = m.at<double>(1, 1);
  if (!(fx > 0.0 && fy > 0.0)) {
    return kCameraMatrixFile +
           ": the focal lengths (first value of lines 1 and 2) must be positive";
  }
  for (double f : {fx, fy}) {
    if (f < kSmallestFocalLength || f > kLargestFocalLength) {
      return kCameraMatrixFile + ": a focal length of " + Number(f) +
             " pixels is no camera's (usable: " + Number(kSmallestFocalLength) + " to " +
             Number(kLargestFocalLength) + ")";
    }
  }
  for (double c : {m.at<double>(0, 2), m.at<double>(1, 2)}) {
    if (std::fabs(c) > kLargestPrincipalPointOffset) {
      return kCameraMatrixFile + ": a principal point coordinate of " + Number(c) +
             " pixels lies outside any picture (usable: up to " +
             Number(kLargestPrincipalPointOffset) + " either way)";
    }
  }
  int n = static_cast<int>(distortion.total());
  if (!IsDistortionCount(n)) {
    return kDistortionFile + ": holds " + std::to_string(n) +
           " distortion coefficients, expected 4, 5, 8, 12 or 14";
  }
  if (!cv::checkRange(distortion)) return kDistortionFile + ": holds a value that is not finite";
  cv::Mat d;
  distortion.convertTo(d, CV_64F);
  for (auto it = d.begin<double>(); it != d.end<double>(); ++it) {
    if (std::fabs(*it) > kLargestDistortionCoefficient) {
      return kDistortionFile + ": a distortion coefficient of " + Number(*it) +
             " is no lens's (usable: up to " + Number(kLargestDistortionCoefficient) +
             " either way)";
    }
  }
  return std::nullopt;
}

namespace {

std::mutex demoFolderMutex;
std::string demoFolder;

}  // namespace

std::string DemoCalibrationFolder() {
  std::lock_guard<std::mutex> lock(demoFolderMutex);
  return demoFolder;
}

void SetDemoCalibrationFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(demoFolderMutex);
  demoFolder = folder;
}

std::optional<double> ParseMarkerSizeEntry(const std::string& text) {
  std::optional<double> size = ParseRealWithDecimalComma(text);
  if (!size || !IsUsableMarkerSize(*size)) return std::nullopt;
  return size;
}

std::optional<ArucoSettings> ArucoSettingsFromEntries(
    const MarkerEntryTexts& entries, const std::function<void(const std::string&)>& print,
    MarkerEntryVerdict* verdict) {
  MarkerEntryVerdict v;
  ArucoSettings s;
  // Fills the caller's verdict on every way out.
  struct Tell {
    MarkerEntryVerdict& v;
    MarkerEntryVerdict* out;
    ~Tell() {
      if (out) *out = v;
    }
  } tell{v, verdict};

  // An empty entry means the default (the demo is run that way); only text that is no number
  // is a fault.
  const std::string& idText = entries.id;
  if (TrimBlanks(idText).empty()) {
    v.id = true;
  } else if (std::optional<int> id = ParseWholeNumber(idText)) {
    s.id_to_find = *id;
    v.id = true;
  } else {
    v.id = false;
    s.id_to_find = 1;
    print("Invalid entry id");
  }

  const std::string& sizeText = entries.size;
  if (TrimBlanks(sizeText).empty()) {
    v.size = true;
  } else if (std::optional<double> size = ParseMarkerSizeEntry(sizeText)) {
    s.marker_size = *size;
    v.size = true;
  } else {
    v.size = false;
    s.marker_size = 10.0;
    print("Invalid entry size aruco marker");
  }

  // Both files are read afresh at every start, so a new calibration takes effect now.
  std::string matrixFile = kCameraMatrixFile;
  std::string distortionFile = kDistortionFile;
  // The demo scene runs anywhere: without a calibration of the working folder's own, the one
  // installed with the program describes its camera.
  const std::string demo = DemoCalibrationFolder();
  std::error_code ec;
  if (!demo.empty() && !std::filesystem::exists(kCameraMatrixFile, ec) &&
      std::filesystem::exists(demo + "/cameraMatrix.txt", ec)) {
    matrixFile = demo + "/cameraMatrix.txt";
    distortionFile = demo + "/cameraDistortion.txt";
    print("Aruco Start: no " + kCameraMatrixFile + "; the demo scene's calibration from " + demo +
          " is used");
  }
  std::string error;
  cv::Mat matrix = Read_calibration_file(matrixFile, &error);
  cv::Mat distortion;
  if (!matrix.empty()) distortion = Read_calibration_file(distortionFile, &error);
  if (matrix.empty() || distortion.empty()) {
    print("Aruco Start: " + error + "; marker mode not started");
    return std::nullopt;
  }
  if (std::optional<std::string> problem = CalibrationProblem(matrix, distortion)) {
    print("Aruco Start: " + *problem + "; marker mode not started");
    return std::nullopt;
  }
  matrix.convertTo(matrix, CV_64F);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) s.camera_matrix(r, c) = matrix.at<double>(r, c);
  }
  distortion.convertTo(distortion, CV_64F);
  s.camera_distortion.assign(distortion.begin<double>(), distortion.end<double>());

  // The list is editable; an unknown text falls back to the list's default.
  const std::string& dict = entries.dictionary;
  if (DictionaryByName(dict)) {
    s.dictionary = dict;
    v.dictionary = true;
  } else {
    v.dictionary = false;
    s.dictionary = kDefaultArucoDictionary;
    print("Invalid aruco dictionary \"" + dict + "\": using " + kDefaultArucoDictionary);
  }

  // A target typed wrong is refused rather than replaced: measuring another target than the
  // one put up would give values that look right and are not.
  const std::string& targetText = entries.target;
  std::string problem;
  std::optional<TargetSpec> target = ParseTarget(targetText, &problem);
  if (target && target->kind == TargetKind::Map) {
    problem = LoadMarkerMap(target->mapFile, &target->map);
    if (!problem.empty()) target.reset();
  }
  // A single marker keeps its old ways: an id no dictionary has is simply never seen.
  if (target && target->kind != TargetKind::Single) {
    cv::Ptr<cv::aruco::Dictionary> d =
        cv::aruco::getPredefinedDictionary(*DictionaryByName(s.dictionary));
    TargetLayout layout = LayoutOf(*target, s.id_to_find, s.marker_size, *d);
    if (layout.markers.empty()) {
      problem =
          "target \"" + targetText + "\": none of its marker ids is in dictionary " + s.dictionary;
      target.reset();
    } else if (!layout.outsideDictionary.empty()) {
      print("Aruco Start: " + std::to_string(layout.outsideDictionary.size()) + " of the " +
            TargetName(*target) + "'s markers are not in dictionary " + s.dictionary +
            " and cannot be seen");
    }
  }
  if (!target) {
    v.target = false;
    print("Aruco Start: " + problem + "; marker mode not started");
    return std::nullopt;
  }
  v.target = true;
  s.target = *target;
  return s;
}

void ApplyMarkerOptions(const MarkerOptions& o, ArucoSettings& s) {
  s.precision = o.precision;
  // The pose filter keeps the pose consistent from frame to frame and smooths it.
  s.poseFilter = o.poseFilter;
  s.smoothing = o.poseFilter;
  s.smoothingMinCutoff = o.filterMinCutoff;
  s.smoothingBeta = o.filterBeta;
  s.fastDetection = o.fastDetection;
}

std::string OriginText(const std::optional<PoseOrigin>& o) {
  if (!o) return {};
  std::string text;
  for (double v : {o->position[0], o->position[1], o->position[2], o->roll, o->pitch, o->yaw})
    text += FormatShortest(v) + " ";
  return text + (o->setAt.empty() ? std::string("-") : o->setAt);
}

std::string WallClockText(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::optional<PoseOrigin> ParseOriginText(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  for (char ch : text + " ") {
    if (ch == ' ' || ch == '\t') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += ch;
    }
  }
  if (fields.size() != 7) return std::nullopt;
  double v[6];
  for (int i = 0; i < 6; ++i) {
    std::optional<double> d = ParseRealNumber(fields[i]);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    v[i] = *d;
  }
  return OriginAt({v[0], v[1], v[2]}, v[3], v[4], v[5], fields[6] == "-" ? "" : fields[6]);
}

Aruco::Aruco(const ArucoSettings& s) : settings_(s) {
  std::optional<cv::aruco::PREDEFINED_DICTIONARY_NAME> dict = DictionaryByName(s.dictionary);
  if (!dict) throw std::invalid_argument("unknown aruco dictionary " + s.dictionary);
  dictionary_ = cv::aruco::getPredefinedDictionary(*dict);
  parameters_ = cv::aruco::DetectorParameters::create();
  if (s.fastDetection) {
    parameters_->useAruco3Detection = true;
    parameters_->minMarkerLengthRatioOriginalImg = kFastDetectionMinMarkerRatio;
  }
  // The marker's corners in its own frame, centred, in the order the detector gives them
  // (the order SOLVEPNP_IPPE_SQUARE requires).
  std::array<cv::Point3f, 4> own = CentredCorners(s.marker_size);
  objectCorners_.assign(own.begin(), own.end());
  layout_ = LayoutOf(s.target, s.id_to_find, s.marker_size, *dictionary_);
  indexOfId_.assign(dictionary_->bytesList.rows, -1);
  for (size_t i = 0; i < layout_.markers.size(); ++i) indexOfId_[layout_.markers[i].id] = int(i);
  planar_ = true;
  for (const TargetMarker& m : layout_.markers) {
    for (const cv::Point3f& c : m.corners) planar_ = planar_ && c.z == 0.0f;
  }
  reading_.id = s.id_to_find;
  reading_.size = s.marker_size;
  reading_.dictionary = s.dictionary;
  reading_.target = TargetName(s.target);
  reading_.targetMarkers = static_cast<int>(layout_.markers.size());
  if (s.origin) reading_.originSetAt = s.origin->setAt;
  if (s.smoothing) {
    smoothers_.assign(6, OneEuroFilter(s.smoothingMinCutoff, s.smoothingBeta));
  }
}

void Aruco::Refine(std::vector<cv::Point2f>& corners) const {
  double shortest = 1e300;
  for (size_t i = 0; i < corners.size(); ++i) {
    shortest = std::min(shortest, cv::norm(corners[i] - corners[(i + 1) % corners.size()]));
  }
  const double module = shortest / (dictionary_->markerSize + 2);
  const int half =
      std::clamp(static_cast<int>(module * kRefineWindowShare), 1, kMaxRefineHalfWindow);
  cv::cornerSubPix(gray_, corners, cv::Size(half, half), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                    kRefineIterations, kRefineAccuracyPx));
  RefineFromEdges(corners, module, kEdgeSpacingPx);
}

bool Aruco::EdgePoints(const std::vector<cv::Point2f>& corners, double module, double spacing,
                       std::array<std::vector<cv::Point2f>, 4>* sides) const {
  if (corners.size() != 4) return false;
  const double reach = std::clamp(kEdgeReachShare * module, kEdgeReachMinPx, kEdgeReachMaxPx);
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d a = corners[i], b = corners[(i + 1) % 4];
    const double length = cv::norm(b - a);
    if (length < 1e-6) return false;
    const cv::Point2d along = (b - a) / length;
    // The detector gives the corners clockwise in the picture: outward is to the left of the
    // way along the side.
    const cv::Point2d outward(along.y, -along.x);
    const int count =
        std::clamp(static_cast<int>(length / spacing), kEdgeMinPoints, kEdgeMaxPoints);
    std::vector<cv::Point2f> found;
    for (int k = 0; k < count; ++k) {
      const double t = kEdgeEndShare + (1 - 2 * kEdgeEndShare) * (k + 0.5) / count;
      const cv::Point2d p = a + t * (b - a);
      if (std::optional<double> s = EdgeOffset(gray_, p, outward, reach)) {
        found.emplace_back(static_cast<float>(p.x + *s * outward.x),
                           static_cast<float>(p.y + *s * outward.y));
      }
    }
    if (static_cast<int>(found.size()) < kEdgeMinPoints) return false;
    cv::undistortPoints(found, (*sides)[i], settings_.camera_matrix, settings_.camera_distortion,
                        cv::noArray(), settings_.camera_matrix);
  }
  return true;
}

bool Aruco::CornersFromLines(const std::array<cv::Vec4f, 4>& lines, double module,
                             std::vector<cv::Point2f>& corners) const {
  const cv::Matx33d& K = settings_.camera_matrix;
  // Corner i lies where side i - 1 ends and side i begins.
  std::vector<cv::Point3d> rays;
  for (int i = 0; i < 4; ++i) {
    const cv::Vec4f& p = lines[(i + 3) % 4];
    const cv::Vec4f& q = lines[i];
    const double det = p[0] * (-q[1]) - p[1] * (-q[0]);
    if (std::fabs(det) < 1e-6) return false;
    const double dx = q[2] - p[2], dy = q[3] - p[3];
    const double u = (dx * (-q[1]) - dy * (-q[0])) / det;
    const double x = p[2] + u * p[0], y = p[3] + u * p[1];
    rays.emplace_back((x - K(0, 2)) / K(0, 0), (y - K(1, 2)) / K(1, 1), 1.0);
  }
  std::vector<cv::Point2d> moved;
  cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, settings_.camera_distortion,
                    moved);
  const double limit = std::max(kEdgeMoveMinPx, kEdgeMoveShare * module);
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(moved[i].x) || !std::isfinite(moved[i].y)) return false;
    if (cv::norm(moved[i] - cv::Point2d(corners[i])) > limit) return false;
  }
  for (int i = 0; i < 4; ++i) corners[i] = cv::Point2f(moved[i]);
  return true;
}

void Aruco::RefineFromEdges(std::vector<cv::Point2f>& corners, double module,
                            double spacing) const {
  std::array<std::vector<cv::Point2f>, 4> sides;
  if (!EdgePoints(corners, module, spacing, &sides)) return;
  std::array<cv::Vec4f, 4> lines;
  for (int i = 0; i < 4; ++i) cv::fitLine(sides[i], lines[i], cv::DIST_HUBER, 0, 0.01, 0.01);
  CornersFromLines(lines, module, corners);
}

void Aruco::RefineGridFromEdges(std::vector<std::vector<cv::Point2f>*>& markers,
                                const std::vector<int>& ids) const {
  // A grid's markers stand in rows and columns: the top edges of a row lie on one line, and
  // so do its bottom edges, each column's left and right edges. A line through a whole row
  // is held by far more of the picture than one marker's side.
  const int columns = settings_.target.columns;
  struct Seen {
    std::vector<cv::Point2f>* corners;
    int row, column;
    double module;
    std::array<std::vector<cv::Point2f>, 4> sides;
  };
  std::vector<Seen> seen;
  std::map<int, std::vector<cv::Point2f>> groups;  // key: line
  // Line keys: rows' top and bottom edges, then columns' right and left edges.
  auto key = [&](int side, int row, int column) {
    switch (side) {
      case 0:
        return 4 * row;
      case 2:
        return 4 * row + 1;
      case 1:
        return 4 * column + 2;
      default:
        return 4 * column + 3;
    }
  };
  for (size_t i = 0; i < markers.size(); ++i) {
    const int index = ids[i] - settings_.id_to_find;
    Seen s{markers[i], index / columns, index % columns,
           SidePx(*markers[i]) / (dictionary_->markerSize + 2), {}};
    if (!EdgePoints(*s.corners, s.module, kBoardEdgeSpacingPx, &s.sides)) {
      RefineFromEdges(*s.corners, s.module, kBoardEdgeSpacingPx);
      continue;
    }
    for (int side = 0; side < 4; ++side) {
      std::vector<cv::Point2f>& g = groups[key(side, s.row, s.column)];
      g.insert(g.end(), s.sides[side].begin(), s.sides[side].end());
    }
    seen.push_back(std::move(s));
  }
  std::map<int, cv::Vec4f> lines;
  for (const auto& [k, points] : groups) cv::fitLine(points, lines[k], cv::DIST_HUBER, 0, 0.01, 0.01);
  for (Seen& s : seen) {
    std::array<cv::Vec4f, 4> own;
    for (int side = 0; side < 4; ++side) own[side] = lines[key(side, s.row, s.column)];
    if (CornersFromLines(own, s.module, *s.corners)) continue;
    // Its row or column is not straight in the picture (a board bent, or a false detection
    // among them): its own sides then.
    std::array<cv::Vec4f, 4> single;
    for (int side = 0; side < 4; ++side)
      cv::fitLine(s.sides[side], single[side], cv::DIST_HUBER, 0, 0.01, 0.01);
    CornersFromLines(single, s.module, *s.corners);
  }
}

double Aruco::ReprojectionError(const std::vector<cv::Point2f>& corners, const cv::Vec3d& rvec,
                                const cv::Vec3d& tvec) const {
  std::vector<cv::Point2f> projected;
  cv::projectPoints(objectCorners_, rvec, tvec, settings_.camera_matrix,
                    settings_.camera_distortion, projected);
  double sum = 0.0;
  for (size_t i = 0; i < corners.size(); ++i) sum += cv::norm(projected[i] - corners[i]);
  return sum / corners.size();
}

std::vector<Aruco::Solution> Aruco::Solve(const std::vector<cv::Point2f>& corners) const {
  std::vector<cv::Vec3d> rvecs, tvecs;
  if (settings_.poseFilter) {
    // Both poses a flat square allows, best first.
    cv::solvePnPGeneric(objectCorners_, corners, settings_.camera_matrix,
                        settings_.camera_distortion, rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE);
  } else if (settings_.precision) {
    cv::Vec3d rvec, tvec;
    cv::solvePnP(objectCorners_, corners, settings_.camera_matrix, settings_.camera_distortion,
                 rvec, tvec, false, cv::SOLVEPNP_IPPE_SQUARE);
    rvecs.push_back(rvec);
    tvecs.push_back(tvec);
  } else {
    cv::aruco::estimatePoseSingleMarkers(
        std::vector<std::vector<cv::Point2f>>{corners}, static_cast<float>(settings_.marker_size),
        settings_.camera_matrix, settings_.camera_distortion, rvecs, tvecs);
  }
  std::vector<Solution> out;
  for (size_t i = 0; i < rvecs.size(); ++i) {
    Solution s;
    s.rvec = rvecs[i];
    s.tvec = tvecs[i];
    // A pose that is not finite is no pose (a camera matrix of absurd values gives them).
    if (!IsFinite(s.rvec) || !IsFinite(s.tvec)) continue;
    cv::Rodrigues(s.rvec, s.R);
    s.error = ReprojectionError(corners, s.rvec, s.tvec);
    if (!std::isfinite(s.error)) continue;
    out.push_back(s);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Solution& a, const Solution& b) { return a.error < b.error; });
  return out;
}

std::optional<Aruco::Solution> Aruco::Choose(const std::vector<Solution>& solutions,
                                             std::chrono::steady_clock::time_point captured) {
  if (solutions.empty()) return std::nullopt;
  if (!settings_.poseFilter || !accepted_) {
    branchVotes_ = 0;
    return solutions.front();
  }
  // The solution that continues the accepted pose, and the other one a flat square allows.
  const Solution* tracked = &solutions.front();
  const Solution* other = nullptr;
  for (const Solution& s : solutions) {
    if (RotationAngleBetween(accepted_->R, s.R) < RotationAngleBetween(accepted_->R, tracked->R))
      tracked = &s;
  }
  for (const Solution& s : solutions) {
    if (&s != tracked) other = &s;
  }
  const Solution* chosen = tracked;
  bool switched = false;
  if (other) {
    if (tracked->error - other->error > kAmbiguityPx) {
      // The continuing solution no longer fits the picture.
      chosen = other;
      branchVotes_ = 0;
    } else {
      // Both fit. Noise makes either look better now and then; the true one does so more often,
      // so a lead of kSwitchVotes frames for the other one means the wrong one was followed.
      branchVotes_ =
          std::clamp(branchVotes_ + (other->error < tracked->error ? 1 : -1), 0, kSwitchVotes);
      if (branchVotes_ >= kSwitchVotes) {
        chosen = other;
        switched = true;
        branchVotes_ = 0;
      }
    }
  }
  if (switched) return *chosen;
  const double dt = std::max(0.0, Seconds(captured - acceptedAt_));
  const cv::Vec3d before = -(accepted_->R.t() * accepted_->tvec);
  const cv::Vec3d now = -(chosen->R.t() * chosen->tvec);
  const double distance = cv::norm(before);
  const double turnLimit = kJumpAllowanceDeg + kMaxTurnRateDegPerS * dt;
  const double moveLimit = distance * (kJumpAllowanceDistances + kMaxSpeedDistancesPerS * dt);
  const double turn = RotationAngleBetween(accepted_->R, chosen->R) * kDegreesPerRadian;
  if (turn > turnLimit || cv::norm(now - before) > moveLimit) return std::nullopt;
  return *chosen;
}

void Aruco::Smooth(const CameraPose& pose, double dt) {
  double raw[6] = {pose.position[0], pose.position[1], pose.position[2],
                   reading_.roll,    reading_.pitch,   reading_.yaw};
  if (!smoothedAt_) {
    for (int i = 0; i < 3; ++i) unwrapped_[i] = raw[3 + i];
  } else {
    // Angles are filtered unwrapped, so a step across +-180 degrees is a small step.
    for (int i = 0; i < 3; ++i) unwrapped_[i] += AngleDifference(raw[3 + i], lastRawAngles_[i]);
  }
  for (int i = 0; i < 3; ++i) lastRawAngles_[i] = raw[3 + i];
  for (int i = 0; i < 3; ++i) raw[3 + i] = unwrapped_[i];
  double out[6];
  for (int i = 0; i < 6; ++i) out[i] = smoothers_[i].Filter(raw[i], dt);
  reading_.x = out[0];
  reading_.y = out[1];
  reading_.z = out[2];
  reading_.roll = AngleDifference(out[3], 0.0);
  reading_.pitch = AngleDifference(out[4], 0.0);
  reading_.yaw = AngleDifference(out[5], 0.0);
}

std::optional<Aruco::Solution> Aruco::Fuse(std::vector<std::vector<cv::Point2f>>& corners,
                                           const std::vector<int>& ids,
                                           std::vector<std::vector<cv::Point2f>>* used,
                                           std::vector<int>* usedIds) {
  struct Seen {
    const TargetMarker* marker;
    std::vector<cv::Point2f>* corners;
    double sidePx;
  };
  std::vector<Seen> seen;
  // In either mode: see below.
  if (settings_.target.kind == TargetKind::Grid) {
    std::vector<std::vector<cv::Point2f>*> gridMarkers;
    std::vector<int> gridIds;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] < 0 || ids[i] >= static_cast<int>(indexOfId_.size())) continue;
      if (indexOfId_[ids[i]] < 0) continue;
      gridMarkers.push_back(&corners[i]);
      gridIds.push_back(ids[i]);
    }
    RefineGridFromEdges(gridMarkers, gridIds);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] < 0 || ids[i] >= static_cast<int>(indexOfId_.size())) continue;
    const int index = indexOfId_[ids[i]];
    if (index < 0) continue;
    // Many markers hold the pose together: the edges alone refine each one well enough, at a
    // fraction of cornerSubPix's cost over a whole board. Cheap enough for the default mode too,
    // where the detector's whole-pixel corners would make a board's pose jitter.
    if (settings_.target.kind != TargetKind::Grid) {
      RefineFromEdges(corners[i], SidePx(corners[i]) / (dictionary_->markerSize + 2),
                      kBoardEdgeSpacingPx);
    }
    seen.push_back({&layout_.markers[index], &corners[i], SidePx(corners[i])});
  }
  if (seen.empty()) return std::nullopt;

  const cv::Matx33d& K = settings_.camera_matrix;
  const std::vector<double>& D = settings_.camera_distortion;
  std::vector<cv::Point2f> projected;
  // Every seen marker's corners, projected together: one call per pose, not one per marker.
  std::vector<cv::Point3f> seenObject;
  for (const Seen& m : seen)
    seenObject.insert(seenObject.end(), m.marker->corners.begin(), m.marker->corners.end());
  std::vector<double> cornerErrors(seenObject.size());
  std::vector<double> markerErrors(seen.size());
  auto errorsAt = [&](const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
    cv::projectPoints(seenObject, rvec, tvec, K, D, projected);
    for (size_t i = 0; i < seen.size(); ++i) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) {
        const double e = cv::norm(projected[4 * i + k] - (*seen[i].corners)[k]);
        cornerErrors[4 * i + k] = e;
        sum += e;
      }
      markerErrors[i] = sum / 4.0;
    }
  };

  // Seeds from the largest markers: each one's own poses carried over to the target's frame.
  std::vector<size_t> order(seen.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return seen[a].sidePx > seen[b].sidePx; });
  if (order.size() > static_cast<size_t>(kMaxSeeds)) order.resize(kMaxSeeds);
  Solution best;
  double bestCost = std::numeric_limits<double>::infinity();
  for (size_t i : order) {
    const Seen& m = seen[i];
    std::array<cv::Point3f, 4> own = CentredCorners(m.marker->side);
    std::vector<cv::Vec3d> rvecs, tvecs;
    cv::solvePnPGeneric(std::vector<cv::Point3f>(own.begin(), own.end()), *m.corners, K, D, rvecs,
                        tvecs, false, cv::SOLVEPNP_IPPE_SQUARE);
    for (size_t k = 0; k < rvecs.size(); ++k) {
      if (!IsFinite(rvecs[k]) || !IsFinite(tvecs[k])) continue;
      cv::Matx33d Rm;
      cv::Rodrigues(rvecs[k], Rm);
      Solution s;
      s.R = Rm * m.marker->rotation.t();
      s.tvec = tvecs[k] - s.R * m.marker->centre;
      cv::Rodrigues(s.R, s.rvec);
      // Truncated cost: a marker that does not fit counts its limit, however far off it is.
      double cost = 0.0;
      errorsAt(s.rvec, s.tvec);
      for (size_t j = 0; j < seen.size(); ++j) {
        const double limit = std::max(kSeedAgreePx, kSeedAgreeShare * seen[j].sidePx);
        cost += std::min(markerErrors[j], limit) / limit;
      }
      if (std::isfinite(cost) && cost < bestCost) {
        bestCost = cost;
        best = s;
      }
    }
  }
  if (!std::isfinite(bestCost)) return std::nullopt;

  // The joint fit over every corner that fits, repeated while the set of those changes.
  std::vector<char> markerIn(seen.size(), 0);
  std::vector<std::array<char, 4>> cornerIn(seen.size());
  errorsAt(best.rvec, best.tvec);
  for (size_t i = 0; i < seen.size(); ++i) {
    const double limit = std::max(kSeedAgreePx, kSeedAgreeShare * seen[i].sidePx);
    markerIn[i] = markerErrors[i] < limit;
    cornerIn[i] = {1, 1, 1, 1};
  }
  // The corners of the markers and corners still taken as fitting; gives how many markers.
  auto gatherUsed = [&](std::vector<cv::Point3f>& object, std::vector<cv::Point2f>& image) {
    int markersIn = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
      if (!markerIn[i]) continue;
      ++markersIn;
      for (int k = 0; k < 4; ++k) {
        if (!cornerIn[i][k]) continue;
        object.push_back(seen[i].marker->corners[k]);
        image.push_back((*seen[i].corners)[k]);
      }
    }
    return markersIn;
  };
  Solution fit = best;
  for (int round = 0; round < kFitRounds; ++round) {
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    const int markersIn = gatherUsed(object, image);
    // One marker alone: its own square solution is better than a general fit to four points.
    if (markersIn < 2 || image.size() < 6) break;
    cv::Vec3d rvec = fit.rvec, tvec = fit.tvec;
    cv::solvePnP(object, image, K, D, rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
    if (!IsFinite(rvec) || !IsFinite(tvec)) break;
    fit.rvec = rvec;
    fit.tvec = tvec;
    cv::Rodrigues(rvec, fit.R);
    bool changed = false;
    errorsAt(fit.rvec, fit.tvec);
    for (size_t i = 0; i < seen.size(); ++i) {
      const double limit = std::max(kFitPx, kFitShare * seen[i].sidePx);
      const double* corner = &cornerErrors[4 * i];
      const bool in = markerErrors[i] < limit;
      if (in != static_cast<bool>(markerIn[i])) changed = true;
      markerIn[i] = in;
      for (int k = 0; k < 4; ++k) {
        const bool cin = corner[k] < 2.0 * limit;
        if (in && cin != static_cast<bool>(cornerIn[i][k])) changed = true;
        cornerIn[i][k] = cin;
      }
    }
    if (!changed) break;
  }

  // A flat target far away (or seen squarely) allows two poses that fit almost equally well,
  // one mirrored about the line of sight; the seed may have picked either. Both of the whole
  // target's planar solutions are fitted from, and the better fit over every corner used wins.
  if (planar_) {
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    const int markersIn = gatherUsed(object, image);
    if (markersIn >= 2 && image.size() >= 6) {
      auto rms = [&](const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
        cv::projectPoints(object, rvec, tvec, K, D, projected);
        double sum = 0.0;
        for (size_t k = 0; k < image.size(); ++k) {
          const cv::Point2f d = projected[k] - image[k];
          sum += d.dot(d);
        }
        return std::sqrt(sum / image.size());
      };
      double bestRms = rms(fit.rvec, fit.tvec);
      std::vector<cv::Vec3d> rvecs, tvecs;
      cv::solvePnPGeneric(object, image, K, D, rvecs, tvecs, false, cv::SOLVEPNP_IPPE);
      for (size_t k = 0; k < rvecs.size(); ++k) {
        cv::Vec3d rvec = rvecs[k], tvec = tvecs[k];
        if (!IsFinite(rvec) || !IsFinite(tvec)) continue;
        // Only a solution that already beats the fit is worth refining.
        if (!(rms(rvec, tvec) < bestRms)) continue;
        cv::solvePnP(object, image, K, D, rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
        if (!IsFinite(rvec) || !IsFinite(tvec)) continue;
        const double e = rms(rvec, tvec);
        if (e < bestRms) {
          bestRms = e;
          fit.rvec = rvec;
          fit.tvec = tvec;
          cv::Rodrigues(rvec, fit.R);
        }
      }
    }
  }

  // The reading's counts and the mean error over the corners used.
  int markersUsed = 0, cornersOut = 0, cornersUsed = 0;
  double sum = 0.0;
  errorsAt(fit.rvec, fit.tvec);
  for (size_t i = 0; i < seen.size(); ++i) {
    if (!markerIn[i]) continue;
    ++markersUsed;
    const double* corner = &cornerErrors[4 * i];
    for (int k = 0; k < 4; ++k) {
      if (cornerIn[i][k]) {
        sum += corner[k];
        ++cornersUsed;
      } else {
        ++cornersOut;
      }
    }
    if (used) used->push_back(*seen[i].corners);
    if (usedIds) usedIds->push_back(seen[i].marker->id);
  }
  if (markersUsed == 0 || cornersUsed == 0) return std::nullopt;
  fit.error = sum / cornersUsed;
  reading_.markersUsed = markersUsed;
  reading_.markersLeftOut = static_cast<int>(seen.size()) - markersUsed;
  reading_.cornersLeftOut = cornersOut;
  return fit;
}

std::optional<PoseOrigin> Aruco::OriginHere(const std::string& setAt) const {
  if (!accepted_) return std::nullopt;
  CameraPose pose = CameraPoseFromMarker(accepted_->R, accepted_->tvec);
  if (!pose.attitude) return std::nullopt;
  const cv::Vec3d& a = *pose.attitude;
  return OriginAt(pose.position, a[0], a[1], a[2], setAt);
}

void Aruco::SetOrigin(std::optional<PoseOrigin> origin) {
  settings_.origin = std::move(origin);
  if (settings_.origin) {
    reading_.originSetAt = settings_.origin->setAt;
  } else {
    reading_.originSetAt.reset();
  }
  // The smoothed values would glide from one frame to the other.
  smoothedAt_.reset();
}

MarkerReading Aruco::Track(const cv::Mat& bgr, cv::Mat* annotate,
                           std::chrono::steady_clock::time_point captured) {
  reading_.seen = false;
  reading_.inTargetFrame.reset();
  reading_.markersUsed = 0;
  reading_.markersLeftOut = 0;
  reading_.cornersLeftOut = 0;
  if (bgr.empty()) return reading_;
  if (bgr.channels() == 1) {
    gray_ = bgr;
  } else {
    cv::cvtColor(bgr, gray_, cv::COLOR_BGR2GRAY);
  }

  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  cv::aruco::detectMarkers(gray_, dictionary_, corners, ids, parameters_);

  std::optional<Solution> chosen;
  std::vector<std::vector<cv::Point2f>> used;
  std::vector<int> usedIds;
  if (settings_.target.kind == TargetKind::Single) {
    // The first marker with the wanted id, wherever it stands among the ones found.
    auto wanted = std::find(ids.begin(), ids.end(), settings_.id_to_find);
    if (wanted == ids.end()) return reading_;
    std::vector<cv::Point2f>& found = corners[wanted - ids.begin()];
    if (settings_.precision) Refine(found);
    chosen = Choose(Solve(found), captured);
    used.assign(corners.begin(), corners.end());
    usedIds = ids;
  } else {
    std::optional<Solution> fused = Fuse(corners, ids, &used, &usedIds);
    if (!fused) return reading_;
    chosen = Choose({*fused}, captured);
  }
  if (!chosen) return reading_;
  cv::Matx33d R = chosen->R;
  cv::Vec3d t = chosen->tvec;
  const CameraPose own = CameraPoseFromMarker(R, t);
  if (settings_.origin) RelativeToOrigin(*settings_.origin, R, t);
  CameraPose pose = CameraPoseFromMarker(R, t);
  if (!IsFinite(pose.position) || (pose.attitude && !IsFinite(*pose.attitude))) return reading_;
  reading_.inTargetFrame.reset();
  if (own.attitude && IsFinite(own.position) && IsFinite(*own.attitude)) {
    reading_.inTargetFrame = std::array<double, 6>{own.position[0],    own.position[1],
                                                   own.position[2],    (*own.attitude)[0],
                                                   (*own.attitude)[1], (*own.attitude)[2]};
  }

  if (annotate) {
    if (annotate->empty()) bgr.copyTo(*annotate);
    cv::aruco::drawDetectedMarkers(*annotate, used);
    cv::drawFrameAxes(*annotate, settings_.camera_matrix, settings_.camera_distortion, chosen->rvec,
                      chosen->tvec, static_cast<float>(kArucoAxisLength));
  }
  // A matrix that is no rotation has no angles; the last ones stand.
  if (pose.attitude) {
    reading_.roll = (*pose.attitude)[0];
    reading_.pitch = (*pose.attitude)[1];
    reading_.yaw = (*pose.attitude)[2];
  }
  if (settings_.smoothing) {
    double dt = smoothedAt_ ? Seconds(captured - *smoothedAt_) : 0.0;
    Smooth(pose, dt);
    smoothedAt_ = captured;
  } else {
    reading_.x = pose.position[0];
    reading_.y = pose.position[1];
    reading_.z = pose.position[2];
  }
  reading_.seen = true;
  if (settings_.target.kind == TargetKind::Single) reading_.markersUsed = 1;
  reading_.reprojectionError = chosen->error;
  reading_.lastSeen = captured;
  accepted_ = chosen;
  acceptedAt_ = captured;
  return reading_;
}

}  // namespace cvpos
