// Picture sizes read from headers, before anything is decoded, and the bound every source
// applies to them.

#include "util/picture_bound.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace cvpos {
namespace {

std::string Encoded(const char* ext, cv::Size size) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(ext, cv::Mat(size, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  return std::string(bytes.begin(), bytes.end());
}

// Writes the low byte last and works backwards, so 9000 (0x2328) in two bytes becomes 23 28. It
// overwrites in place, so the string must already reach at + bytes.
void PutBig(std::string& b, size_t at, int bytes, uint32_t v) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}
void PutLittle(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i, v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}

// The same picture claiming another size, as a hostile or broken file would.
std::string Claiming(const char* ext, cv::Size size) {
  // Only the size fields of a real 37x23 picture are changed. The pixel data and the PNG header's
  // checksum stay as they were, so the size has to be read without relying on either.
  std::string b = Encoded(ext, cv::Size(37, 23));
  if (std::string(ext) == ".png") {
    // The PNG width follows the 8-byte signature and the first chunk's 4-byte length and 4-byte
    // type.
    PutBig(b, 16, 4, size.width);
    PutBig(b, 20, 4, size.height);
  } else if (std::string(ext) == ".bmp") {
    PutLittle(b, 18, size.width);
    PutLittle(b, 22, size.height);
  } else {
    // FF C0 marks a baseline JPEG frame header. After the marker come two length bytes and one
    // precision byte, then the height before the width, in 16 bits each.
    const size_t sof = b.find("\xFF\xC0");
    PutBig(b, sof + 5, 2, size.height);
    PutBig(b, sof + 7, 2, size.width);
  }
  return b;
}

TEST(PictureBound, HeadersGiveTheSizeOfEveryFormatTheyDeclare) {
  for (const char* ext : {".png", ".jpg", ".bmp"}) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(HeaderPictureSize(Encoded(ext, cv::Size(37, 23))), cv::Size(37, 23));
    EXPECT_EQ(HeaderPictureSize(Claiming(ext, cv::Size(20000, 20000))), cv::Size(20000, 20000));
    // Cut short, the header says nothing.
    EXPECT_FALSE(HeaderPictureSize(Encoded(ext, cv::Size(37, 23)).substr(0, 12)));
  }
  EXPECT_FALSE(HeaderPictureSize("GIF89a and more bytes than any header needs"));
}

TEST(PictureBound, TheBoundIsOnASideOrOnThePixels) {
  struct Case {
    cv::Size size;
    bool over;
  } cases[] = {
      {{8192, 4882}, false}, {{8193, 10}, true},  {{10, 8193}, true},
      {{7000, 7000}, true},  {{640, 480}, false}, {{20000, 20000}, true},
  };
  // Either limit is enough: 8193x10 fails on its side alone, 7000x7000 on its 49 million pixels
  // with both sides allowed. 8192x4882 passes with 39,993,344.
  for (const Case& c : cases) EXPECT_EQ(OverPictureBound(c.size), c.over) << c.size;
  EXPECT_EQ(OverBoundText("big.png", {20000, 20000}),
            "big.png is 20000x20000 pixels, over the bound of 8192 on a side or 40 megapixels");
}

TEST(PictureBound, AFileIsJudgedPastLargeMetadataWithoutDecoding) {
  // A JPEG whose frame header follows 200 kB of application data (an EXIF thumbnail, say).
  std::string jpeg = Claiming(".jpg", cv::Size(9000, 9000));
  std::string app;
  for (int i = 0; i < 4; ++i) {
    std::string segment = "\xFF\xE1";
    // Reserves the two length bytes that PutBig then fills in. The length counts itself, hence
    // 50000 - 2 bytes of filler, and being 16 bits wide it can't cover 200 kB in one segment.
    segment += std::string(2, '\0');
    PutBig(segment, 2, 2, 50000);
    segment += std::string(50000 - 2, 'x');
    app += segment;
  }
  // Offset 2 is just past the start-of-image marker, which must stay first.
  jpeg.insert(2, app);
  const std::string path = "/tmp/cvpos-bound-" + std::to_string(::getpid()) + ".jpg";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary) << jpeg;
  EXPECT_EQ(FilePictureSize(path), cv::Size(9000, 9000));
  EXPECT_EQ(OversizedPictureFile(path), OverBoundText(path, {9000, 9000}));
  std::ofstream(path, std::ios::binary) << Encoded(".jpg", cv::Size(64, 48));
  // An empty text means the picture is within the bound.
  EXPECT_EQ(OversizedPictureFile(path), "");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace cvpos
