/*
 * Creating a WorkDir moves the whole process into an empty folder under the system's temporary
 * directory, so relative paths used by the test and the tested code land there until its
 * destructor returns to the previous directory.
 */
#pragma once
// A fresh working directory for one test, made current for its duration, with the folders
// the program expects (Calibration/ and Cal_Images/) unless told otherwise.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace cvpos::testing {

class WorkDir {
 public:
  explicit WorkDir(bool withFolders = true) {
    namespace fs = std::filesystem;
    previous_ = fs::current_path();
    // Null outside a running test, so a WorkDir must be created inside one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      // Parameterised tests have slashes in their names, which would otherwise become nested
      // folders.
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("cvpos-calib-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    if (withFolders) {
      fs::create_directory("Calibration");
      fs::create_directory("Cal_Images");
    }
  }
  ~WorkDir() {
    std::filesystem::current_path(previous_);
    std::error_code ec;
    // The error code version does not throw when a file cannot be removed.
    std::filesystem::remove_all(dir_, ec);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

}  // namespace cvpos::testing
