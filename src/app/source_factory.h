#pragma once
// The --camera text as a frame source.

#include <memory>
#include <string>

#include "camera/frame_source.h"

namespace cvpos {

// Digits are a device index, "demo" or "demo:<options>" the demo scene, anything else a file,
// an image-sequence pattern or a stream URL for OpenCV. Throws std::invalid_argument for a
// text that names no source (a bad demo option).
std::unique_ptr<FrameSource> OpenFrameSource(const std::string& text);

}  // namespace cvpos

namespace cvpos {

// "demo" or "demo:<options>".
bool IsDemoSourceText(const std::string& text);

}  // namespace cvpos
