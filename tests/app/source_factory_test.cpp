// The --camera text as a source: a still picture or a one-picture sequence repeats as a video
// file loops, instead of giving one frame and then nothing.

#include "app/source_factory.h"

#include <unistd.h>

#include <filesystem>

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

}  // namespace
}  // namespace cvpos
