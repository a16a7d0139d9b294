/*
 * Turns a print request into a grey page with the configured marker or board at its true size, and
 * saves that page as an image. TargetPicture first refuses what it cannot draw, asks LayoutOf for
 * the board's size and for ids the dictionary lacks, then lets OpenCV draw the target and adds the
 * caption. Sizes arrive in cm, are handled in mm and become pixels through Pixels. PrintTarget
 * wraps this and turns exceptions into an error text.
 */
#include "marker/print_target.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "marker/aruco.h"
#include "util/numbers.h"

namespace cvpos {

namespace {

constexpr double kMmPerInch = 25.4;
// Resolutions a printer takes.
constexpr int kLowestDpi = 50;
constexpr int kHighestDpi = 2400;
// The largest picture side made, pixels (a metre and more at 600 dpi).
constexpr double kLargestSidePx = 30000;

// Rounds to the nearest pixel: 100 mm at 300 dpi is 1181.1, so 1181.
int Pixels(double mm, int dpi) {
  return static_cast<int>(std::lround(mm / kMmPerInch * dpi));
}

}  // namespace

cv::Mat TargetPicture(const PrintRequest& r) {
  if (r.target.kind == TargetKind::Map)
    throw std::invalid_argument("a marker map is no one sheet: print its markers as single ones");
  if (r.dpi < kLowestDpi || r.dpi > kHighestDpi)
    throw std::invalid_argument("the resolution must be " + std::to_string(kLowestDpi) + " to " +
                                std::to_string(kHighestDpi) + " dpi");
  std::optional<cv::aruco::PREDEFINED_DICTIONARY_NAME> name = DictionaryByName(r.dictionary);
  if (!name) throw std::invalid_argument("unknown dictionary " + r.dictionary);
  // The negated comparison also refuses NaN, which compares false with everything; infinity needs
  // the second test.
  if (!(r.markerSizeCm > 0) || !std::isfinite(r.markerSizeCm))
    throw std::invalid_argument("the marker size must be above 0");
  cv::Ptr<cv::aruco::Dictionary> dict = cv::aruco::getPredefinedDictionary(*name);
  // The layout collects ids the dictionary lacks instead of throwing, so one check covers a whole
  // board: a 20x10 grid from id 1 needs ids 1 to 200, and in 4x4_100 the ids 100 to 200 do not
  // exist.
  TargetLayout layout = LayoutOf(r.target, r.firstId, r.markerSizeCm, *dict);
  if (!layout.outsideDictionary.empty())
    throw std::invalid_argument(std::to_string(layout.outsideDictionary.size()) +
                                " of the target's ids are not in dictionary " + r.dictionary);

  const double side = r.markerSizeCm * 10.0;  // mm
  double widthMm = side, heightMm = side;
  if (r.target.kind != TargetKind::Single) {
    widthMm = layout.boardSize.width * 10.0;
    heightMm = layout.boardSize.height * 10.0;
  }
  const int w = Pixels(widthMm, r.dpi), h = Pixels(heightMm, r.dpi);
  // At least a bit cell of white around the markers: with less, a sheet cut along its edge and
  // laid on something dark has an outline so close to the marker's that the detector takes the
  // sheet for the marker and loses it (a ChArUco board's markers lie inside white squares).
  double marginMm = kPrintMarginMm;
  // A 10 cm marker from a 4x4 dictionary has cells of 100 / (4 + 2) = 16.7 mm, the 2 being its
  // black border, so the margin grows from 15 to 16.7 mm.
  if (r.target.kind != TargetKind::Charuco)
    marginMm = std::max(marginMm, side / (dict->markerSize + 2));
  const int margin = Pixels(marginMm, r.dpi);
  if (w + 2 * margin > kLargestSidePx || h + 2 * margin > kLargestSidePx)
    throw std::invalid_argument("the target would be larger than " +
                                std::to_string(int(kLargestSidePx)) + " pixels a side");
  cv::Mat drawn;
  switch (r.target.kind) {
    case TargetKind::Grid:
      cv::aruco::GridBoard::create(r.target.columns, r.target.rows, float(side),
                                   float(r.target.spacing * 10.0), dict, r.firstId)
          ->draw(cv::Size(w, h), drawn, 0, 1);
      break;
    case TargetKind::Charuco: {
      cv::Ptr<cv::aruco::CharucoBoard> board = cv::aruco::CharucoBoard::create(
          r.target.columns, r.target.rows, float(side), float(r.target.spacing * 10.0), dict);
      // The board numbers its markers from 0. Shifting the ids before draw puts the same ids on
      // paper that LayoutOf gives for this firstId.
      for (int& id : board->ids) id += r.firstId;
      board->draw(cv::Size(w, h), drawn, 0, 1);
      break;
    }
    default:
      // Only a single marker gets here, since a map was refused at the top. Its w and h are equal,
      // so one side length is enough.
      cv::aruco::drawMarker(dict, r.firstId, w, drawn, 1);
      break;
  }
  cv::Mat page(h + 2 * margin, w + 2 * margin, CV_8UC1, cv::Scalar(255));
  drawn.copyTo(page(cv::Rect(margin, margin, w, h)));

  // The parameters below the target, small but legible, and a 10 mm scale bar to check the
  // printer kept the size.
  const std::string what = r.target.kind == TargetKind::Single ? "single" : TargetText(r.target);
  const std::string line1 = "cvpos target " + what + "  dictionary " + r.dictionary +
                            "  Aruco id " + std::to_string(r.firstId) + "  Aruco size " +
                            FormatShortest(r.markerSizeCm) + " cm";
  const std::string line2 =
      "print at " + std::to_string(r.dpi) + " dpi, 100 % scale; the bar is 10 mm";
  const double scale = std::max(0.3, margin / 250.0);
  const int thickness = std::max(1, static_cast<int>(scale * 1.5));
  // Both text lines must fit in the bottom margin: with a margin of 197 pixels they sit 65 and 130
  // below the target, which leaves 67 to the page's edge.
  const int baseline = margin + h + margin / 3;
  cv::putText(page, line1, {margin, baseline}, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0),
              thickness, cv::LINE_AA);
  cv::putText(page, line2, {margin, baseline + margin / 3}, cv::FONT_HERSHEY_SIMPLEX, scale,
              cv::Scalar(0), thickness, cv::LINE_AA);
  const int bar = Pixels(10.0, r.dpi);
  cv::rectangle(page,
                cv::Rect(page.cols - margin - bar, baseline - margin / 8, bar, margin / 12 + 1),
                cv::Scalar(0), cv::FILLED);
  return page;
}

std::string PrintTarget(const PrintRequest& request, const std::string& path) {
  try {
    cv::Mat page = TargetPicture(request);
    if (!cv::imwrite(path, page)) return "cannot write " + path;
  } catch (const cv::Exception& e) {
    // Has to come before the std::exception handler, which would otherwise catch OpenCV's errors
    // too, as cv::Exception derives from it.
    return "cannot write " + path + ": " + e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace cvpos
