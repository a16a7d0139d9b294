#pragma once
// The --camera text as a frame source.

#include <functional>
#include <memory>
#include <string>

#include "camera/frame_source.h"

namespace cvpos {

// What to ask of a source besides its name.
struct SourceOptions {
  // Picture size and rate to ask a camera device for; 0 leaves the camera's own.
  int width = 0, height = 0;
  double fps = 0.0;
  // A recording is read as fast as it can be instead of at its recorded pace.
  bool replayFast = false;
  // Where a recording tells about pictures it skips; standard output when empty.
  std::function<void(const std::string&)> print;
};

// Digits are a device index, "demo" or "demo:<options>" the demo scene, a folder made by the
// recorder a recording, a GStreamer pipeline ending in appsink a live source, anything else a
// file, an image-sequence pattern or a stream URL for OpenCV. Throws std::invalid_argument for
// a text that names no source (a bad demo option).
std::unique_ptr<FrameSource> OpenFrameSource(const std::string& text,
                                             const SourceOptions& options = SourceOptions());

}  // namespace cvpos

namespace cvpos {

// For a picture file or an image-sequence pattern: the line that names the first file whose
// header shows a picture over the bound (util/picture_bound.h); empty when there is none.
std::string OversizedFileOf(const std::string& path);

// "demo" or "demo:<options>".
bool IsDemoSourceText(const std::string& text);

}  // namespace cvpos
