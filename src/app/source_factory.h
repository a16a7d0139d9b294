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
// The same, asking a camera device for a picture size and a rate (each ignored when empty or
// 0, and by every other kind of source); the device may deliver something else.
std::unique_ptr<FrameSource> OpenFrameSource(const std::string& text, cv::Size size, double fps);

}  // namespace cvpos

namespace cvpos {

// "demo" or "demo:<options>".
bool IsDemoSourceText(const std::string& text);

}  // namespace cvpos
