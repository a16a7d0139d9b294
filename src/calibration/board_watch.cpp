/*
 * Searches for the calibration board off the caller's thread, in live frames and in picture files.
 * Each of the two classes owns one worker thread, and callers hand it work under a mutex and a
 * condition variable. The live one has a single slot where a newer frame replaces a waiting one,
 * while the file one has a queue that keeps its order. Searches and reports run with the mutex
 * released, so handing in work does not wait for them. Destruction sets the stop flag, wakes the
 * worker and joins it, which waits for a search in progress.
 */
#include "calibration/board_watch.h"

#include <chrono>
#include <exception>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/calibration_run.h"
#include "util/guard.h"
#include "util/line_writer.h"

namespace cvpos {

namespace {

// A worker must not die of one bad picture: it says so once per kind and goes on.
// Through the line writer, in order with every other line and never held by a stalled reader.
void Complain(const char* where, const char* what) {
  StandardOutput().Write(std::string(where) + ": " + OneLine(what));
}

}  // namespace

std::vector<cv::Point2f> FindBoardQuickly(const cv::Mat& bgr, cv::Size pattern, int searchWidth) {
  std::vector<cv::Point2f> corners;
  if (bgr.empty() || pattern.width < 2 || pattern.height < 2) return corners;
  cv::Mat gray;
  if (bgr.channels() == 3) {
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  } else {
    // No copy is made here: the pixels are still the caller's, and the code below only reads them.
    gray = bgr;
  }
  double scale = 1.0;
  cv::Mat small = gray;
  if (searchWidth > 0 && gray.cols > searchWidth) {
    // A frame 1920 pixels wide with a search width of 640 gives a scale of 1/3, and a corner found
    // at x = 100 goes back to x = 300.
    scale = static_cast<double>(searchWidth) / gray.cols;
    cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
  }
  const int flags =
      cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK;
  if (!cv::findChessboardCorners(small, pattern, corners, flags)) {
    // OpenCV can leave some corners behind after a failed search, and an empty result is what
    // means "no board".
    corners.clear();
    return corners;
  }
  if (scale != 1.0) {
    for (cv::Point2f& c : corners) c = cv::Point2f(c.x / scale, c.y / scale);
    // The shrunk search is good to a pixel of the small picture; a short refinement on the
    // full one makes the corners as good as a full search would.
    cv::cornerSubPix(
        gray, corners, cv::Size(5, 5), cv::Size(-1, -1),
        cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::MAX_ITER, 20, 0.01));
  }
  return corners;
}

namespace {

BoardChoice Chessboard(cv::Size pattern, cv::TermCriteria criteria = RefinementCriteria()) {
  BoardChoice b;
  b.pattern = pattern;
  b.criteria = criteria;
  return b;
}

}  // namespace

BoardWatch::BoardWatch(cv::Size pattern, std::function<void(const BoardSighting&)> report,
                       int periodMs)
    : BoardWatch(Chessboard(pattern), std::move(report), periodMs) {}

BoardWatch::BoardWatch(BoardChoice board, std::function<void(const BoardSighting&)> report,
                       int periodMs)
    : board_(std::move(board)), report_(std::move(report)), periodMs_(periodMs) {
  // Started in the body, once the mutex, the slot and the flag the loop uses are built.
  worker_ = std::thread([this] { Work(); });
}

BoardWatch::~BoardWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the worker cannot test the flag, miss the wake-up and then sleep for
    // good.
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

// With frames 7, 8 and 9 offered during one search, 9 is searched next; 7 and 8 are dropped
// without a report.
void BoardWatch::Offer(FramePtr frame) {
  if (!frame) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(frame);
  }
  wake_.notify_all();
}

void BoardWatch::Work() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextStart = Clock::now();
  for (;;) {
    FramePtr frame;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // This wait holds the pace and ends early for a stop alone. A frame offered meanwhile stays
      // in the slot, where a newer one can still replace it.
      wake_.wait_until(lock, nextStart, [this] { return stop_; });
      wake_.wait(lock, [this] { return stop_ || pending_ != nullptr; });
      if (stop_) return;
      frame = std::move(pending_);
      pending_.reset();
    }
    // Counted from the start of the search: with a period of 60 ms, a search of 25 ms is followed
    // by a pause of about 35 ms, and one of 80 ms by none.
    nextStart = Clock::now() + std::chrono::milliseconds(periodMs_);
    BoardSighting s;
    s.frameNumber = frame->number;
    s.picture = frame->image.size();
    try {
      BoardSightingPoints f = FindBoardInPicture(frame->image, board_);
      s.corners = std::move(f.grid);
      s.found = std::move(f.corners);
      s.objectPoints = std::move(f.objectPoints);
    } catch (const cv::Exception& e) {
      Complain("Board search", e.what());
      // The sighting is still reported, without corners.
      s.corners.clear();
    } catch (const std::exception& e) {
      Complain("Board search", e.what());
      s.corners.clear();
    }
    // A try of its own, so a throwing receiver costs one report and the loop goes on.
    try {
      if (report_) report_(s);
    } catch (const std::exception& e) {
      Complain("Board search", e.what());
    }
  }
}

PictureSearch::PictureSearch(cv::Size pattern, cv::TermCriteria criteria,
                             std::function<void(const PictureSearchResult&)> report)
    : PictureSearch(Chessboard(pattern, criteria), std::move(report)) {}

PictureSearch::PictureSearch(BoardChoice board,
                             std::function<void(const PictureSearchResult&)> report)
    : board_(std::move(board)), report_(std::move(report)) {
  worker_ = std::thread([this] { Work(); });
}

PictureSearch::~PictureSearch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void PictureSearch::Add(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(path);
  }
  wake_.notify_all();
}

void PictureSearch::Work() {
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // A stop wins over waiting files: what is still queued is dropped without a report.
      if (stop_) return;
      path = std::move(queue_.front());
      queue_.pop_front();
    }
    PictureSearchResult r;
    r.path = path;
    try {
      if (board_.kind == BoardKind::Chessboard) {
        PictureResult p = ProcessPicture(path, board_.pattern, board_.criteria);
        // A skipped or undecodable file leaves this false; a picture without a board is readable
        // but not found.
        r.readable = p.kind == PictureKind::Found || p.kind == PictureKind::NotFound;
        r.found = p.kind == PictureKind::Found;
        r.picture = p.size;
        r.corners = std::move(p.corners);
      } else if (!IsResultPicturePath(path)) {
        cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        r.readable = !picture.empty();
        r.picture = picture.size();
        r.corners = FindBoardInPicture(picture, board_).grid;
        r.found = !r.corners.empty();
      }
    } catch (const cv::Exception& e) {
      Complain("Picture search", e.what());
    } catch (const std::exception& e) {
      Complain("Picture search", e.what());
    }
    try {
      if (report_) report_(r);
    } catch (const std::exception& e) {
      Complain("Picture search", e.what());
    }
  }
}

}  // namespace cvpos
