// The calibration subsystem's steps against the bare OpenCV work they are made of:
//   preview        one run of the 20 ms preview (the frame loop's newest frame, BGR->RGB, into
//                  the label), a new frame each time, vs a frame copy and the colour conversion;
//   take_picture   saving the shown picture as PNG under its ".jpg" name vs cv::imwrite to ".png";
//   picture        one file of a run (read, grey, chessboard search, refinement, drawing) vs the
//                  same OpenCV calls, for a picture with and without a board;
//   dark_noise_vs_board
//                  one file of a run that is dark noise without a board ("ours") against one
//                  with a board ("bare"): the quick check keeps a miss near the cost of a find
//                  (the full search alone takes seconds on such a picture);
//   run            a whole run over 25 board pictures (listing, pictures, calibration, result
//                  picture, both files, error) vs the OpenCV calls alone without the two small
//                  text files.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ui/view.h"
#include "util/busy.h"
#include "util/process_printer.h"
#include "calibration/calibration_run.h"
#include "calibration/picture_capture.h"
#include "camera/frame_loop.h"
#include "chessboard_scene.h"
#include "ratio.h"
#include "ui/calibration_window.h"

namespace {

namespace fs = std::filesystem;

class DropScheduler : public cvpos::Scheduler {
 public:
  void ScheduleOnce(int, std::function<void()>) override {}
};

class NoView : public cvpos::View {
 public:
  std::string Text(const std::string&) const override { return ""; }
  void SetText(const std::string&, const std::string&) override {}
  void SetFill(const std::string&, const std::string&) override {}
  void SetBackground(const std::string&, const std::string&) override {}
  void SetEnabled(const std::string&, bool) override {}
  void SetPicture(const cv::Mat&) override {}
};

class StillSource : public cvpos::FrameSource {
 public:
  explicit StillSource(cv::Mat frame) : frame_(std::move(frame)) {}
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    frame_.copyTo(frame);
    return true;
  }
  std::string describe() const override { return "still"; }

 private:
  cv::Mat frame_;
};

cv::Mat Board() {
  static const cv::Mat board = cvpos::testing::ChessboardViews(cvpos::testing::SceneCamera{}, 1)[0];
  return board;
}

// A working directory of its own with the program's folders and 25 board pictures.
const fs::path& Workdir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("cvpos-bench-calib-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d / "Cal_Images");
    fs::create_directories(d / "Calibration");
    fs::current_path(d);
    cvpos::testing::WritePictures(
        cvpos::testing::ChessboardViews(cvpos::testing::SceneCamera{}, 25), "Cal_Images", "view",
        "jpg");
    // A photograph without a board: the chessboard search gives up only after trying hard.
    cv::Mat photo = cv::imread("/usr/share/doc/opencv-doc/examples/data/fruits.jpg");
    if (photo.empty()) photo = cv::Mat(480, 640, CV_8UC3, cv::Scalar(120, 130, 140));
    cv::resize(photo, photo, cv::Size(640, 480));
    cv::imwrite("blank.png", photo);
    cv::Mat noise(480, 640, CV_8UC3);
    cv::RNG(3).fill(noise, cv::RNG::NORMAL, 20, 10);
    cv::imwrite("noise.png", noise);
    return d;
  }();
  return dir;
}

void PreviewBare(benchmark::State& state) {
  cv::Mat frame = Board();
  for (auto _ : state) {
    cv::Mat copy, rgb;
    frame.copyTo(copy);
    cv::cvtColor(copy, rgb, cv::COLOR_BGR2RGB);
    benchmark::DoNotOptimize(rgb.data);
  }
}

void PreviewOurs(benchmark::State& state) {
  DropScheduler sched;
  NoView view;
  cvpos::ProcessPrinter printer;
  printer.printSink = [](const std::string&) {};
  cvpos::BusyFlag busy;
  auto loop = std::make_shared<cvpos::FrameLoop>(
      [] { return std::make_unique<StillSource>(Board()); }, "still", nullptr);
  loop->Step();
  cvpos::CalibrationWindow window(cvpos::CalibrationServices{printer, sched, busy, loop, {}},
                                  nullptr);
  window.Start_cam_cal();
  for (auto _ : state) {
    loop->Step();  // the camera's copy into a new frame: the bare side copies too
    window.show_frames();
    benchmark::DoNotOptimize(window.imgtk.data);
  }
}

void TakeBare(benchmark::State& state) {
  Workdir();
  cv::Mat rgb;
  cv::cvtColor(Board(), rgb, cv::COLOR_BGR2RGB);
  for (auto _ : state) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    benchmark::DoNotOptimize(cv::imwrite("bench_bare.png", bgr));
  }
}

void TakeOurs(benchmark::State& state) {
  Workdir();
  cv::Mat rgb;
  cv::cvtColor(Board(), rgb, cv::COLOR_BGR2RGB);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cvpos::SavePngPicture("bench_ours.jpg", rgb, nullptr));
  }
}

std::string PicturePath(bool found) {
  Workdir();
  return found ? "Cal_Images/view0.jpg" : "blank.png";
}

