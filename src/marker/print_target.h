#pragma once
// The target as a picture to print: the single marker, grid board or ChArUco board that marker
// mode is configured for, at its true size for a given resolution, with its parameters written
// in the margin so that what is printed is what is configured.

#include <string>

#include <opencv2/core.hpp>

#include "marker/target.h"

namespace cvpos {

// Resolution a target picture is made for unless told otherwise, dots per inch.
constexpr int kDefaultPrintDpi = 300;
// White margin around the target, mm: room for the quiet zone and the parameter lines. Markers whose
// bit cells are wider than this get a margin of one bit cell instead.
constexpr double kPrintMarginMm = 15.0;

struct PrintRequest {
  TargetSpec target;
  int firstId = 1;
  // The "Aruco size" entry in cm (the unit marker mode takes it in).
  double markerSizeCm = 10.0;
  std::string dictionary = "4x4_100";
  int dpi = kDefaultPrintDpi;
};

// The picture (8-bit grey). Throws std::invalid_argument for a map (no one sheet), a dictionary
// or resolution that is no use, or a target beyond the dictionary's ids.
cv::Mat TargetPicture(const PrintRequest& request);

// Writes TargetPicture to `path` (PNG); an empty text on success, else one line telling why.
std::string PrintTarget(const PrintRequest& request, const std::string& path);

}  // namespace cvpos
