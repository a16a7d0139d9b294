// The --camera text as a source: a still picture or a one-picture sequence repeats as a video
// file loops, instead of giving one frame and then nothing.

#include "sources/source_factory.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace cvpos {
namespace {

namespace fs = std::filesystem;

TEST(SourceFactory, AStillPictureRepeats) {
  const fs::path dir = fs::temp_directory_path() / ("cvpos-still-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(10, 200, 30));
  ASSERT_TRUE(cv::imwrite((dir / "photo.png").string(), picture));
  ASSERT_TRUE(cv::imwrite((dir / "shot_0001.png").string(), picture));
  for (const std::string text : {(dir / "photo.png").string(), (dir / "shot_%04d.png").string()}) {
    std::unique_ptr<FrameSource> source = OpenFrameSource(text);
    ASSERT_TRUE(source->isOpened()) << text;
    EXPECT_GT(source->pace(), 0.0) << "a file is read at a pace of its own";
    for (int i = 0; i < 5; ++i) {
      cv::Mat frame;
      ASSERT_TRUE(source->read(frame)) << text << " read " << i;
      ASSERT_EQ(frame.size(), picture.size());
      EXPECT_EQ(frame.at<cv::Vec3b>(10, 10), cv::Vec3b(10, 200, 30));
    }
  }
  fs::remove_all(dir);
}

// A picture file, or any file of an image sequence, whose header declares a picture over the
// bound is refused before decoding, in a line naming that file.
TEST(SourceFactory, PictureFilesOverTheBoundAreRefusedByTheirHeader) {
  const fs::path dir = fs::temp_directory_path() / ("cvpos-huge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_TRUE(cv::imwrite((dir / "shot_0001.png").string(), cv::Mat(48, 64, CV_8UC3)));
  std::vector<uchar> png;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)), png));
  // The same picture, its header claiming 20000 x 20000.
  for (int at : {16, 20}) png[at + 2] = 0x4e, png[at + 3] = 0x20;
  for (const char* name : {"huge.png", "shot_0002.png"}) {
    std::ofstream((dir / name).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  struct Case {
    std::string text, names;
  } cases[] = {
      {(dir / "huge.png").string(), (dir / "huge.png").string()},
      {(dir / "shot_%04d.png").string(), (dir / "shot_0002.png").string()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    SourceOptions options;
    options.print = [&lines](const std::string& line) { lines.push_back(line); };
    std::unique_ptr<FrameSource> source = OpenFrameSource(c.text, options);
    EXPECT_FALSE(source->isOpened()) << c.text;
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(lines[0], c.names +
                            " is 20000x20000 pixels, over the bound of 8192 on a side or "
                            "40 megapixels; not read");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cvpos
