/*
 * Checks the text form in which calibration matrices are stored: one line per row, values split by
 * commas. Write_calibration_file and Read_calibration_file are tested together, for exact text and
 * identical doubles, and apart, with hand-made files that the reader must accept or refuse. The
 * reader signals failure with an empty matrix and the writer with false, and both can give a
 * reason through an optional string. The fixture gives every test a folder of its own and removes
 * it afterwards.
 */
#include "calibration/calibration_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace cvpos {
namespace {

namespace fs = std::filesystem;

class CalibrationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("cvpos-calfile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // This runs after a failed ASSERT or a skip as well, so early exits leave no folder behind.
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string WriteText(const std::string& name, const std::string& text) const {
    // Binary mode keeps \r\n and \n exactly as given. The unnamed stream closes at the end of this
    // statement, so the text is in the file before its path is returned.
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(CalibrationFileTest, WritesTheExactTextForm) {
  // These values are exact in binary, so their digits end in zeros. 1e-3 below is not, and its 18
  // decimals show the double really stored: 1.000000000000000021e-03.
  cv::Mat mtx = (cv::Mat_<double>(3, 3) << 612.5, 0, 320.25, 0, 611.0, 239.75, 0, 0, 1);
  ASSERT_TRUE(Write_calibration_file(Path("m.txt"), mtx));
  EXPECT_EQ(ReadText(Path("m.txt")),
            "6.125000000000000000e+02,0.000000000000000000e+00,3.202500000000000000e+02\n"
            "0.000000000000000000e+00,6.110000000000000000e+02,2.397500000000000000e+02\n"
            "0.000000000000000000e+00,0.000000000000000000e+00,1.000000000000000000e+00\n");
  cv::Mat dist = (cv::Mat_<double>(1, 5) << -0.25, 0.125, 1e-3, -2e-4, 0);
  ASSERT_TRUE(Write_calibration_file(Path("d.txt"), dist));
  EXPECT_EQ(ReadText(Path("d.txt")),
            "-2.500000000000000000e-01,1.250000000000000000e-01,1.000000000000000021e-03,"
            "-2.000000000000000096e-04,0.000000000000000000e+00\n");
}

TEST_F(CalibrationFileTest, RoundTripGivesTheSameDoubles) {
  cv::Mat m(3, 3, CV_64F);
  cv::RNG rng(7);
  // Dividing by 3 gives values with long binary fractions, which a form with too few digits would
  // change. The fixed seed makes every run use the same ones.
  for (int i = 0; i < 9; ++i) m.at<double>(i / 3, i % 3) = rng.uniform(-1e4, 1e4) / 3.0;
  // Values this far below the normal range, which ends near 2.2e-308, may be reported as out of
  // range by C conversion functions although they can be read, so a reader must not take that
  // report for a failure.
  m.at<double>(1, 1) = 5e-320;  // a subnormal survives too
  ASSERT_TRUE(Write_calibration_file(Path("m.txt"), m));
  cv::Mat back = Read_calibration_file(Path("m.txt"));
  ASSERT_EQ(back.size(), m.size());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(back.at<double>(i / 3, i % 3), m.at<double>(i / 3, i % 3));
}

TEST_F(CalibrationFileTest, IndependentOfTheLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The text is copied because later setlocale calls may overwrite the string that the pointer
  // refers to.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  cv::Mat m = (cv::Mat_<double>(1, 2) << 1.5, -0.25);
  // Both the write and the read happen under the comma locale. With a decimal comma, 1.5 would
  // turn into two values.
  bool written = Write_calibration_file(Path("d.txt"), m);
  cv::Mat back = Read_calibration_file(Path("d.txt"));
  // The locale belongs to the whole process, so it is put back before the first ASSERT that could
  // leave the test.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(written);
  EXPECT_EQ(ReadText(Path("d.txt")), "1.500000000000000000e+00,-2.500000000000000000e-01\n");
  ASSERT_EQ(back.cols, 2);
  EXPECT_EQ(back.at<double>(0, 0), 1.5);
}

TEST_F(CalibrationFileTest, CrLfReadsLikeLf) {
  std::string lf = "1.0e+00,2.0e+00\n3.0e+00,4.5e+00\n";
  std::string crlf = "1.0e+00,2.0e+00\r\n3.0e+00,4.5e+00\r\n";
  cv::Mat a = Read_calibration_file(WriteText("lf.txt", lf));
  cv::Mat b = Read_calibration_file(WriteText("crlf.txt", crlf));
  ASSERT_EQ(a.size(), cv::Size(2, 2));
  // NORM_INF is the largest single difference, so zero means that every element is equal.
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_EQ(b.at<double>(1, 1), 4.5);
}

TEST_F(CalibrationFileTest, ToleratesOneTrailingBlankLineNoFinalBreakAndAByteOrderMark) {
  // One blank line at the end is accepted; the table of malformed files below has two of them,
  // which are refused.
  EXPECT_EQ(Read_calibration_file(WriteText("a.txt", "1,2\n\n")).cols, 2);
  EXPECT_EQ(Read_calibration_file(WriteText("b.txt", "1,2")).cols, 2);
  // The literal is split because a hex escape takes all the hex digits that follow: joined up,
  // \xBF and the 1 of 1.5 would be read as one escape.
  cv::Mat bom = Read_calibration_file(WriteText("bom.txt",
                                                "\xEF\xBB\xBF"
                                                "1.5,2\r\n3,4\r\n"));
  ASSERT_EQ(bom.size(), cv::Size(2, 2));
  EXPECT_EQ(bom.at<double>(0, 0), 1.5);
  // Only at the start: anywhere else it is not part of a number.
  EXPECT_TRUE(Read_calibration_file(WriteText("bom2.txt",
                                              "1,2\n\xEF\xBB\xBF"
                                              "3,4\n"))
                  .empty());
}

// Whatever the path names, the reader answers at once and reads at most the bound: a FIFO
// without a writer, an endless device and a huge sparse file are refused unread.
TEST_F(CalibrationFileTest, OnlyRegularFilesUpToTheBoundAreRead) {
  // An ordinary open for reading would wait here until a writer came, so a reader that did not
  // guard against this would hang the test.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // The link itself is harmless; it must be judged by the device it leads to.
  fs::create_symlink("/dev/zero", Path("zero"));
  {
    int fd = ::open(Path("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 3LL << 30 is 3221225472, the size quoted in the table. It does not fit in 32 signed bits, so
    // the shift needs the LL.
    ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);  // 3 GB, no block written
    ::close(fd);
  }
  // A plain file one byte over the bound; the bound itself still reads.
  std::string line = "1.0\n";
  std::string atBound;
  while (atBound.size() < kMaxCalibrationFileBytes) atBound += line;
  // Lines of 4 bytes reach 65536 exactly, after 16384 of them. With a bound that is not a multiple
  // of 4 the loop would overshoot and the test of the limit would mean nothing.
  ASSERT_EQ(atBound.size(), kMaxCalibrationFileBytes);
  WriteText("over", atBound + "1");
  fs::create_directory(Path("folder"));
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"fifo", "not a regular file"},
      {"zero", "not a regular file"},
      {"folder", "not a regular file"},
      {"sparse", "3221225472 bytes, more than a calibration file may hold (65536)"},
      {"over", "65537 bytes, more than a calibration file may hold (65536)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_TRUE(Read_calibration_file(Path(c.name), &error).empty());
    // The whole message is compared, path first, so a different reason for refusing the file would
    // not pass.
    EXPECT_EQ(error, Path(c.name) + ": " + c.reason);
  }
  cv::Mat m = Read_calibration_file(WriteText("bound", atBound));
  // cv::Size is width then height: one column and 16384 rows, so nothing was cut off at the bound.
  EXPECT_EQ(m.size(), cv::Size(1, static_cast<int>(kMaxCalibrationFileBytes / line.size())));
  // A link to a regular file is that file.
  fs::create_symlink(WriteText("real.txt", "1,2\n"), Path("link.txt"));
  EXPECT_EQ(Read_calibration_file(Path("link.txt")).cols, 2);
}

TEST_F(CalibrationFileTest, MalformedFilesFailWithAReason) {
  // The reasons are fragments of the message. "1, 2" is refused for its space, though C's number
  // parsing would skip it, and nan and inf are recognised as numbers but refused as not finite. In
  // "1,2\n3\n" the second row is shorter than the first.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {"1,2\n\n\n", "empty"},
      {"1,abc\n", "not a real number"},
      {"1, 2\n", "not a real number"},
      {"1,,2\n", "not a real number"},
      {"1,2,\n", "not a real number"},
      {"1,2\n3\n", "has 1 values"},
      {"1,nan\n", "not a finite number"},
      {"inf,1\n", "not a finite number"},
      {"1;2\n", "not a real number"},
      {"# comment\n1,2\n", "not a real number"},
  };
  for (const Case& c : cases) {
    std::string error;
    cv::Mat m = Read_calibration_file(WriteText("bad.txt", c.text), &error);
    EXPECT_TRUE(m.empty()) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    // The message must name the file too, so that a user with several calibration files knows
    // which one to mend.
    EXPECT_NE(error.find("bad.txt"), std::string::npos) << error;
  }
}

TEST_F(CalibrationFileTest, MissingFileAndMissingFolderFail) {
  std::string error;
  EXPECT_TRUE(Read_calibration_file(Path("none.txt"), &error).empty());
  EXPECT_NE(error.find("none.txt"), std::string::npos);
  // Without this the text of the failed read would still be there when the write's reason is
  // checked.
  error.clear();
  cv::Mat m = cv::Mat::eye(3, 3, CV_64F);
  EXPECT_FALSE(Write_calibration_file(Path("no-folder/m.txt"), m, &error));
  EXPECT_NE(error.find("cannot be written"), std::string::npos);
}

TEST_F(CalibrationFileTest, FailedWriteKeepsTheEarlierFile) {
  std::string path = WriteText("m.txt", "1,2\n");
  // A folder already holding the temporary name makes the write fail before the real file is
  // touched. This depends on the writer using the path plus ".tmp".
  fs::create_directory(path + ".tmp");  // the temporary file cannot be made
  EXPECT_FALSE(Write_calibration_file(path, cv::Mat::eye(2, 2, CV_64F)));
  // The old text is still complete, so a failed write costs nothing but the new values.
  EXPECT_EQ(ReadText(path), "1,2\n");
}

}  // namespace
}  // namespace cvpos
