#include "util/picture_bound.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "util/printable.h"

namespace cvpos {

namespace {

// A JPEG's frame header may follow large metadata (EXIF with a thumbnail, ICC profiles).
constexpr size_t kMaxHeaderBytes = 1 << 20;

uint32_t Big(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

int32_t Little32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return static_cast<int32_t>(v);
}

// The size as a cv::Size, or a size over the bound when it does not even fit an int.
cv::Size Clamp(long long w, long long h) {
  auto c = [](long long v) { return static_cast<int>(std::min<long long>(v, 1LL << 30)); };
  return {c(w), c(h)};
}

std::optional<cv::Size> JpegSize(std::string_view b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<uint8_t>(b[at]) != 0xFF) return std::nullopt;
    const uint8_t marker = static_cast<uint8_t>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // Markers without a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before data
    const size_t length = Big(b, at + 2, 2);
    if (length < 2) return std::nullopt;
    // Start of frame: every SOFn but the huffman, arithmetic-coding and DNL tables.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 9 > b.size()) return std::nullopt;
      return Clamp(Big(b, at + 7, 2), Big(b, at + 5, 2));
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<cv::Size> HeaderPictureSize(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
      b.substr(12, 4) == "IHDR") {
    return Clamp(Big(b, 16, 4), Big(b, 20, 4));
  }
  if (b.size() >= 4 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8) {
    return JpegSize(b);
  }
  if (b.size() >= 26 && b.substr(0, 2) == "BM") {
    // Height is negative for a picture stored top row first.
    return Clamp(std::llabs(Little32(b, 18)), std::llabs(Little32(b, 22)));
  }
  return std::nullopt;
}

std::optional<cv::Size> FilePictureSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Most headers sit in the first few bytes; a JPEG's frame header may follow large metadata,
  // so only a JPEG is read on, in growing steps and within reason.
  std::string head;
  for (size_t want = 4096; want <= kMaxHeaderBytes; want *= 16) {
    const size_t had = head.size();
    head.resize(want);
    in.read(head.data() + had, static_cast<std::streamsize>(want - had));
    head.resize(had + static_cast<size_t>(in.gcount()));
    if (std::optional<cv::Size> size = HeaderPictureSize(head)) return size;
    const bool jpeg = head.size() >= 2 && static_cast<uint8_t>(head[0]) == 0xFF &&
                      static_cast<uint8_t>(head[1]) == 0xD8;
    if (!jpeg || !in) break;
  }
  return std::nullopt;
}

bool OverPictureBound(cv::Size size) {
  return size.width > kMaxPictureSide || size.height > kMaxPictureSide ||
         static_cast<long long>(size.width) * size.height > kMaxPicturePixels;
}

std::string OverBoundText(const std::string& what, cv::Size size) {
  return what + " is " + std::to_string(size.width) + "x" + std::to_string(size.height) +
         " pixels, over the bound of " + std::to_string(kMaxPictureSide) + " on a side or " +
         std::to_string(kMaxPicturePixels / 1'000'000) + " megapixels";
}

std::string OversizedPictureFile(const std::string& path) {
  std::optional<cv::Size> size = FilePictureSize(path);
  if (!size || !OverPictureBound(*size)) return "";
  return OverBoundText(Printable(path), *size);
}

}  // namespace cvpos
