#pragma once
// Background chessboard searches for the calibration window: the live board on the preview and
// the boards in the pictures already taken. Both run on a worker thread of their own, so the
// GUI thread never waits for findChessboardCorners (a picture without a board costs hundreds
// of milliseconds there).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/board_finder.h"
#include "camera/frame.h"

namespace cvpos {

// Widest picture the live search looks at; larger frames are searched shrunk and the corners
// scaled back and refined on the full picture.
constexpr int kLiveSearchWidth = 640;
// Shortest time from the start of one live search to the start of the next: the machine
// measures and sends telegrams too, and a preview needs no more than this.
constexpr int kLiveSearchPeriodMs = 60;

// The board's inner corners in `bgr` in findChessboardCorners order (`pattern` as it takes
// it), refined on the full picture; empty when there is none. Searches a copy shrunk to at
// most `searchWidth` pixels wide.
std::vector<cv::Point2f> FindBoardQuickly(const cv::Mat& bgr, cv::Size pattern,
                                          int searchWidth = kLiveSearchWidth);

// One live search.
struct BoardSighting {
  // The frame loop's number of the frame searched.
  long frameNumber = 0;
  cv::Size picture;
  // Empty: no board. The board's whole inner-corner grid in chessboard order (for a ChArUco
  // board partly out of sight, where the seen part puts it).
  std::vector<cv::Point2f> corners;
  // The corners actually found and their points on the board.
  std::vector<cv::Point2f> found;
  std::vector<cv::Point3f> objectPoints;
};

// Searches the newest offered frame whenever the worker is free; frames offered meanwhile
// replace each other, so it never falls behind the camera.
class BoardWatch {
 public:
  // `report` is called on the worker thread after every search.
  BoardWatch(cv::Size pattern, std::function<void(const BoardSighting&)> report,
             int periodMs = kLiveSearchPeriodMs);
  // The same for any board.
  BoardWatch(BoardChoice board, std::function<void(const BoardSighting&)> report,
             int periodMs = kLiveSearchPeriodMs);
  ~BoardWatch();
  BoardWatch(const BoardWatch&) = delete;
  BoardWatch& operator=(const BoardWatch&) = delete;

  void Offer(FramePtr frame);

 private:
  void Work();

  BoardChoice board_;
  std::function<void(const BoardSighting&)> report_;
  int periodMs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  FramePtr pending_;
  bool stop_ = false;
  std::thread worker_;
};

// What the search of one picture file found.
struct PictureSearchResult {
  std::string path;
  // The file could be read as a picture.
  bool readable = false;
  bool found = false;
  cv::Size picture;
  std::vector<cv::Point2f> corners;
};

// Searches picture files one after another, as the calibration run would (ProcessPicture).
class PictureSearch {
 public:
  // `report` is called on the worker thread once per searched file.
  PictureSearch(cv::Size pattern, cv::TermCriteria criteria,
                std::function<void(const PictureSearchResult&)> report);
  // The same for any board; a ChArUco board's result holds its whole grid (see BoardSighting).
  PictureSearch(BoardChoice board, std::function<void(const PictureSearchResult&)> report);
  ~PictureSearch();
  PictureSearch(const PictureSearch&) = delete;
  PictureSearch& operator=(const PictureSearch&) = delete;

  // Queues the file behind the ones already queued.
  void Add(const std::string& path);

 private:
  void Work();

  BoardChoice board_;
  std::function<void(const PictureSearchResult&)> report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace cvpos
