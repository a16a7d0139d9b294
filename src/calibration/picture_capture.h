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

// JPEG quality of saved pictures: high, so that corner detection loses nothing that matters.
constexpr int kPictureJpegQuality = 95;

// Saves an 8-bit RGB picture under `path` in the format its ending names (JPEG for ".jpg" and
// ".jpeg", otherwise PNG), replacing an earlier file. False with `error` when it cannot be
// written.
bool SavePicture(const std::string& path, const cv::Mat& rgb, std::string* error);

// Saves an 8-bit RGB picture as JPEG data under "<folder>/<N>.0.jpg", N the smallest number
// from `first` on whose name is free: an earlier picture is never replaced, not even one that
// another window or program makes at the same moment. Gives the path, or false with `error`.
bool SaveNewPicture(const std::string& folder, long first, const cv::Mat& rgb, std::string* path,
                    std::string* error);

// Earlier names of the two above; the data now matches the file's ending.
inline bool SavePngPicture(const std::string& path, const cv::Mat& rgb, std::string* error) {
  return SavePicture(path, rgb, error);
}
inline bool SaveNewPngPicture(const std::string& folder, long first, const cv::Mat& rgb,
                              std::string* path, std::string* error) {
  return SaveNewPicture(folder, first, rgb, path, error);
}

// Where "Remove picture" puts pictures: inside the picture folder.
inline const std::string kRemovedPictureFolder = "removed";

// Moves the picture `name` of `folder` into "<folder>/removed/" (made when missing); a name
// removed before is kept and the newer one gets a number ("3.0-2.jpg"). The removed folder is
// used only when it is a real folder, never through a symbolic link. Gives the new path, or
// false with `error`, a line that names the file or the folder and why.
bool MovePictureToRemoved(const std::string& folder, const std::string& name, std::string* movedTo,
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