void PictureBare(benchmark::State& state) {
  std::string path = PicturePath(state.range(0) != 0);
  cv::TermCriteria criteria = cvpos::RefinementCriteria();
  for (auto _ : state) {
    cv::Mat color = cv::imread(path, cv::IMREAD_COLOR), gray;
    cv::cvtColor(color, gray, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> corners;
    if (cv::findChessboardCorners(gray, cv::Size(6, 9), corners)) {
      cv::cornerSubPix(gray, corners, cv::Size(11, 11), cv::Size(-1, -1), criteria);
      cv::drawChessboardCorners(color, cv::Size(6, 9), corners, true);
    }
    benchmark::DoNotOptimize(corners.data());
  }
}

void PictureOurs(benchmark::State& state) {
  std::string path = PicturePath(state.range(0) != 0);
  cv::TermCriteria criteria = cvpos::RefinementCriteria();
  for (auto _ : state) {
    cvpos::PictureResult r = cvpos::ProcessPicture(path, cv::Size(6, 9), criteria);
    benchmark::DoNotOptimize(r.corners.data());
  }
}

void SearchOne(benchmark::State& state, const std::string& path) {
  Workdir();
  cv::TermCriteria criteria = cvpos::RefinementCriteria();
  for (auto _ : state) {
    cvpos::PictureResult r = cvpos::ProcessPicture(path, cv::Size(6, 9), criteria);
    benchmark::DoNotOptimize(r.corners.data());
  }
}

void NoiseBoard(benchmark::State& state) {
  SearchOne(state, "Cal_Images/view0.jpg");
}
void NoiseNoise(benchmark::State& state) {
  SearchOne(state, "noise.png");
}

void RunBare(benchmark::State& state) {
  Workdir();
  cv::TermCriteria criteria = cvpos::RefinementCriteria();
  std::vector<cv::Point3f> objp = cvpos::MakeObjectPoints(9, 6);
  std::vector<std::string> files;
  cv::glob("Cal_Images/*.jpg", files);
  for (auto _ : state) {
    std::vector<std::vector<cv::Point3f>> objpoints;
    std::vector<std::vector<cv::Point2f>> imgpoints;
    cv::Size size;
    for (const std::string& f : files) {
      cv::Mat color = cv::imread(f, cv::IMREAD_COLOR), gray;
      cv::cvtColor(color, gray, cv::COLOR_BGR2GRAY);
      size = gray.size();
      std::vector<cv::Point2f> corners;
      if (!cv::findChessboardCorners(gray, cv::Size(6, 9), corners)) continue;
      cv::cornerSubPix(gray, corners, cv::Size(11, 11), cv::Size(-1, -1), criteria);
      cv::drawChessboardCorners(color, cv::Size(6, 9), corners, true);
      objpoints.push_back(objp);
      imgpoints.push_back(corners);
    }
    cv::Mat K, D;
    std::vector<cv::Mat> rvecs, tvecs;
    cv::calibrateCamera(objpoints, imgpoints, size, K, D, rvecs, tvecs);
    cv::Mat sample = cv::imread(files[1]);
    cv::Rect roi;
    cv::Mat newK = cv::getOptimalNewCameraMatrix(K, D, size, 1, size, &roi);
    cv::Mat m1, m2, dst;
    cv::initUndistortRectifyMap(K, D, cv::Mat(), newK, size, CV_32FC1, m1, m2);
    cv::remap(sample, dst, m1, m2, cv::INTER_LINEAR);
    cv::imwrite("calibresult_bare.png", dst(roi));
    double error = 0;
    for (size_t i = 0; i < objpoints.size(); ++i) {
      std::vector<cv::Point2f> projected;
      cv::projectPoints(objpoints[i], rvecs[i], tvecs[i], K, D, projected);
      error += cv::norm(imgpoints[i], projected, cv::NORM_L2) / projected.size();
    }
    benchmark::DoNotOptimize(error);
  }
}

void RunOurs(benchmark::State& state) {
  Workdir();
  cvpos::CalibrationHooks hooks;
  for (auto _ : state) {
    cvpos::CalibrationOutcome out = cvpos::RunCalibration({"cvpos"}, hooks);
    if (!out.written) state.SkipWithError("the run did not calibrate");
    benchmark::DoNotOptimize(out.Print_Error);
  }
}

BENCHMARK(PreviewBare)->Name("preview/bare/640x480")->Unit(benchmark::kMicrosecond);
BENCHMARK(PreviewOurs)->Name("preview/ours/640x480")->Unit(benchmark::kMicrosecond);
BENCHMARK(TakeBare)->Name("take_picture/bare/640x480")->Unit(benchmark::kMillisecond);
BENCHMARK(TakeOurs)->Name("take_picture/ours/640x480")->Unit(benchmark::kMillisecond);
BENCHMARK(PictureBare)->Name("picture/bare/found")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PictureOurs)->Name("picture/ours/found")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PictureBare)->Name("picture/bare/no_board")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(PictureOurs)->Name("picture/ours/no_board")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(NoiseBoard)->Name("dark_noise_vs_board/bare/640x480")->Unit(benchmark::kMillisecond);
BENCHMARK(NoiseNoise)->Name("dark_noise_vs_board/ours/640x480")->Unit(benchmark::kMillisecond);
BENCHMARK(RunBare)->Name("run/bare/25_views")->Unit(benchmark::kMillisecond);
BENCHMARK(RunOurs)->Name("run/ours/25_views")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  fs::path previous = fs::current_path();
  Workdir();
  int status = cvpos::bench::RunWithRatios(argc, argv);
  fs::current_path(previous);
  fs::remove_all(Workdir());
  return status;
}
