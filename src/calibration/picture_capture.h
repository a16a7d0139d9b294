#pragma once
// Saving calibration pictures and counting them, without any widget.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace cvpos {

// Where "Take Picture" saves, relative to the working directory; never created here.
inline const std::string kPictureFolder = "./Cal_Images";

// The file name for a preview counter: its whole value, ".0", then ".jpg" (57 -> "57.0.jpg").
std::string PictureFileName(double frame_num);

// Saves an 8-bit RGB picture as PNG data under `path`, whatever its ending says, replacing an
// earlier file. False with `error` when it cannot be written.
bool SavePngPicture(const std::string& path, const cv::Mat& rgb, std::string* error);

// Saves an 8-bit RGB picture as PNG data under "<folder>/<N>.0.jpg", N the smallest number
// from `first` on whose name is free: an earlier picture is never replaced, not even one that
// another window or program makes at the same moment. Gives the path, or false with `error`.
bool SaveNewPngPicture(const std::string& folder, long first, const cv::Mat& rgb, std::string* path,
                       std::string* error);

struct FileCount {
  // Set when the folder could be listed.
  std::optional<long> count;
  // Otherwise why not: "missing", "not a folder" or the system's reason.
  std::string problem;
};

// Entries of `folder` that are files (any name, hidden ones too); sub-folders do not count.
FileCount CountFiles(const std::string& folder);

// The count line: "Pictures: 27", or what keeps the folder from being counted.
std::string PictureCountText(const FileCount& count, const std::string& folder);

}  // namespace cvpos
