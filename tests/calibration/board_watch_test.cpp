/*
 * Checks the quick board search on rendered chessboard pictures, then the watch that runs such
 * searches on offered frames. FindBoardQuickly is measured against FullSearch, an ordinary search
 * at full size. BoardWatch takes frames through Offer and reports each search through a callback,
 * which here fills a list guarded by a mutex and wakes the waiting test. The test must wait for
 * the first report before it offers more, or frame 1 could itself be replaced by a newer one.
 */
#include "calibration/board_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "chessboard_scene.h"

namespace cvpos {
namespace {

const cv::Size kPattern(6, 9);

// The corners a full-size search with the run's refinement finds.
std::vector<cv::Point2f> FullSearch(const cv::Mat& bgr) {
  cv::Mat gray;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point2f> corners;
  EXPECT_TRUE(cv::findChessboardCorners(gray, kPattern, corners));
  cv::cornerSubPix(gray, corners, cv::Size(11, 11), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 33, 0.001));
  return corners;
}

TEST(FindBoardQuickly, AShrunkSearchGivesTheFullSizeCornersAndNothingWithoutABoard) {
  testing::SceneCamera big;
  // The size, focal lengths and centre are doubled together, so the camera sees the same scene
  // with twice the pixels each way.
  big.size = cv::Size(1280, 960);
  big.fx *= 2;
  big.fy *= 2;
  big.cx *= 2;
  big.cy *= 2;
  for (const cv::Mat& view : testing::ChessboardViews(big, 3)) {
    std::vector<cv::Point2f> quick = FindBoardQuickly(view, kPattern, 320);
    std::vector<cv::Point2f> full = FullSearch(view);
    ASSERT_EQ(quick.size(), full.size());
    // The limit is in full-size pixels: corners merely scaled up from the shrunk picture would
    // hardly stay within 0.2.
    for (size_t k = 0; k < full.size(); ++k) EXPECT_LT(cv::norm(quick[k] - full[k]), 0.2) << k;
  }
  EXPECT_TRUE(
      FindBoardQuickly(cv::Mat(960, 1280, CV_8UC3, cv::Scalar(128, 128, 128)), kPattern).empty());
  EXPECT_TRUE(FindBoardQuickly(cv::Mat(), kPattern).empty());
}

FramePtr MakeFrame(long number, const cv::Mat& image) {
  auto f = std::make_shared<Frame>();
  // Assigning a cv::Mat shares its pixels, so frames 1 to 4 all refer to one board picture, which
  // nothing here writes to.
  f->image = image;
  f->number = number;
  return f;
}

TEST(BoardWatch, SearchesTheNewestFrameAndSkipsTheOnesOfferedMeanwhile) {
  std::mutex m;
  // The name does not hide OpenCV: before :: only namespaces and types are looked up, so cv::Mat
  // still works below. Being declared before the watch, the mutex, this variable and the list also
  // outlive it and its callback.
  std::condition_variable cv;
  std::vector<BoardSighting> seen;
  // A long period, so the frames offered after the first search all wait for the next one.
  BoardWatch watch(
      kPattern,
      [&](const BoardSighting& s) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(s);
        cv.notify_all();
      },
      500);
  const cv::Mat board = testing::ChessboardViews(testing::SceneCamera{}, 1)[0];
  const cv::Mat blank(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  auto waitFor = [&](size_t n) {
    std::unique_lock<std::mutex> lock(m);
    // The condition is tested before sleeping too, so a report that came early is not missed.
    // After 30 seconds without one the result is false and the test fails instead of hanging.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= n; });
  };
  watch.Offer(MakeFrame(1, board));
  ASSERT_TRUE(waitFor(1));
  for (long n = 2; n <= 4; ++n) watch.Offer(MakeFrame(n, board));
  // Only this frame lacks a board, so the empty corners in the second report confirm that the
  // newest frame was searched and not one of 2 to 4.
  watch.Offer(MakeFrame(5, blank));
  ASSERT_TRUE(waitFor(2));
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].frameNumber, 1);
  EXPECT_EQ(seen[0].corners.size(), 54u);
  EXPECT_EQ(seen[0].picture, cv::Size(640, 480));
  EXPECT_EQ(seen[1].frameNumber, 5);
  EXPECT_TRUE(seen[1].corners.empty());
}

}  // namespace
}  // namespace cvpos
