#pragma once
// The largest picture any source takes. A picture's memory is reserved before its first pixel
// is decoded: one 20000 x 20000 picture in a recording took gigabytes and stalled the program.
// Formats whose header says the size (PNG, JPEG, BMP) are judged before decoding.

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace cvpos {

constexpr int kMaxPictureSide = 8192;
constexpr long long kMaxPicturePixels = 40'000'000;

// The width and height that a PNG, JPEG or BMP header declares, from the first bytes of the
// file; nothing for another format or a header cut short.
std::optional<cv::Size> HeaderPictureSize(std::string_view bytes);

// The same for a file, reading only as much of it as the header needs.
std::optional<cv::Size> FilePictureSize(const std::string& path);

// The size is over the bound.
bool OverPictureBound(cv::Size size);

// The line for a refused picture: "<what> is 20000x20000 pixels, over the bound of 8192 on a
// side or 40 megapixels".
std::string OverBoundText(const std::string& what, cv::Size size);

// Empty when the file's header shows a picture within the bound or shows no size; otherwise
// OverBoundText naming the file.
std::string OversizedPictureFile(const std::string& path);

}  // namespace cvpos
