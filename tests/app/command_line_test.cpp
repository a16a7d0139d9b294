// The command line: every option read into its field, positional arguments kept for the
// calibration run, and every line that cannot be used refused with a reason.

#include <cmath>
#include <string>
#include <vector>

#include <limits>

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace cvpos {
namespace {

// Puts the arguments back into one line, each followed by a space, so that a check failing inside
// a table loop shows which command line it was about.
std::string Joined(const std::vector<std::string>& argv) {
  std::string s;
  for (auto& a : argv) s += a + " ";
  return s;
}

// Each row is a whole command line with the camera, help flag and positional arguments it must
// give. Options go out of args together with their values while the rest keeps its order: "cvpos
// pics --camera 2 png" leaves "cvpos pics png". A dash alone does not make an option: "-", "-7.5"
// and "-0" stay positional. Of the Qt options, "-platform" takes "offscreen" away with it, but
// "-reverse" must leave the "p" after it.
TEST(CommandLine, CameraHelpAndPositionalArguments) {
  struct {
    std::vector<std::string> argv;
    std::string camera;
    bool help;
    std::vector<std::string> args;
  } cases[] = {
      {{"cvpos"}, "0", false, {"cvpos"}},
      {{"cvpos", "--camera", "demo"}, "demo", false, {"cvpos"}},
      {{"cvpos", "--camera=clip.avi", "pics", "png", "7", "5", "2.5"},
       "clip.avi",
       false,
       {"cvpos", "pics", "png", "7", "5", "2.5"}},
      {{"cvpos", "pics", "--camera", "2", "png"}, "2", false, {"cvpos", "pics", "png"}},
      {{"cvpos", "-h"}, "0", true, {"cvpos"}},
      {{"cvpos", "--h"}, "0", true, {"cvpos"}},
      {{"cvpos", "--help"}, "0", true, {"cvpos"}},
      // Help wins over anything else on the line.
      {{"cvpos", "--rate", "0", "--frobnicate", "--help"}, "0", true, {"cvpos"}},
      {{"cvpos", "a", "b", "-7", "5", "1"}, "0", false, {"cvpos", "a", "b", "-7", "5", "1"}},
      {{"cvpos", "-7.5", "--headless", "-0"}, "0", false, {"cvpos", "-7.5", "-0"}},
      {{"cvpos", "-", "x"}, "0", false, {"cvpos", "-", "x"}},
      // Qt's own options are left for the application object.
      {{"cvpos", "-platform", "offscreen", "--camera", "demo", "-reverse", "p"},
       "demo",
       false,
       {"cvpos", "p"}},
  };
  for (auto& c : cases) {
    CommandLine cl = ParseCommandLine(c.argv);
    // This holds for the help row too: "--rate 0" and "--frobnicate" are refused in
    // RefusedLinesSayWhichOption, yet a later --help must leave no error behind.
    EXPECT_EQ(cl.error, "") << Joined(c.argv);
    EXPECT_EQ(cl.camera, c.camera) << Joined(c.argv);
    // No row names camera 0 explicitly, so any camera other than the default "0" means that one
    // was given. A row with "--camera 0" would need a column of its own here.
    EXPECT_EQ(cl.cameraGiven, c.camera != "0") << Joined(c.argv);
    EXPECT_EQ(cl.help, c.help) << Joined(c.argv);
    EXPECT_EQ(cl.args, c.args) << Joined(c.argv);
  }
}

// One long line mixes both spellings of a value, after a space and after "=" (--rate=2.5). The
// positional "cal" comes straight after the switch --fast-detection, so a switch that wrongly took
// a value would swallow it and the check of args would fail. The host, port and marker options are
// tested in OverridesTheSettingsOnlyWhereGiven.
TEST(CommandLine, EveryOptionReachesItsField) {
  CommandLine cl = ParseCommandLine(
      {"cvpos", "--camera",      "rec",         "--camera-size", "1280x720",         "--camera-fps",
       "29.97", "--settings",    "lab.ini",     "--headless",    "--mode",           "tracking",
       "--box", "10,20,30,40",   "--rate=2.5",  "--log",         "run.csv",          "--record",
       "out",   "--replay-fast", "--precision", "--pose-filter", "--fast-detection", "cal",
       "png"});
  // After a refusal the fields below would say nothing, so the test stops here.
  ASSERT_EQ(cl.error, "");
  EXPECT_EQ(cl.camera, "rec");
  EXPECT_EQ(cl.cameraWidth, 1280);
  EXPECT_EQ(cl.cameraHeight, 720);
  // An option that was not read turns into 0 here and fails as an ordinary comparison, without
  // reading an empty optional.
  EXPECT_DOUBLE_EQ(cl.cameraFps.value_or(0), 29.97);
  EXPECT_EQ(cl.settingsFile, "lab.ini");
  EXPECT_FALSE(cl.noSettings);
  EXPECT_TRUE(cl.headless);
  EXPECT_EQ(cl.mode, Mode::Tracking);
  // The next lines look inside the box, so a missing one has to end the test first.
  ASSERT_TRUE(cl.box);
  EXPECT_EQ(cl.box->x, 10);
  EXPECT_EQ(cl.box->y, 20);
  EXPECT_EQ(cl.box->width, 30);
  EXPECT_EQ(cl.box->height, 40);
  EXPECT_DOUBLE_EQ(cl.rate.value_or(0), 2.5);
  EXPECT_EQ(cl.logFile, "run.csv");
  EXPECT_EQ(cl.recordDir, "out");
  EXPECT_TRUE(cl.replayFast);
  EXPECT_TRUE(cl.precision);
  EXPECT_TRUE(cl.poseFilter);
  EXPECT_TRUE(cl.fastDetection);
  EXPECT_FALSE(cl.version);
  EXPECT_EQ(cl.args, (std::vector<std::string>{"cvpos", "cal", "png"}));

  // A bare line must leave everything unset instead of filling in defaults: ApplyCommandLine
  // overrides only what was given, and a default here would pass for a given value.
  CommandLine plain = ParseCommandLine({"cvpos"});
  EXPECT_FALSE(plain.cameraWidth || plain.cameraFps || plain.mode || plain.box || plain.rate);
  EXPECT_FALSE(plain.headless || plain.replayFast || plain.precision || plain.poseFilter ||
               plain.fastDetection || plain.noSettings || plain.version);
  EXPECT_EQ(plain.settingsFile, "");
  EXPECT_EQ(plain.logFile, "");
  EXPECT_EQ(plain.recordDir, "");
}

// Accepted values at the edges of their ranges; RefusedLinesSayWhichOption holds the neighbours
// just outside, such as 0.19 beside the 0.2 here and 1001 beside 1000. When a limit moves, both
// tests have to follow. The rate " 1e1 " also shows that blanks around a number and an exponent
// are accepted.
TEST(CommandLine, ValuesAtTheirLimits) {
  struct {
    std::vector<std::string> argv;
    double rate;
  } rates[] = {{{"cvpos", "--rate", "0.2"}, 0.2},
               {{"cvpos", "--rate", "100"}, 100.0},
               {{"cvpos", "--rate", " 1e1 "}, 10.0},
               {{"cvpos", "--rate", "measurement"}, kTelegramRatePerMeasurement}};
  for (auto& c : rates) {
    CommandLine cl = ParseCommandLine(c.argv);
    EXPECT_EQ(cl.error, "") << Joined(c.argv);
    EXPECT_DOUBLE_EQ(cl.rate.value_or(-1), c.rate) << Joined(c.argv);
  }
  struct {
    std::vector<std::string> argv;
    double rate;
  } measureRates[] = {{{"cvpos", "--measure-rate", "camera"}, std::numeric_limits<double>::infinity()},
                      {{"cvpos", "--measure-rate", "0.5"}, 0.5},
                      {{"cvpos", "--measure-rate=1000"}, 1000.0}};
  // The word "camera" stands for an infinite measuring rate, although the text "inf" is refused as
  // a value of the same option.
  for (auto& c : measureRates) {
    CommandLine cl = ParseCommandLine(c.argv);
    EXPECT_EQ(cl.error, "") << Joined(c.argv);
    // Exact comparison matters for the infinite rate: EXPECT_DOUBLE_EQ allows a few units in the
    // last place and would accept the largest finite double as infinity.
    EXPECT_EQ(cl.measureRate.value_or(-1), c.rate) << Joined(c.argv);
    // The value is followed one step further, into fresh settings, because the infinite rate has
    // to survive ApplyCommandLine as well.
    AppSettings s;
    ApplyCommandLine(cl, s);
    EXPECT_EQ(s.measureRate, c.rate) << Joined(c.argv);
  }
  // Upper case must be accepted too. The loop looks only at the error; the modes that the
  // lower-case words give are checked right after it.
  for (const char* m : {"idle", "marker", "MARKER"}) {
    CommandLine cl = ParseCommandLine({"cvpos", "--mode", m});
    EXPECT_EQ(cl.error, "") << m;
  }
  EXPECT_EQ(ParseCommandLine({"cvpos", "--mode", "idle"}).mode, Mode::Idle);
  EXPECT_EQ(ParseCommandLine({"cvpos", "--mode", "marker"}).mode, Mode::Marker);
  EXPECT_TRUE(ParseCommandLine({"cvpos", "--no-settings"}).noSettings);
  EXPECT_TRUE(ParseCommandLine({"cvpos", "--version"}).version);
  // The smallest box allowed: a corner at 0,0 and one pixel each way. A zero width and a negative
  // corner are refused in the next test.
  CommandLine box = ParseCommandLine({"cvpos", "--box", "0,0,1,1"});
  EXPECT_EQ(box.error, "");
  EXPECT_TRUE(box.box);
}

// Each row must be refused with a message that contains the option's name; the remaining wording
// is free. For "--frob=1" the name is the part before "=". Some rows depend on the option: a
// decimal comma is refused for --rate ("1,5") but accepted for --marker-size ("15,5" in a later
// test), where only the mix "1.000,5" fails. "--settings" with "--no-settings" is refused as a
// contradiction, though either alone is fine.
TEST(CommandLine, RefusedLinesSayWhichOption) {
  struct {
    std::vector<std::string> argv;
    std::string named;  // a part of the message
  } cases[] = {
      {{"cvpos", "--frobnicate"}, "--frobnicate"},
      {{"cvpos", "--frob=1"}, "--frob"},
      {{"cvpos", "-x"}, "-x"},
      {{"cvpos", "--camera"}, "--camera"},
      {{"cvpos", "--camera="}, "--camera"},
      {{"cvpos", "--headless=yes"}, "--headless"},
      {{"cvpos", "--rate", "0"}, "--rate"},
      {{"cvpos", "--rate", "-1"}, "--rate"},
      {{"cvpos", "--rate=-1"}, "--rate"},
      {{"cvpos", "--rate", "nan"}, "--rate"},
      {{"cvpos", "--rate", "1e9"}, "--rate"},
      {{"cvpos", "--rate", "inf"}, "--rate"},
      {{"cvpos", "--rate", "0.19"}, "--rate"},
      {{"cvpos", "--rate", "1,5"}, "--rate"},
      {{"cvpos", "--rate", "fast"}, "--rate"},
      {{"cvpos", "--measure-rate", "0"}, "--measure-rate"},
      {{"cvpos", "--measure-rate", "-30"}, "--measure-rate"},
      {{"cvpos", "--measure-rate", "1001"}, "--measure-rate"},
      {{"cvpos", "--measure-rate", "inf"}, "--measure-rate"},
      {{"cvpos", "--measure-rate", "frames"}, "--measure-rate"},
      {{"cvpos", "--rate"}, "--rate"},
      {{"cvpos", "--camera-size", "640"}, "--camera-size"},
      {{"cvpos", "--camera-size", "0x480"}, "--camera-size"},
      {{"cvpos", "--camera-size", "640x-480"}, "--camera-size"},
      {{"cvpos", "--camera-size", "640x480x3"}, "--camera-size"},
      {{"cvpos", "--camera-fps", "0"}, "--camera-fps"},
      {{"cvpos", "--camera-fps", "nan"}, "--camera-fps"},
      {{"cvpos", "--mode", "tracker"}, "--mode"},
      {{"cvpos", "--mode", ""}, "--mode"},
      {{"cvpos", "--box", "1,2,3"}, "--box"},
      {{"cvpos", "--box", "1,2,3,4,5"}, "--box"},
      {{"cvpos", "--box", "1,2,0,4"}, "--box"},
      {{"cvpos", "--box", "-1,2,3,4"}, "--box"},
      {{"cvpos", "--box", "1.5,2,3,4"}, "--box"},
      {{"cvpos", "--log", ""}, "--log"},
      {{"cvpos", "--record="}, "--record"},
      {{"cvpos", "--settings", "a.ini", "--no-settings"}, "--no-settings"},
      {{"cvpos", "--host", ""}, "--host"},
      {{"cvpos", "--host", "my host"}, "--host"},
      {{"cvpos", "--port", "0"}, "--port"},
      {{"cvpos", "--port", "65536"}, "--port"},
      {{"cvpos", "--port", "54.33"}, "--port"},
      {{"cvpos", "--marker-id", "-1"}, "--marker-id"},
      {{"cvpos", "--marker-id", "one"}, "--marker-id"},
      {{"cvpos", "--marker-size", "0"}, "--marker-size"},
      {{"cvpos", "--marker-size", "abc"}, "--marker-size"},
      {{"cvpos", "--marker-size", "1.000,5"}, "--marker-size"},
      {{"cvpos", "--marker-size", "inf"}, "--marker-size"},
      {{"cvpos", "--dictionary", "6x6_250"}, "--dictionary"},
      {{"cvpos", "--quiet-telegrams=yes"}, "--quiet-telegrams"},
      {{"cvpos", "--output", "telnet=h:1"}, "--output"},
      {{"cvpos", "--output", "json=h"}, "--output"},
      {{"cvpos", "--output", "mqtt=h:1,prefix=a/#"}, "--output"},
      {{"cvpos", "--camera-name", "a+b"}, "--camera-name"},
      {{"cvpos", "--camera-name", ""}, "--camera-name"},
      {{"cvpos", "--monitor", "http://h:1"}, "--monitor"},
      {{"cvpos", "--monitor", "mqtt://h:0"}, "--monitor"},
  };
  for (auto& c : cases) {
    CommandLine cl = ParseCommandLine(c.argv);
    // A line that is wrongly accepted fails here as well: its error is empty, and no name can be
    // found in an empty text.
    EXPECT_NE(cl.error.find(c.named), std::string::npos)
        << Joined(c.argv) << "-> \"" << cl.error << "\"";
    EXPECT_FALSE(cl.help);
  }
}

// The entries are searched as plain substrings, placeholders included, so changing "HZ" or
// "FILE.csv" in the usage text means changing it here too. A new option is not noticed by itself;
// it has to be added to the list.
TEST(CommandLine, UsageNamesEveryOptionAndVersionNamesTheProgram) {
  const std::string usage = UsageText("cvpos");
  for (const char* opt :
       {"--camera SOURCE", "--camera-size WxH", "--camera-fps N", "--settings FILE",
        "--no-settings", "--headless", "--mode", "idle, tracking or marker", "--box X,Y,W,H",
        "--rate HZ", "--log FILE.csv", "--record DIR", "--replay-fast", "--precision",
        "--pose-filter", "--fast-detection", "--version", "-h, --h, --help", "--host HOST",
        "--port N", "--marker-id N", "--marker-size CM", "--dictionary NAME",
        "--quiet-telegrams", "Without a display, use --headless",
        "--pose-filter", "--fast-detection", "--output KIND=HOST:PORT", "--camera-name NAME",
        "--monitor mqtt://HOST:PORT", "--version", "-h, --h, --help",
        "--rate HZ", "--measure-rate HZ", "--log FILE.csv", "--record DIR", "--replay-fast", "--precision",
        "--pose-filter", "--fast-detection", "--version", "-h, --h, --help",
        "FOLDER ENDING ROWS COLUMNS ITERATIONS"}) {
    EXPECT_NE(usage.find(opt), std::string::npos) << opt;
  }
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ(usage.rfind("Usage: cvpos ", 0), 0u);
  const std::string version = VersionText();
  ASSERT_EQ(version.rfind("cvpos ", 0), 0u) << version;
  // "cvpos " is six characters long, so something must follow the name.
  EXPECT_GT(version.size(), 6u);
  EXPECT_NE(version, "cvpos 0.0.0");
}

// The saved values differ from those on the command lines, so a field that is overwritten by
// mistake, or not overwritten when it should be, shows up. ApplyCommandLine changes the settings
// in place; each step therefore starts again from a copy of saved.
TEST(CommandLine, OverridesTheSettingsOnlyWhereGiven) {
  AppSettings saved;
  saved.cameraSource = "2";
  saved.cameraWidth = 800;
  saved.cameraHeight = 600;
  saved.telegramRate = 5;
  saved.poseFilter = true;

  AppSettings s = saved;
  ApplyCommandLine(ParseCommandLine({"cvpos", "--precision"}), s);
  EXPECT_EQ(s.cameraSource, "2");
  EXPECT_EQ(s.cameraWidth, 800);
  EXPECT_EQ(s.telegramRate, 5);
  // The line does not name --pose-filter, so its switch is false there. That must mean "not given"
  // and may not turn off what the settings have on.
  EXPECT_TRUE(s.poseFilter);
  EXPECT_TRUE(s.precision);

  s = saved;
  ApplyCommandLine(ParseCommandLine({"cvpos", "--camera", "demo", "--camera-size", "320x240",
                                     "--camera-fps", "15", "--rate", "0.5"}),
                   s);
  EXPECT_EQ(s.cameraSource, "demo");
  EXPECT_EQ(s.cameraWidth, 320);
  EXPECT_EQ(s.cameraHeight, 240);
  EXPECT_EQ(s.cameraFps, 15);
  EXPECT_EQ(s.telegramRate, 0.5);

  // The destination and the marker: the settings keys' command-line forms.
  s = saved;
  // The comma in "15,5" is a decimal mark and must arrive as 15.5, a value that a double holds
  // exactly, so the plain EXPECT_EQ below is enough.
  const CommandLine given =
      ParseCommandLine({"cvpos", "--host", "10.0.0.7", "--port=6000", "--marker-id", "23",
                        "--marker-size", "15,5", "--dictionary", "Classic", "--quiet-telegrams"});
  ASSERT_EQ(given.error, "");
  EXPECT_TRUE(GivesPanelValues(given));
  ApplyCommandLine(given, s);
  EXPECT_EQ(s.host, "10.0.0.7");
  EXPECT_EQ(s.port, 6000);
  EXPECT_EQ(s.markerId, 23);
  EXPECT_EQ(s.markerSize, 15.5);
  EXPECT_EQ(s.markerDictionary, "Classic");
  EXPECT_TRUE(s.quietTelegrams);
  EXPECT_EQ(s.cameraSource, "2") << "what is not given stays";
  s = saved;
  s.host = "lab";
  s.quietTelegrams = true;
  // The marker size alone is enough for GivesPanelValues, while the line with only --rate further
  // down must give false.
  const CommandLine none = ParseCommandLine({"cvpos", "--marker-size", "7.25"});
  EXPECT_TRUE(GivesPanelValues(none));
  ApplyCommandLine(none, s);
  EXPECT_EQ(s.host, "lab");
  // Neither saved nor this command line sets a port, so this is the default of AppSettings itself.
  EXPECT_EQ(s.port, 5433);
  EXPECT_EQ(s.markerSize, 7.25);
  EXPECT_TRUE(s.quietTelegrams) << "a switch of the file stays on";
  EXPECT_FALSE(GivesPanelValues(ParseCommandLine({"cvpos", "--rate", "2"})));

  // The three sources of the path: the default name, a given file taken over unchanged, and an
  // empty path for --no-settings.
  EXPECT_EQ(SettingsPath(ParseCommandLine({"cvpos"})), "cvpos.ini");
  EXPECT_EQ(SettingsPath(ParseCommandLine({"cvpos", "--settings", "/etc/cvpos/a.ini"})),
            "/etc/cvpos/a.ini");
  EXPECT_EQ(SettingsPath(ParseCommandLine({"cvpos", "--no-settings"})), "");
}

// Outputs are replaced as a whole list, not merged: one saved output and two given ones must leave
// two. Without --output on the line the saved list stays.
TEST(CommandLine, OutputsAndTheCameraNameReplaceTheSettingsOnes) {
  AppSettings s;
  s.outputs = {{{"kind", "osc"}, {"host", "h"}, {"port", "1"}}};
  s.cameraName = "saved";
  ApplyCommandLine(ParseCommandLine({"cvpos"}), s);
  EXPECT_EQ(s.outputs.size(), 1u);
  EXPECT_EQ(s.cameraName, "saved");
  // In "--output=mavlink=..." only the first "=" separates the option from its value. Commas
  // separate the keys of an output, yet the value of ned contains commas itself and must come back
  // whole as "x,-y,-z".
  CommandLine cl = ParseCommandLine({"cvpos", "--output", "json=127.0.0.1:6000,rate=measurement",
                                     "--output=mavlink=10.0.0.1:14550,ned=x,-y,-z",
                                     "--camera-name", "north"});
  ASSERT_EQ(cl.error, "");
  ApplyCommandLine(cl, s);
  // The size has to be right before the entries are indexed, and the outputs keep the order of the
  // command line.
  ASSERT_EQ(s.outputs.size(), 2u);
  EXPECT_EQ(s.outputs[0].at("rate"), "measurement");
  EXPECT_EQ(s.outputs[1].at("kind"), "mavlink");
  EXPECT_EQ(s.outputs[1].at("ned"), "x,-y,-z");
  EXPECT_EQ(s.cameraName, "north");
  // The monitor address is kept as typed, including the path after the port; another scheme or
  // port 0 is refused in RefusedLinesSayWhichOption.
  EXPECT_EQ(ParseCommandLine({"cvpos", "--monitor", "mqtt://10.0.0.5:1883/site"}).monitor,
            "mqtt://10.0.0.5:1883/site");
}

}  // namespace
}  // namespace cvpos
