// The calibration board from the command line and the settings file, and the check's entry.

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "settings/settings.h"
#include "work_dir.h"

namespace cvpos {
namespace {

// Both spellings are mixed on purpose: `--charuco-squares=9x7` carries its value after the equals
// sign, the other options take the next entry. The one WxH text fills two fields, 9 into
// charucoSquaresX and 7 into charucoSquaresY.
TEST(CalibrationOptions, CommandLineOverridesTheSettingsBoard) {
  AppSettings s;
  // The settings are changed in place, so only options that were given overwrite what they held
  // before.
  ApplyCommandLine(
      ParseCommandLine({"cvpos", "--calibration-board", "charuco", "--charuco-squares=9x7",
                        "--charuco-square", "25.5", "--charuco-marker", "18",
                        "--charuco-dictionary", "5x5_100", "--check-calibration", "Check"}),
      s);
  EXPECT_EQ(s.calibrationBoard, "charuco");
  EXPECT_EQ(s.charucoSquaresX, 9);
  EXPECT_EQ(s.charucoSquaresY, 7);
  EXPECT_EQ(s.charucoSquare, 25.5);
  EXPECT_EQ(s.charucoMarker, 18.0);
  EXPECT_EQ(s.charucoDictionary, "5x5_100");
  // The folder to check is read from the parse result itself; it is not among the settings
  // compared here.
  EXPECT_EQ(ParseCommandLine({"cvpos", "--check-calibration", "Check"}).checkCalibration, "Check");
  // Not given: the settings stand.
  AppSettings kept;
  // A value set by hand, so a reset to defaults would show up in the comparison.
  kept.calibrationBoard = "charuco";
  AppSettings t = kept;
  ApplyCommandLine(ParseCommandLine({"cvpos"}), t);
  EXPECT_EQ(t, kept);
}

// Each row breaks one option and leaves the rest out, so the error can only come from that option.
// 7x6 has an even second number, 2x5 a side that is too small, and "nan" parses as a number but is
// still refused.
TEST(CalibrationOptions, UnusableValuesAreRefusedWithTheOptionNamed) {
  struct Case {
    std::vector<std::string> argv;
    const char* error;
  } cases[] = {
      {{"cvpos", "--calibration-board", "circles"},
       "--calibration-board needs chessboard or charuco, not \"circles\""},
      {{"cvpos", "--charuco-squares", "7x6"}, "--charuco-squares needs"},
      {{"cvpos", "--charuco-squares", "2x5"}, "--charuco-squares needs"},
      {{"cvpos", "--charuco-square", "0"}, "--charuco-square needs a side in mm above 0"},
      {{"cvpos", "--charuco-marker", "nan"}, "--charuco-marker needs a side in mm above 0"},
      {{"cvpos", "--charuco-dictionary", "7x7_50"}, "--charuco-dictionary needs"},
      {{"cvpos", "--check-calibration="}, "--check-calibration needs a folder"},
  };
  for (const Case& c : cases) {
    std::string error = ParseCommandLine(c.argv).error;
    // rfind with start 0 can match only at the beginning, so 0 means the message starts with the
    // expected text; whatever follows is free.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.argv[1] << " -> " << error;
  }
  const std::string usage = UsageText("cvpos");
  for (const char* opt :
       {"--calibration-board KIND", "--charuco-squares WxH", "--charuco-square MM",
        "--charuco-marker MM", "--charuco-dictionary NAME", "--check-calibration FOLDER"})
    EXPECT_NE(usage.find(opt), std::string::npos) << opt;
}

// The board goes through the file twice: read from hand-written text, saved, then read again and
// compared as a whole.
TEST(CalibrationOptions, SettingsFileKeepsTheBoard) {
  testing::WorkDir dir(false);
  testing::WorkDir::WriteText("cvpos.ini",
                              "[calibration]\nboard=charuco\ncharuco_squares=5x3\n"
                              "charuco_square=40\ncharuco_marker=30\ncharuco_dictionary=6x6_250\n");
  LoadedSettings loaded = LoadSettings("cvpos.ini");
  EXPECT_EQ(loaded.message, "");
  EXPECT_EQ(loaded.settings.calibrationBoard, "charuco");
  EXPECT_EQ(loaded.settings.charucoSquaresX, 5);
  EXPECT_EQ(loaded.settings.charucoSquaresY, 3);
  EXPECT_EQ(loaded.settings.charucoMarker, 30.0);
  EXPECT_EQ(loaded.settings.charucoDictionary, "6x6_250");
  // An empty string from SaveSettings means success; without it the next load would test nothing.
  ASSERT_EQ(SaveSettings(loaded.settings, "again.ini"), "");
  EXPECT_EQ(LoadSettings("again.ini").settings, loaded.settings);
  // An even number of rows is not kept: the default board stands, and the file says so.
  testing::WorkDir::WriteText("even.ini", "[calibration]\ncharuco_squares=7x6\n");
  LoadedSettings even = LoadSettings("even.ini");
  // 7x6 is refused, so the row count is 5, not the 6 from the file.
  EXPECT_EQ(even.settings.charucoSquaresY, 5);
  EXPECT_NE(even.message.find("calibration/charuco_squares"), std::string::npos) << even.message;
}

}  // namespace
}  // namespace cvpos
