/*
 * Judges how far a finished camera calibration can be trusted and whether the camera still matches
 * it. RunTrustedCalibration wraps RunCalibration, explains ChArUco runs that wrote nothing, and
 * has AddUncertainty work out and store a map for those that wrote their files. RunCrossCheck
 * works later on the same outcome, whose stored views and matrixPath it needs.
 * CheckCalibrationFolder starts instead from calibration files and a folder of pictures, gathers
 * the board views of one picture size and hands them to CheckDrift for the verdict. Problems
 * mostly come back as text in the result.
 */
#include "calibration/calibration_trust.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "util/numbers.h"

namespace cvpos {

namespace fs = std::filesystem;

namespace {

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  // The temporary name is in the target's own folder, so the rename stays within one file system.
  std::string tmp = path + ".tmp";
  {
    // A failed open also leaves the stream in a failed state, so the one test after the flush
    // covers opening and writing. The inner block closes the file before it is renamed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool WritePicture(const std::string& path, const cv::Mat& picture) {
  std::vector<uchar> png;
  // Encoding goes to memory first so that the picture can take the same write-then-rename path as
  // the texts.
  if (!cv::imencode(".png", picture, png)) return false;
  return WriteWhole(path, std::string(png.begin(), png.end()));
}

// A "Not OK" result's files go beside the usual ones.
std::string Beside(const CalibrationOutcome& out, const std::string& path) {
  // RunCalibration records in matrixPath where the matrix went; a path other than the usual one
  // marks a result that was set aside.
  return out.matrixPath == kCameraMatrixFile ? path : NotOkPath(path);
}

std::string Percent(double share) {
  // Only the plus sign is added by hand, as a negative number brings its own: 0.02 gives "+2.0 %".
  return (share >= 0 ? "+" : "") + FormatFixed(100.0 * share, 1) + " %";
}

}  // namespace

// Does nothing for a run that wrote no calibration. OpenCV exceptions pass through to the caller,
// which turns them into trust.problem.
void AddUncertainty(CalibrationOutcome& out, const cv::Mat& background) {
  CalibrationOutcome::Trust& t = out.trust;
  if (!out.written) return;
  CalibrationViews views{out.objectPoints, out.imagePoints};
  UncertaintyResult u = ProjectionUncertainty(views, out.calibration, out.imageSize);
  if (!u.valid) {
    t.problem = "No uncertainty map: " + u.problem;
    return;
  }
  t.mapped = true;
  t.worst = u.map.worst;
  t.centre = u.map.centre;
  t.edges = u.map.edges;
  t.grid = u.map.px;
  t.advice = UncertaintyAdvice(u.map);
  t.picture = DrawMap(u.map, background, "Projection uncertainty");
  t.picturePath = Beside(out, kUncertaintyPicture);
  t.textPath = Beside(out, kUncertaintyText);
  // The text is tried only after the picture was written. On failure both paths are cleared, but
  // mapped, the figures and the drawn map stay usable.
  bool ok = WritePicture(t.picturePath, t.picture) &&
            WriteWhole(t.textPath, MapText(u.map, "Projection uncertainty", u.distance) +
                                       "# residual sigma " + FormatFixed(u.sigma, 4) + "\n");
  if (!ok) {
    t.problem = "The uncertainty map cannot be written to " + t.picturePath;
    t.picturePath.clear();
    t.textPath.clear();
  }
}

CalibrationOutcome RunTrustedCalibration(const std::vector<std::string>& args,
                                         const CalibrationHooks& hooks, const BoardChoice& board) {
  CalibrationHooks h = hooks;
  // Why ChArUco pictures were not views: a board seen with too few corners, or no marker of
  // this board at all (another board, layout or dictionary). Counted on the run's thread.
  auto fewCorners = std::make_shared<int>(0), noMarkers = std::make_shared<int>(0);
  if (board.kind != BoardKind::Chessboard) {
    // The lambda owns a copy of the board, and the counters are shared pointers because
    // std::function copies its callable: all copies must count into the same two integers read
    // after the run.
    h.findBoard = [board, fewCorners, noMarkers](const std::string& path,
                                                 std::vector<cv::Point3f>* points) {
      int markers = 0;
      PictureResult r = FindBoardInFile(path, board, points, &markers);
      // Only NotFound is counted; skipped and unreadable files say nothing about the board.
      if (r.kind == PictureKind::NotFound) ++*(markers > 0 ? fewCorners : noMarkers);
      return r;
    };
  }
  CalibrationOutcome out = RunCalibration(args, h);
  if (board.kind == BoardKind::Charuco && !out.written && !out.cancelled &&
      (*fewCorners > 0 || *noMarkers > 0) && hooks.print) {
    const CharucoSettings& c = board.charuco;
    hooks.print("Calibration: " + std::to_string(*fewCorners) +
                " pictures show the ChArUco board with fewer than " +
                std::to_string(kMinCharucoCorners) + " corners, " + std::to_string(*noMarkers) +
                " show no marker of a " + std::to_string(c.squaresX) + "x" +
                std::to_string(c.squaresY) + " " + c.dictionary +
                " board (another board, layout or dictionary?)");
  }
  if (!out.written) return out;
  // The calibration files are already on disk here, so a failing map becomes a text in
  // trust.problem and the outcome is still returned.
  try {
    cv::Mat background = cv::imread(out.viewFiles.empty() ? out.imgNotGood : out.viewFiles[0]);
    AddUncertainty(out, background);
  } catch (const cv::Exception& e) {
    out.trust.problem = "No uncertainty map: " + e.err;
  } catch (const std::exception& e) {
    out.trust.problem = std::string("No uncertainty map: ") + e.what();
  }
  if (!out.trust.problem.empty() && hooks.print) hooks.print(out.trust.problem);
  return out;
}

CrossCheckReport RunCrossCheck(const CalibrationOutcome& run, const cv::Mat& background) {
  CrossCheckReport r;
  CalibrationViews views{run.objectPoints, run.imagePoints};
  UncertaintyResult predicted = ProjectionUncertainty(views, run.calibration, run.imageSize);
  // The prediction is passed on even when it is not valid; the comparison with it below is then
  // left out of the line.
  r.check = CrossCheckViews(views, run.calibration, run.imageSize, &predicted);
  if (!r.check.valid) {
    r.line = "Cross-check not possible: " + r.check.problem;
    return r;
  }
  const PictureMap& d = r.check.difference;
  r.line = "Cross-check: the halves differ by " + FormatFixed(d.centre, 2) + " px at the centre, " +
           FormatFixed(d.worst, 2) + " px at worst";
  if (predicted.valid) {
    const std::string typical = " (" + FormatFixed(r.check.predictedMedian, 2) + " px typical)";
    // The verdict compares medians, while the line opens with the centre and worst figures. With a
    // predicted median of 0.20 px and no agreement, a measured 0.50 takes the second branch and
    // 0.05 the last.
    if (r.check.agrees) {
      r.line += "; as the uncertainty predicts" + typical;
    } else if (d.median > r.check.predictedMedian) {
      r.line += "; more than the uncertainty predicts" + typical +
                ": the lens model may not fit, or some pictures are wrong";
    } else {
      // The corners' errors are not independent noise (the same pictures twice, a rendered
      // scene): the halves share them and agree better than independent sets would.
      r.line += "; less than the uncertainty predicts" + typical +
                ": the halves share views or their errors";
    }
  }
  r.picture = DrawMap(d, background, "Cross-check: halves apart");
  // A run that wrote nothing still gets its line and picture, but leaves no cross-check files.
  if (!run.written) return r;
  std::string picturePath = Beside(run, kCrossCheckPicture);
  std::string textPath = Beside(run, kCrossCheckText);
  if (!WritePicture(picturePath, r.picture) ||
      !WriteWhole(textPath, MapText(d, "Cross-check: halves apart", 0))) {
    r.line += " (not written: " + picturePath + ")";
  }
  return r;
}

// Holds the lens fixed and solves only the board's pose in each view, so what remains of the
// corner error measures how badly the old lens fits. mtx and dist must be CV_64F, since elements
// are read as double, and the two lists in views must run in parallel.
DriftResult CheckDrift(const CalibrationViews& views, cv::Size picture, const cv::Mat& mtx,
                       const cv::Mat& dist) {
  DriftResult r;
  r.views = static_cast<int>(views.imagePoints.size());
  if (r.views == 0) {
    r.line = "Cannot tell whether the camera still matches its calibration: no board found";
    return r;
  }
  double squares = 0;
  long count = 0;
  for (int v = 0; v < r.views; ++v) {
    cv::Mat rvec, tvec;
    cv::solvePnP(views.objectPoints[v], views.imagePoints[v], mtx, dist, rvec, tvec);
    std::vector<cv::Point2f> proj;
    cv::projectPoints(views.objectPoints[v], rvec, tvec, mtx, dist, proj);
    for (size_t k = 0; k < proj.size(); ++k) {
      cv::Point2f e = views.imagePoints[v][k] - proj[k];
      squares += e.dot(e);
    }
    count += static_cast<long>(proj.size());
  }
  // Root mean square per corner, not per coordinate: two corners missed by (3, 4) and (0, 0) give
  // sqrt(25 / 2), about 3.54 px.
  r.rms = std::sqrt(squares / std::max(1L, count));
  // The focal length alone fitted again, everything else of the lens kept: a knocked zoom or
  // focus ring shows there first, and a single face-on view cannot tell it from distance.
  constexpr int kMinFocalViews = 3;
  if (r.views >= kMinFocalViews) {
    // calibrateCamera writes its result into these matrices, and copying a cv::Mat shares its
    // data. Without the clones the caller's calibration would change and f0 below would be the new
    // focal length.
    cv::Mat k = mtx.clone(), d = dist.clone();
    std::vector<cv::Mat> rv, tv;
    cv::Mat devIntr, devExtr, perView;
    // The fixed values are held at those passed in only because the intrinsic guess flag is set
    // too. fx and fy stay free.
    int flags = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_PRINCIPAL_POINT |
                cv::CALIB_FIX_TANGENT_DIST | cv::CALIB_FIX_K1 | cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3;
    cv::calibrateCamera(views.objectPoints, views.imagePoints, picture, k, d, rv, tv, devIntr,
                        devExtr, perView, flags);
    // fx and fy are averaged before comparing: 800 before and 816 now give a change of 0.02.
    double f0 = (mtx.at<double>(0, 0) + mtx.at<double>(1, 1)) / 2;
    double f1 = (k.at<double>(0, 0) + k.at<double>(1, 1)) / 2;
    r.focalChange = f1 / f0 - 1;
    r.focalDeviation = (devIntr.at<double>(0) + devIntr.at<double>(1)) / 2 / f0;
    // With the deviation under a third of kDriftFocalShare, a change beyond that share is more
    // than three deviations from zero. A less certain fit counts as not measured.
    r.focalMeasured = std::isfinite(r.focalChange) && std::isfinite(r.focalDeviation) &&
                      r.focalDeviation < kDriftFocalShare / 3;
  }
  const std::string figures = "error " + FormatFixed(r.rms, 2) + " px on " +
                              std::to_string(r.views) + " view" + (r.views == 1 ? "" : "s") +
                              (r.focalMeasured ? ", focal length " + Percent(r.focalChange) : "");
  const bool focalMoved = r.focalMeasured && std::abs(r.focalChange) > kDriftFocalShare &&
                          std::abs(r.focalChange) > 3 * r.focalDeviation;
  // A large corner error is enough for Drifted even with one view, whereas Matches also needs a
  // measured focal length. The order matters: too few views must not hide a clear misfit.
  if (r.rms > kDriftErrorPx || focalMoved) {
    r.verdict = DriftVerdict::Drifted;
    r.line = "The camera has changed since its calibration (" + figures +
             "): focus or lens moved? Calibrate again";
  } else if (!r.focalMeasured) {
    r.verdict = DriftVerdict::CannotTell;
    r.line = "Cannot tell whether the camera still matches its calibration (" + figures +
             "): show the board tilted, in at least 3 different views";
  } else {
    r.verdict = DriftVerdict::Matches;
    r.line = "The camera still matches its calibration (" + figures + ")";
  }
  return r;
}

DriftResult CheckCalibrationFolder(const std::string& folder, const BoardChoice& board,
                                   const std::string& matrixPath,
                                   const std::string& distortionPath) {
  DriftResult r;
  std::string error;
  cv::Mat mtx = Read_calibration_file(matrixPath, &error);
  cv::Mat dist;
  // Read only once the matrix was, so that error still holds the reason the matrix failed. It is
  // empty when the matrix was read but has the wrong shape, and the message below then says so.
  if (!mtx.empty()) dist = Read_calibration_file(distortionPath, &error);
  if (mtx.empty() || dist.empty() || mtx.rows != 3 || mtx.cols != 3) {
    r.line =
        "No calibration to check: " + (error.empty() ? matrixPath + " is not a 3x3 matrix" : error);
    return r;
  }
  std::string problem = BoardProblem(board);
  if (!problem.empty()) {
    r.line = "Cannot check the calibration: " + problem;
    return r;
  }
  std::error_code ec;
  // The error_code overload makes a missing folder answer false instead of throwing.
  if (!fs::is_directory(folder, ec)) {
    r.line = "Cannot check the calibration: " + folder + " is not a folder";
    return r;
  }
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    // File endings are not filtered; a file in which no board is found drops out in the next loop.
    if (e.is_regular_file(ec)) files.push_back(e.path().string());
  }
  // One calibration is for one picture size: the size most boards were found in.
  std::map<std::pair<int, int>, CalibrationViews> bySize;
  for (const std::string& path : files) {
    std::vector<cv::Point3f> points;
    PictureResult p = FindBoardInFile(path, board, &points);
    if (p.kind != PictureKind::Found) continue;
    CalibrationViews& v = bySize[{p.size.width, p.size.height}];
    v.objectPoints.push_back(std::move(points));
    v.imagePoints.push_back(std::move(p.corners));
  }
  cv::Size picture;
  CalibrationViews views;
  for (auto& [size, v] : bySize) {
    // Strictly more views are needed to replace the choice, so a tie goes to the first size in map
    // order, the smaller width, then height: 640x480 wins over 1280x720 with five views each. With
    // no board at all views stays empty, which CheckDrift reports.
    if (v.imagePoints.size() > views.imagePoints.size()) {
      picture = cv::Size(size.first, size.second);
      views = std::move(v);
    }
  }
  // CheckDrift reads elements as double, whatever type the files gave; the reshape turns a column
  // of coefficients into one row.
  mtx.convertTo(mtx, CV_64F);
  dist.convertTo(dist, CV_64F);
  try {
    return CheckDrift(views, picture, mtx, dist.reshape(1, 1));
  } catch (const cv::Exception& e) {
    r.line = "Cannot tell whether the camera still matches its calibration: " + e.err;
    return r;
  }
}

}  // namespace cvpos
