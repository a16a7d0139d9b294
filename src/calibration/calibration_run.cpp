/*
 * Takes a folder of board pictures to a camera matrix with distortion coefficients, judges the
 * result and saves it. RunCalibration drives the rest in a fixed order: settings, file list, board
 * search, choice of one picture size, calibration, quality checks, sample picture, files. The
 * outcome object is filled along the way, so an early return still carries what was known by then.
 * Nothing is written until the result is judged and the sample picture is encoded, and cancelling
 * is possible up to that point. Printing, progress, cancelling and the board search itself go
 * through optional hooks.
 */
#include "calibration/calibration_run.h"

#include <fnmatch.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/calibration_file.h"
#include "calibration/previous_calibration.h"
#include "calibration/view_errors.h"
#include "util/numbers.h"
#include "util/picture_bound.h"

namespace cvpos {

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// Text that is no whole number and a number out of range give the same empty result, since one
// message covers both.
std::optional<int> CornerCount(const std::string& text) {
  std::optional<int> v = ParseWholeNumber(text);
  if (!v || *v < kMinCorners || *v > kMaxCorners) return std::nullopt;
  return v;
}

// `entry` is the index in the argument list, where 0 is not a setting.
std::string CornerCountError(const char* what, int entry, const std::string& text) {
  return "Cannot calibrate: " + std::string(what) + " (argument " + std::to_string(entry) +
         ") must be a whole number from " + std::to_string(kMinCorners) + " to " +
         std::to_string(kMaxCorners) + ", not " + Quoted(text);
}

// Works on a converted copy, because the double iterator needs CV_64F elements. An empty matrix
// passes.
bool AllFinite(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  for (auto it = d.begin<double>(); it != d.end<double>(); ++it) {
    if (!std::isfinite(*it)) return false;
  }
  return true;
}

// Without a hook the run cannot be cancelled.
bool Cancelled(const CalibrationHooks& hooks) {
  return hooks.cancelled && hooks.cancelled();
}

void Progress(const CalibrationHooks& hooks, CalibrationProgress::Step step, int searched,
              int total) {
  if (hooks.progress) hooks.progress(CalibrationProgress{step, searched, total});
}

void Say(const CalibrationHooks& hooks, const std::string& line) {
  if (hooks.print) hooks.print(line);
}

// A failure the operator must see: in the first message line and on standard output.
CalibrationOutcome CancelRun(CalibrationOutcome& out, const CalibrationHooks& hooks) {
  // The message stays unset, so a cancelled run is told from a failed one by this flag. What was
  // gathered so far stays in the outcome.
  out.cancelled = true;
  Say(hooks, kRunCancelled);
  return out;
}

// Does not end the run by itself: the caller returns right after. `written` is still unset at each
// of these calls, which tells the owner that no files were saved.
void Fail(CalibrationOutcome& out, const CalibrationHooks& hooks, const std::string& message) {
  out.message = message;
  Say(hooks, message);
}

}  // namespace

// In the calibrating step `searched` holds the number of views used, not of pictures searched.
std::string ProgressText(const CalibrationProgress& p) {
  if (p.step == CalibrationProgress::Step::Calibrating) {
    return "Calibrating with " + std::to_string(p.searched) + " views";
  }
  return "Pictures searched: " + std::to_string(p.searched) + " of " + std::to_string(p.total);
}

// Too few arguments are not an error: the settings keep their defaults and the caller goes on with
// them. Otherwise the first bad argument ends the reading, and the three numbers are stored only
// when all of them are good.
SettingsReading ReadCalibrationSettings(const std::vector<std::string>& args) {
  SettingsReading r;
  if (args.size() < 6) {
    r.notEnoughInputs = true;
    return r;
  }
  CalibrationSettings& s = r.settings;
  s.workingFolder = args[1];
  s.imageType = args[2];
  std::optional<int> rows = CornerCount(args[3]);
  if (!rows) {
    r.error = CornerCountError("rows of inner corners", 3, args[3]);
    return r;
  }
  std::optional<int> cols = CornerCount(args[4]);
  if (!cols) {
    r.error = CornerCountError("inner corners per row", 4, args[4]);
    return r;
  }
  std::optional<double> dimension = ParseRealNumber(args[5]);
  // The comparisons are negated so that NaN is refused too. Because just the whole part is used
  // later, a fraction above the limit still passes: with a limit of 100, 100.5 would be taken and
  // 101 refused.
  if (!dimension || !(*dimension >= 1) || !(*dimension < kMaxRefineIterations + 1)) {
    r.error = "Cannot calibrate: the iteration limit (argument 5) must be a number from 1 to " +
              std::to_string(kMaxRefineIterations) + ", not " + Quoted(args[5]);
    return r;
  }
  s.nRows = *rows;
  s.nCols = *cols;
  s.dimension = *dimension;
  return r;
}

