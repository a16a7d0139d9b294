/*
 * Turns board settings into an OpenCV ChArUco board and finds such a board in a picture. One
 * validation gate stands before board creation, and drawing goes through creation too, so a bad
 * setting ends in an exception before OpenCV sees it. Detection runs from markers to interpolated
 * corners to a homography that places the full corner grid. Each stage can end the search early,
 * and the view then keeps what was found so far but stays unusable.
 */
#include "calibration/charuco.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace cvpos {

namespace {

struct DictionaryName {
  const char* name;
  cv::aruco::PREDEFINED_DICTIONARY_NAME id;
  int size;
};

// The last number is how many markers the dictionary holds; CharucoProblem compares the board's
// need with it, so it must agree with the OpenCV constant beside it.
constexpr DictionaryName kDictionaries[] = {
    {"4x4_50", cv::aruco::DICT_4X4_50, 50},
    {"4x4_100", cv::aruco::DICT_4X4_100, 100},
    {"5x5_100", cv::aruco::DICT_5X5_100, 100},
    {"6x6_250", cv::aruco::DICT_6X6_250, 250},
};

const DictionaryName* FindDictionary(const std::string& name) {
  for (const DictionaryName& d : kDictionaries) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

}  // namespace

std::string CharucoProblem(const CharucoSettings& s) {
  if (s.squaresX < 3 || s.squaresY < 3 || s.squaresX > 40 || s.squaresY > 40) {
    return "a ChArUco board needs 3 to 40 squares each way, not " + std::to_string(s.squaresX) +
           "x" + std::to_string(s.squaresY);
  }
  if (s.squaresY % 2 == 0) {
    return "a ChArUco board needs an odd number of rows (" + std::to_string(s.squaresY) +
           " given): OpenCV 4.6 places the markers of even-row boards differently from "
           "earlier versions, so prints would not agree";
  }
  // Written as negated comparisons so that NaN, for which every comparison is false, is refused as
  // well.
  if (!(s.squareLength > 0) || !(s.markerLength > 0) || !(s.markerLength < s.squareLength)) {
    return "the ChArUco marker side must be above 0 and smaller than the square side";
  }
  const DictionaryName* d = FindDictionary(s.dictionary);
  if (!d) return "unknown ChArUco dictionary \"" + s.dictionary + "\"";
  // Markers sit on every second square, rounded down: 7 x 5 is 35 squares and 17 markers. The
  // range check above keeps the product at 1600 or less.
  int markers = s.squaresX * s.squaresY / 2;
  if (markers > d->size) {
    return "a " + std::to_string(s.squaresX) + "x" + std::to_string(s.squaresY) + " board needs " +
           std::to_string(markers) + " markers, the dictionary " + s.dictionary + " has " +
           std::to_string(d->size);
  }
  return {};
}

cv::Ptr<cv::aruco::Dictionary> CharucoDictionary(const std::string& name) {
  const DictionaryName* d = FindDictionary(name);
  if (!d) throw std::invalid_argument("unknown ChArUco dictionary \"" + name + "\"");
  return cv::aruco::getPredefinedDictionary(d->id);
}

cv::Ptr<cv::aruco::CharucoBoard> MakeCharucoBoard(const CharucoSettings& s) {
  std::string problem = CharucoProblem(s);
  if (!problem.empty()) throw std::invalid_argument(problem);
  return cv::aruco::CharucoBoard::create(s.squaresX, s.squaresY, static_cast<float>(s.squareLength),
                                         static_cast<float>(s.markerLength),
                                         CharucoDictionary(s.dictionary));
}

cv::Mat DrawCharucoBoard(const CharucoSettings& s, int pxPerSquare) {
  cv::Ptr<cv::aruco::CharucoBoard> board = MakeCharucoBoard(s);
  // One extra square on each side makes room for the margin: 7 x 5 squares at 100 pixels give a
  // 900 x 700 picture.
  cv::Size size((s.squaresX + 2) * pxPerSquare, (s.squaresY + 2) * pxPerSquare);
  cv::Mat img;
  board->draw(size, img, pxPerSquare, 1);
  return img;
}

CharucoView FindCharuco(const cv::Mat& picture, const cv::aruco::CharucoBoard& board) {
  CharucoView view;
  if (picture.empty()) return view;
  cv::Mat gray;
  if (picture.channels() == 3) {
    cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
  } else {
    // Shares the pixels with the caller's picture instead of copying them, so nothing below may
    // write to gray.
    gray = picture;
  }
  std::vector<std::vector<cv::Point2f>> markerCorners;
  std::vector<int> markerIds;
  cv::aruco::detectMarkers(gray, board.dictionary, markerCorners, markerIds);
  // Markers of the dictionary that are not on this board (another board, the tracking
  // marker) would pull corners to wrong places.
  std::vector<std::vector<cv::Point2f>> ownCorners;
  std::vector<int> ownIds;
  for (size_t i = 0; i < markerIds.size(); ++i) {
    if (std::find(board.ids.begin(), board.ids.end(), markerIds[i]) == board.ids.end()) continue;
    ownCorners.push_back(markerCorners[i]);
    ownIds.push_back(markerIds[i]);
  }
  // Set before the early returns, so a picture with markers but too few corners still reports how
  // many markers were seen.
  view.markers = static_cast<int>(ownIds.size());
  if (ownIds.empty()) return view;
  // interpolateCornersCharuco wants the board behind a Ptr; it is only read.
  cv::Ptr<cv::aruco::CharucoBoard> shared(const_cast<cv::aruco::CharucoBoard*>(&board),
                                          [](cv::aruco::CharucoBoard*) {});
  cv::Mat corners, ids;
  // The Ptr has a deleter that does nothing: the board stays the caller's, and letting the Ptr
  // free it would destroy an object it doesn't own.
  cv::aruco::interpolateCornersCharuco(ownCorners, ownIds, gray, shared, corners, ids);
  for (int i = 0; i < static_cast<int>(ids.total()); ++i) {
    int id = ids.at<int>(i);
    view.ids.push_back(id);
    // OpenCV 4.6 gives ChArUco corners with the top left corner of the first pixel as origin;
    // the chessboard search, projectPoints and the marker detector count from that pixel's
    // centre. Mixed, the principal point would move by half a pixel.
    view.corners.push_back(corners.at<cv::Point2f>(i) - cv::Point2f(0.5f, 0.5f));
    // A corner's id is its index in chessboardCorners. Pushing id, corner and object point in the
    // same pass keeps the three lists parallel.
    view.objectPoints.push_back(board.chessboardCorners[id]);
  }
  // The corners found stay in the view, but usable remains false and grid empty, so callers must
  // test usable first.
  if (static_cast<int>(view.ids.size()) < kMinCharucoCorners) return view;
  if (cv::aruco::testCharucoCornersCollinear(shared, view.ids)) return view;
  std::vector<cv::Point2f> plane;
  for (const cv::Point3f& p : view.objectPoints) plane.emplace_back(p.x, p.y);
  // The board is flat, so its x and y alone map to the picture by a homography, fitted here to all
  // the corners seen.
  cv::Mat H = cv::findHomography(plane, view.corners);
  if (H.empty()) return view;
  // Projects every inner corner, seen or not: a 7 x 5 board yields 24 grid points even from 6
  // detected ones. Points of a partly visible board may therefore lie outside the picture.
  std::vector<cv::Point2f> all;
  for (const cv::Point3f& p : board.chessboardCorners) all.emplace_back(p.x, p.y);
  cv::perspectiveTransform(all, view.grid, H);
  view.usable = true;
  return view;
}

}  // namespace cvpos