cv::TermCriteria RefinementCriteria(const CalibrationSettings& s) {
  // The whole part: "2.5" iterations are two.
  return cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER,
                          static_cast<int>(s.dimension), kRefineEpsilon);
}

// Runs along a row first, in the order in which the corners are found, so point k belongs to
// corner k. The unit is one square and the board lies in z = 0. With 6 corners per row, k = 8
// gives (2, 1, 0).
std::vector<cv::Point3f> MakeObjectPoints(int nRows, int nCols) {
  std::vector<cv::Point3f> objp;
  objp.reserve(static_cast<size_t>(nRows) * nCols);
  for (int k = 0; k < nRows * nCols; ++k) {
    objp.emplace_back(static_cast<float>(k % nCols), static_cast<float>(k / nCols), 0.0f);
  }
  return objp;
}

std::string PicturePattern(const CalibrationSettings& s) {
  return s.workingFolder + "/*." + s.imageType;
}

// The order is whatever the file system gives. If the folder fails halfway, the names read so far
// are returned together with the error.
PictureListing ListPictureFiles(const std::string& folder, const std::string& imageType) {
  PictureListing out;
  // "" + "/*.jpg" names the root folder, as the wildcard would.
  fs::path dir = folder.empty() ? fs::path("/") : fs::path(folder);
  std::string wildcard = "*." + imageType;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  // A failed increment makes the iterator the end iterator, so the loop stops and `ec` is looked
  // at after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // FNM_PERIOD: a leading dot must be matched by a dot, as in a shell.
    if (fnmatch(wildcard.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
    // Kept apart from `ec`, so that trouble with one entry is not reported as trouble with the
    // folder.
    std::error_code typeError;
    // A link to a folder counts as a folder. An entry whose type cannot be found out stays in the
    // list and is judged when it is loaded.
    if (fs::is_directory(it->status(typeError))) continue;
    out.files.push_back(folder + "/" + name);
  }
  if (ec) out.error = ec.message();
  return out;
}

// The whole path is searched, folder names included.
bool IsResultPicturePath(const std::string& path) {
  return path.find("calibresult") != std::string::npos;
}

// On true, `r.color` holds the picture and `r.kind` is left for the caller to set. On false,
// `r.kind` is final, and an unreadable picture also has its reason in `r.problem`.
bool LoadCalibrationPicture(const std::string& path, PictureResult& r) {
  if (IsResultPicturePath(path)) {
    r.kind = PictureKind::Skipped;
    return false;
  }
  // A picture over the bound is judged by its header, never decoded.
  if (std::optional<cv::Size> size = FilePictureSize(path); size && OverPictureBound(*size)) {
    r.kind = PictureKind::Unreadable;
    r.problem = OverBoundText("the picture", *size);
    return false;
  }
  try {
    r.color = cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    r.problem = e.err;
  }
  if (r.color.empty()) {
    r.kind = PictureKind::Unreadable;
    // The text of an exception says more than this general reason, so it is kept when there is
    // one.
    if (r.problem.empty()) r.problem = "not a picture OpenCV can read";
    return false;
  }
  return true;
}

// The caller must look at `kind` first: corners are filled only for Found, and the size only for
// Found and NotFound.
PictureResult ProcessPicture(const std::string& path, cv::Size pattern,
                             const cv::TermCriteria& criteria) {
  PictureResult r;
  if (!LoadCalibrationPicture(path, r)) return r;
  cv::Mat gray;
  cv::cvtColor(r.color, gray, cv::COLOR_BGR2GRAY);
  // Set before the search, because a picture without a board also needs its size: it can still
  // serve as the sample picture.
  r.size = gray.size();
  // OpenCV's quick check first (what CALIB_CB_FAST_CHECK falls back on, without its binarised
  // pass that costs as much as it saves); only a picture that passes gets the full search,
  // whose result is then the same as without the check.
  if (!cv::checkChessboard(gray, pattern) || !cv::findChessboardCorners(gray, pattern, r.corners)) {
    r.kind = PictureKind::NotFound;
    // A failed search can leave some corners behind.
    r.corners.clear();
    return r;
  }
  // The 11 is half a window, so each corner is refined within 2 * 11 + 1 = 23 pixels each way. Two
  // corners closer than that could disturb each other.
  cv::cornerSubPix(gray, r.corners, cv::Size(11, 11), cv::Size(-1, -1), criteria);
  // Drawn after the refinement and on the colour picture, so the marks cannot influence the
  // corners.
  cv::drawChessboardCorners(r.color, pattern, r.corners, true);
  r.kind = PictureKind::Found;
  return r;
}

// The two lists go by the same index: one entry per view, with as many board points as picture
// points. Throws cv::Exception when OpenCV refuses the input and std::runtime_error when the
// result is unusable.
CameraCalibration CalibrateViews(const std::vector<std::vector<cv::Point3f>>& objpoints,
                                 const std::vector<std::vector<cv::Point2f>>& imgpoints,
                                 cv::Size imageSize) {
  CameraCalibration cal;
  // The extended form (calibrateCameraExtended) gives the same calibration plus the
  // uncertainty of each intrinsic.
  cv::Mat stdDevExtrinsics, perViewErrors;
  cv::calibrateCamera(objpoints, imgpoints, imageSize, cal.mtx, cal.dist, cal.rvecs, cal.tvecs,
                      cal.stdDevIntrinsics, stdDevExtrinsics, perViewErrors);
  cal.stdDevIntrinsics.convertTo(cal.stdDevIntrinsics, CV_64F);
  // One row of doubles, whichever way OpenCV laid it out: VarietyProblems reads fx, fy, cx and cy
  // as elements 0 to 3 of row 0.
  cal.stdDevIntrinsics = cal.stdDevIntrinsics.reshape(1, 1);
  cal.mtx.convertTo(cal.mtx, CV_64F);
  cal.dist.convertTo(cal.dist, CV_64F);
  cal.dist = cal.dist.reshape(1, 1);
  // The shape is checked along with the values, so what reaches the files is a 3x3 matrix and one
  // row of five coefficients.
  if (cal.mtx.rows != 3 || cal.mtx.cols != 3 || cal.dist.cols != 5 || !AllFinite(cal.mtx) ||
      !AllFinite(cal.dist)) {
    throw std::runtime_error("the calibration gave no usable camera matrix");
  }
  return cal;
}

// Not the root mean square: each view's L2 norm is divided by its number of corners, not by the
// root of it. With 54 corners each 0.5 pixels off, the norm is 0.5 * sqrt(54) = 3.67 and the view
// counts as 0.068. The error limit applies to this smaller figure. Views weigh the same whatever
// their corner count, and there must be at least one.
double MeanReprojectionError(const std::vector<std::vector<cv::Point3f>>& objpoints,
                             const std::vector<std::vector<cv::Point2f>>& imgpoints,
                             const CameraCalibration& cal) {
  double mean_error = 0;
  for (size_t i = 0; i < objpoints.size(); ++i) {
    std::vector<cv::Point2f> projected;
    cv::projectPoints(objpoints[i], cal.rvecs[i], cal.tvecs[i], cal.mtx, cal.dist, projected);
    mean_error += cv::norm(imgpoints[i], projected, cv::NORM_L2) / projected.size();
  }
  return mean_error / objpoints.size();
}

// Goes through text, so the result is the double closest to the four-decimal number and prints
// without a tail: 0.06804 becomes 0.068. NaN and infinity are passed through first, since the
// parsed value is used without a check.
double RoundToFourDecimals(double v) {
  if (!std::isfinite(v)) return v;
  return *ParseRealNumber(FormatFixed(v, 4));
}

std::string ShortestDecimal(double v) {
  // Fixed notation of a double can take more than 300 characters, for very large and for very
  // small values.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // A whole number still reads as a real one: 1 becomes "1.0".
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

// NaN is not below the limit and so gives "Not OK".
std::string ErrorStatusValue(double printError) {
  return printError < kErrorLimit ? " OK " : "Not OK";
}

// Counts views that differ from those already counted, comparing corner k with corner k and
// averaging the distances. With 54 corners each moved by 2 pixels, the sum is 108 and the average
// 2, which is held against kSameViewPx. The pointers refer to the caller's list, so no corners are
// copied.
int DistinctViews(const std::vector<std::vector<cv::Point2f>>& imgpoints) {
  std::vector<const std::vector<cv::Point2f>*> distinct;
  for (const auto& view : imgpoints) {
    bool same = false;
    for (const auto* other : distinct) {
      // Views with different corner counts cannot be compared pairwise and count as different. The
      // test for an empty view also keeps the division below away from zero.
      if (other->size() != view.size() || view.empty()) continue;
      double sum = 0;
      for (size_t k = 0; k < view.size(); ++k) sum += cv::norm(view[k] - (*other)[k]);
      if (sum / view.size() < kSameViewPx) {
        same = true;
        break;
      }
    }
    if (!same) distinct.push_back(&view);
  }
  return static_cast<int>(distinct.size());
}

// An empty result means the views vary enough. Each entry is part of a sentence that the run joins
// into its message.
std::vector<std::string> VarietyProblems(int distinctViews, const CameraCalibration& cal) {
  std::vector<std::string> problems;
  if (distinctViews < kMinDistinctViews) {
    problems.push_back("the pictures show only " + std::to_string(distinctViews) +
                       " different view" + (distinctViews == 1 ? "" : "s") +
                       " of the board, at least " + std::to_string(kMinDistinctViews) +
                       " are needed");
  }
  static const char* const kNames[] = {"fx", "fy", "cx", "cy"};
  // Row and column of each value in the camera matrix, in the order of the names above and of the
  // deviations.
  const int at[][2] = {{0, 0}, {1, 1}, {0, 2}, {1, 2}};
  const cv::Mat& dev = cal.stdDevIntrinsics;
  for (int i = 0; i < 4; ++i) {
    // Without deviations there is nothing to judge, so this check adds no problem.
    if (dev.total() < 4 || cal.mtx.empty()) break;
    double value = cal.mtx.at<double>(at[i][0], at[i][1]);
    double sd = dev.at<double>(0, i);
    // Written as the condition for passing, so a deviation or value that is not finite falls
    // through and is reported.
    if (std::isfinite(sd) && std::isfinite(value) &&
        sd <= kMaxRelativeDeviation * std::abs(value)) {
      continue;
    }
    // A value of 800 with a deviation of 20 reads as "2.5 %". A value of zero has no share to
    // give.
    std::string share = std::isfinite(sd) && value != 0
                            ? FormatFixed(100.0 * sd / std::abs(value), 1) + " %"
                            : "unknown";
    problems.push_back(std::string(kNames[i]) + " " + FormatFixed(value, 1) + " is uncertain by " +
                       (std::isfinite(sd) ? FormatFixed(sd, 1) : std::string("an unknown amount")) +
                       " (" + share + "): the views do not vary enough");
    break;  // one is enough to tell the operator to take other pictures
  }
  return problems;
}

// The suffix goes before the extension: "a/b.txt" becomes "a/b", the suffix, then ".txt".
std::string NotOkPath(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder, as in "./Calibration/x", and is no extension;
  // the suffix then goes at the end.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path + kNotOkSuffix;
  }
  return path.substr(0, dot) + kNotOkSuffix + path.substr(dot);
}

// An empty `picture` means that no valid region was left, which the caller must check before
// encoding it.
UndistortedSample UndistortSample(const cv::Mat& sample, const cv::Mat& mtx, const cv::Mat& dist) {
  UndistortedSample out;
  cv::Size size = sample.size();
  // The 1 keeps all source pixels in view, which can leave empty borders; `roi` is the part
  // without them and is what gets cropped.
  cv::Mat newMtx = cv::getOptimalNewCameraMatrix(mtx, dist, size, 1, size, &out.roi);
  cv::Mat map1, map2;
  cv::initUndistortRectifyMap(mtx, dist, cv::Mat(), newMtx, size, CV_32FC1, map1, map2);
  cv::Mat dst;
  cv::remap(sample, dst, map1, map2, cv::INTER_LINEAR);
  // The region should lie inside the picture; anything outside is not there to crop.
  out.roi &= cv::Rect(0, 0, dst.cols, dst.rows);
  // Cloned so that the result owns just its own pixels and does not hold on to the full picture.
  if (!out.roi.empty()) out.picture = dst(out.roi).clone();
  return out;
}

// Each return leaves the reason in `message` or sets `cancelled`. Exceptions from the hooks are
// not caught here and reach the caller.
CalibrationOutcome RunCalibration(const std::vector<std::string>& args,
                                  const CalibrationHooks& hooks) {
  CalibrationOutcome out;
  // 1-2: defaults, then the command line.
  SettingsReading reading = ReadCalibrationSettings(args);
  // The run goes on with the defaults after this line, as `error` is empty in that case.
  if (reading.notEnoughInputs) Say(hooks, kNotEnoughInputs);
  if (!reading.error.empty()) {
    Fail(out, hooks, reading.error);
    return out;
  }
  // Refers to the copy inside the outcome, so the settings used are the ones reported.
  const CalibrationSettings& s = out.settings = reading.settings;
  const cv::Size pattern = PatternSize(s);
  const cv::TermCriteria criteria = RefinementCriteria(s);
  // 3
  const std::vector<cv::Point3f> objp = MakeObjectPoints(s.nRows, s.nCols);
  // 4-5
  PictureListing listing = ListPictureFiles(s.workingFolder, s.imageType);
  out.files = listing.files;
  // Besides sparing a useless search, this return protects the access to `out.files[1]` further
  // down, so kMinMatchingFiles must stay at two or more.
  if (static_cast<int>(out.files.size()) < kMinMatchingFiles) {
    std::string folderProblem =
        listing.error.empty() ? "" : " (the folder cannot be read: " + listing.error + ")";
    Fail(out, hooks,
         "Cannot calibrate: " + std::to_string(out.files.size()) + " files in " + s.workingFolder +
             folderProblem + " match " + PicturePattern(s) + ": " + std::to_string(kMinFoundViews) +
             " or more pictures with a board are needed (no " + "run starts below " +
             std::to_string(kMinMatchingFiles) + " files)");
    return out;
  }
  // 6-7: every picture searched; what is kept is decided once all sizes are known.
  struct Read {
    std::string path;
    cv::Size size;
    bool found = false;
    std::vector<cv::Point2f> corners;
    std::vector<cv::Point3f> objectPoints;
  };
  std::vector<Read> reads;
  const int total = static_cast<int>(out.files.size());
  int searched = 0;
  Progress(hooks, CalibrationProgress::Step::Pictures, 0, total);
  for (const std::string& path : out.files) {
    if (Cancelled(hooks)) return CancelRun(out, hooks);
    // The chessboard's points are the starting value; a board hook gets the list to fill in the
    // points of the corners it saw.
    std::vector<cv::Point3f> points = objp;
    PictureResult r =
        hooks.findBoard ? hooks.findBoard(path, &points) : ProcessPicture(path, pattern, criteria);
    if (r.kind == PictureKind::Unreadable)
      Say(hooks, "Calibration: skipped " + path + ": " + r.problem);
    if (r.kind == PictureKind::Found && hooks.showFound) hooks.showFound(r.color);
    // Skipped and unreadable files have no usable size and take no part in the choice below,
    // though they still count as searched.
    if (r.kind == PictureKind::Found || r.kind == PictureKind::NotFound) {
      reads.push_back(Read{path, r.size, r.kind == PictureKind::Found, std::move(r.corners),
                           std::move(points)});
    }
    Progress(hooks, CalibrationProgress::Step::Pictures, ++searched, total);
  }
  // One calibration is for one picture size: the size most boards were found in (ties: the
  // first picture's); pictures of any other size are left out and named. The listing order is
  // the file system's, so "the first picture's size" alone could let a few odd ones win.
  std::map<std::pair<int, int>, int> boardsBySize;
  for (const Read& r : reads) {
    if (r.found) ++boardsBySize[{r.size.width, r.size.height}];
  }
  if (!reads.empty()) {
    out.imageSize = reads.front().size;
    // Asking for a size without boards adds it with a count of 0, so any size that has a board
    // beats it.
    int best = boardsBySize[{out.imageSize.width, out.imageSize.height}];
    for (const auto& [size, count] : boardsBySize) {
      // Strictly more, so a tie leaves the first picture's size. If the first pictures are 640x480
      // with 3 boards and 1920x1080 has 10, the larger size is kept.
      if (count > best) {
        best = count;
        out.imageSize = cv::Size(size.first, size.second);
      }
    }
  }
  std::vector<std::vector<cv::Point3f>> objpoints;
  std::vector<std::vector<cv::Point2f>> imgpoints;
  // The sample picture: the last listed miss of the kept size, else the second file.
  out.imgNotGood = out.files[1];
  std::string lastRead;
  for (Read& r : reads) {
    // Applies to boards and misses alike, since the sample picture must have the calibrated size
    // too.
    if (r.size != out.imageSize) {
      out.sizeSkipped.push_back(r.path);
      Say(hooks, "Calibration: skipped " + r.path + ": its size " + std::to_string(r.size.width) +
                     "x" + std::to_string(r.size.height) + " is not the " +
                     std::to_string(out.imageSize.width) + "x" +
                     std::to_string(out.imageSize.height) + " of the other pictures");
      continue;
    }
    lastRead = r.path;
    if (r.found) {
      // These three lists grow together, so index i means the same view in each, and later in the
      // per-view errors.
      out.viewFiles.push_back(r.path);
      objpoints.push_back(std::move(r.objectPoints));
      imgpoints.push_back(std::move(r.corners));
    } else {
      out.imgNotGood = r.path;
    }
  }
  out.nPatternFound = static_cast<int>(imgpoints.size());
  // 8-9
  if (out.nPatternFound < kMinFoundViews) {
    // Set without printing, unlike the failures that go through Fail.
    out.message = kNeedMorePictures;
    return out;
  }
  // 10
  if (Cancelled(hooks)) return CancelRun(out, hooks);
  Progress(hooks, CalibrationProgress::Step::Calibrating, out.nPatternFound, total);
  try {
    out.calibration = CalibrateViews(objpoints, imgpoints, out.imageSize);
  } catch (const cv::Exception& e) {
    Fail(out, hooks, "Cannot calibrate: OpenCV refused the calibration (" + e.err + ")");
    return out;
  } catch (const std::runtime_error& e) {
    Fail(out, hooks, std::string("Cannot calibrate: ") + e.what());
    return out;
  }
  const cv::Mat& mtx = out.calibration.mtx;
  const cv::Mat& dist = out.calibration.dist;
  // 13-15, worked out before anything is written: a "Not OK" result must not replace the
  // calibration the marker uses.
  out.Print_Error =
      RoundToFourDecimals(MeanReprojectionError(objpoints, imgpoints, out.calibration));
  out.distinctViews = DistinctViews(imgpoints);
  try {
    ViewErrors errors = ComputeViewErrors(objpoints, imgpoints, out.calibration);
    out.viewErrors = std::move(errors.rms);
    out.rmsError = errors.overall;
  } catch (const std::exception&) {
    // Only the window's per-picture figures are missing; the run itself stands.
    out.viewErrors.clear();
  }
  out.objectPoints = objpoints;
  out.imagePoints = imgpoints;
  // Negated so that an error of NaN is a reason for "Not OK" as well.
  if (!(out.Print_Error < kErrorLimit)) {
    out.notOkReasons.push_back("the mean error " + ShortestDecimal(out.Print_Error) +
                               " is not below " + ShortestDecimal(kErrorLimit));
  }
  for (std::string& why : VarietyProblems(out.distinctViews, out.calibration)) {
    out.notOkReasons.push_back(std::move(why));
  }
  const bool ok = out.notOkReasons.empty();
  // 11: the sample picture, undistorted and cropped.
  cv::Mat sample;
  // Reads whatever `out.imgNotGood` names at the time of the call, so the second attempt only has
  // to change the name. `sample` is left empty when the file is too large, unreadable or of
  // another size.
  auto readSample = [&] {
    sample.release();
    if (!OversizedPictureFile(out.imgNotGood).empty()) return;
    sample = cv::imread(out.imgNotGood, cv::IMREAD_COLOR);
    // The matrix holds for pictures of the calibrated size; undistorting another size with it
    // would give a wrong picture.
    if (!sample.empty() && sample.size() != out.imageSize) sample.release();
  };
  readSample();
  // Without this second attempt a bad second file would spoil a good calibration. `lastRead` has
  // been decoded once already at the right size.
  if (sample.empty() && !lastRead.empty()) {
    // The second file is unreadable or of a left-out size; any picture kept serves as well.
    Say(hooks, "Calibration: " + out.imgNotGood + " cannot be used, " + lastRead +
                   " is undistorted instead");
    out.imgNotGood = lastRead;
    readSample();
  }
  if (sample.empty()) {
    Fail(out, hooks,
         "Calibration not saved: the sample picture " + out.imgNotGood + " cannot be read");
    return out;
  }
  UndistortedSample undistorted;
  try {
    undistorted = UndistortSample(sample, mtx, dist);
  } catch (const cv::Exception& e) {
    Fail(out, hooks,
         "Calibration not saved: the sample picture cannot be undistorted (" + e.err + ")");
    return out;
  }
  if (undistorted.picture.empty()) {
    Fail(out, hooks,
         "Calibration not saved: the undistorted sample picture has no valid region; take "
         "new pictures");
    return out;
  }
  // A "Not OK" result keeps the calibration files that are there and goes beside them.
  std::error_code ec;
  // A "Not OK" result still takes the usual names when neither file exists, as there is nothing to
  // protect. One existing file is enough to make it step aside.
  const bool keepEarlier =
      !ok && (fs::exists(kCameraMatrixFile, ec) || fs::exists(kDistortionFile, ec));
  out.matrixPath = keepEarlier ? NotOkPath(kCameraMatrixFile) : kCameraMatrixFile;
  out.distortionPath = keepEarlier ? NotOkPath(kDistortionFile) : kDistortionFile;
  // The last point where a cancel counts: from here on the run writes its files.
  if (Cancelled(hooks)) return CancelRun(out, hooks);
  // The picture belongs to this pair: it is written in the same commit as the files, or not
  // at all, so it never shows a calibration the files do not hold.
  FileToWrite resultPicture{kResultPicture, {}};
  try {
    std::vector<uchar> png;
    if (cv::imencode(".png", undistorted.picture, png)) {
      resultPicture.bytes.assign(png.begin(), png.end());
    }
  } catch (const cv::Exception&) {
    resultPicture.bytes.clear();
  }
  // An encoder that returns false and one that throws both end here, before any file is touched.
  if (resultPicture.bytes.empty()) {
    Fail(out, hooks, "Calibration not saved: " + kResultPicture + " cannot be encoded");
    return out;
  }
  // 12: both files or neither, so the marker never pairs a new matrix with old coefficients.
  std::string writeError;
  if (!keepEarlier) {
    // The usual pair: the one it replaces is kept in Calibration/previous/.
    const bool hadPair = fs::exists(kCameraMatrixFile, ec) && fs::exists(kDistortionFile, ec);
    if (!ReplaceCalibration(mtx, dist, &writeError, {resultPicture})) {
      Fail(out, hooks, "Calibration not saved: " + writeError);
      return out;
    }
    out.previousKept = hadPair;
  } else if (!WriteFilesTogether({{out.matrixPath, CalibrationText(mtx)},
                                  {out.distortionPath, CalibrationText(dist)},
                                  resultPicture},
                                 &writeError)) {
    Fail(out, hooks, "Calibration not saved: " + writeError);
    return out;
  }
  // Reached by a "Not OK" result as well: it says that files were saved, not that the calibration
  // is good.
  out.written = true;
  // 14-16
  out.errorText = "Total error:\n" + ShortestDecimal(out.Print_Error);
  // The mean error can be below the limit while the views vary too little, so the error alone may
  // decide the text only when there are no other reasons.
  out.statusText =
      "Error Status:\n" + std::string(ok ? ErrorStatusValue(out.Print_Error) : "Not OK");
  if (ok) {
    out.message = kEnoughPictures;
    return out;
  }
  std::string why;
  // Two reasons "a" and "b" become "a; b".
  for (const std::string& r : out.notOkReasons) why += (why.empty() ? "" : "; ") + r;
  out.message =
      "Not OK: " + why + ". " +
      (keepEarlier ? "The calibration files are kept; this result is in " : "This result is in ") +
      out.matrixPath + " and " + out.distortionPath;
  Say(hooks, *out.message);
  return out;
}

}  // namespace cvpos
