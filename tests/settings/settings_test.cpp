// The settings file: what is saved comes back, every usable key is used, every unusable one
// is named once and replaced by its default, and loading never touches the file.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <limits>

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory of its own, so no test sees another's file. path_ only names
// the file: it does not exist until a test calls Write or SaveSettings, which the missing-file
// test relies on.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/cvpos_settings_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "cvpos.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& text) {
    { std::ofstream(path_, std::ios::binary) << text; }
    // Qt keeps a parsed INI file while its size and modification time stay the same; a rewrite
    // of the same length within one tick of the clock must still be read afresh, as a real
    // edit always is.
    static int edits = 0;
    // The stream above lives in its own block, so it is flushed and closed before the time is set;
    // a later flush would put the current time back. The counter is shared by all tests in the
    // process: the first edit is stamped one second ahead, the next two, so quick rewrites still
    // differ.
    std::filesystem::last_write_time(
        path_, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++edits));
  }
  // Gives the raw bytes, or an empty text when the file cannot be opened.
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  std::string path_;
};

// The test of unusable values needs every setting it spoils to differ here from its default, or a
// key that wrongly kept its saved value would pass. The locale test looks for 7.25 and 29.97 in
// the file's text, so those two must keep a fractional part.
AppSettings Changed() {
  AppSettings s;
  s.cameraSource = "rtsp://cam.local/stream?a=1";
  s.cameraWidth = 1280;
  s.cameraHeight = 720;
  s.cameraFps = 29.97;
  s.trackers = {"CSRT", "0", "MOSSE"};
  s.deltaMethod = "Senter screen";
  s.markerId = 42;
  s.markerSize = 7.25;
  s.markerDictionary = "Classic";
  s.host = "192.0.2.7";
  s.port = 6000;
  s.telegramRate = 0.2;
  s.measureRate = 50;
  s.precision = true;
  s.poseFilter = true;
  s.poseFilterMinCutoff = 0.5;
  s.poseFilterBeta = 0.1;
  s.fastDetection = true;
  s.quietTelegrams = true;
  s.cameraName = "hall-north";
  // The ned value holds commas, which Qt's INI reader takes for a list when unquoted, so the round
  // trip covers such a value inside an output section too.
  s.outputs = {{{"kind", "mavlink"}, {"host", "127.0.0.1"}, {"port", "14550"}, {"ned", "x,-y,-z"}},
               {{"kind", "mqtt"}, {"host", "broker"}, {"port", "1883"}, {"prefix", "site/a"}}};
  return s;
}

// Both saves go to the same path, the defaults second, so a value left over from the first save
// would show up as a difference. The empty message also proves that the writer makes no key or
// line the loader complains about.
TEST_F(SettingsFile, SavedSettingsComeBackUnchanged) {
  for (const AppSettings& s : {Changed(), AppSettings()}) {
    ASSERT_EQ(SaveSettings(s, path_), "");
    LoadedSettings back = LoadSettings(path_);
    EXPECT_EQ(back.message, "");
    EXPECT_TRUE(back.settings == s) << Read();
  }
}

// The file is written by the program itself: every text comes back as it was saved, however
// the INI reader quotes and escapes.
TEST_F(SettingsFile, TextsWithCharactersTheIniFormatEscapesComeBack) {
  // A hex escape takes in every hex digit that follows, so "\x01" and "ab" are separate literals,
  // as are "\x7f" and "7". The first text is the opposite case: a real backslash before the
  // letters x01, which must not come back as a control character. A leading @ marks typed values
  // in Qt's INI format, so plain texts that begin with it need care.
  for (const char* source : {"C:\\cams\\x01", "say \"hi\"", "@ByteArray(x)", "@@", " leading",
                             "trailing ", "a;b,c=d", "caf\xC3\xA9 \xE2\x82\xAC",
                             "\x01"
                             "ab",
                             "tab\there",
                             "nul\x7f"
                             "7",
                             "rtsp://u:p@h/s?a=1&b=2#f"}) {
    AppSettings s;
    s.cameraSource = source;
    ASSERT_EQ(SaveSettings(s, path_), "");
    LoadedSettings back = LoadSettings(path_);
    EXPECT_EQ(back.message, "") << source;
    EXPECT_EQ(back.settings.cameraSource, source) << Read();
  }
}

// In memory these two rates are special numbers, in the file they are the words "measurement" and
// "camera". Changed() gives its output sections no rate, so neither word found in the file can
// come from there.
TEST_F(SettingsFile, RatesInWordsComeBackAsTheyWereMeant) {
  AppSettings s = Changed();
  s.telegramRate = kTelegramRatePerMeasurement;
  s.measureRate = std::numeric_limits<double>::infinity();
  ASSERT_EQ(SaveSettings(s, path_), "");
  EXPECT_NE(Read().find("rate=measurement"), std::string::npos) << Read();
  EXPECT_NE(Read().find("rate=camera"), std::string::npos) << Read();
  LoadedSettings back = LoadSettings(path_);
  EXPECT_EQ(back.message, "");
  EXPECT_TRUE(back.settings == s) << Read();
  // No measuring rate: each mode's own; written as nothing and read back so.
  s.measureRate = 0;
  ASSERT_EQ(SaveSettings(s, path_), "");
  EXPECT_TRUE(LoadSettings(path_).settings == s) << Read();
}

// In this locale the C library prints 7.25 as "7,25" and stops reading "7.25" at the point, giving
// 7. Saving and loading both run under it, so a slip on either side shows; where the locale is not
// installed setlocale returns null and the test is skipped.
TEST_F(SettingsFile, NumbersAreWrittenAndReadWithAPointUnderACommaLocale) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  ASSERT_EQ(SaveSettings(Changed(), path_), "");
  LoadedSettings back = LoadSettings(path_);
  // The locale belongs to the whole process, so later tests would inherit it.
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(Read().find("7.25"), std::string::npos) << Read();
  EXPECT_NE(Read().find("29.97"), std::string::npos) << Read();
  EXPECT_TRUE(back.settings == Changed());
}

// A missing file is no fault and gives no message, unlike a file or folder that exists but cannot
// be read as settings.
TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndIsNotCreated) {
  LoadedSettings got = LoadSettings(path_);
  EXPECT_EQ(got.message, "");
  EXPECT_TRUE(got.settings == AppSettings());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SettingsFile, HandWrittenFileWithOneBadKeyUsesTheRest) {
  Write(
      "; written by hand\n"
      "[camera]\nsource=demo\nsize=800x600\n"
      "[tracking]\ntracker1=CSRT\ntracker2=MOSSE\ndelta=Senter screen\n"
      "[marker]\nid=7\nsize=-3\ndictionary=5x5_100\npose_filter=yes\n"
      "[output]\nhost=example.org\nport=6001\nrate=2.5\n");
  LoadedSettings got = LoadSettings(path_);
  EXPECT_NE(got.message.find("marker/size"), std::string::npos) << got.message;
  EXPECT_NE(got.message.find("\"-3\""), std::string::npos) << got.message;
  // These are substring searches over the whole message, so its own wording counts as well: a word
  // such as "supported" would trip the check for "port".
  for (const char* good : {"camera/", "tracker1", "tracker2", "delta", "marker/id", "dictionary",
                           "pose_filter", "host", "port", "rate"}) {
    EXPECT_EQ(got.message.find(good), std::string::npos) << good << " in " << got.message;
  }
  EXPECT_EQ(got.message.find('\n'), std::string::npos);
  const AppSettings& s = got.settings;
  EXPECT_EQ(s.markerSize, AppSettings().markerSize);
  EXPECT_EQ(s.cameraSource, "demo");
  EXPECT_EQ(s.cameraWidth, 800);
  EXPECT_EQ(s.cameraHeight, 600);
  EXPECT_EQ(s.trackers[0], "CSRT");
  EXPECT_EQ(s.trackers[1], "MOSSE");
  EXPECT_EQ(s.trackers[2], "0");
  EXPECT_EQ(s.deltaMethod, "Senter screen");
  EXPECT_EQ(s.markerId, 7);
  EXPECT_EQ(s.markerDictionary, "5x5_100");
  // "yes" is taken as true here, while the next test shows "maybe" refused for a switch.
  EXPECT_TRUE(s.poseFilter);
  EXPECT_EQ(s.host, "example.org");
  EXPECT_EQ(s.port, 6001);
  EXPECT_EQ(s.telegramRate, 2.5);
}

// Each case saves a full set of good values, spoils one line of the text and loads it again, so a
// difference in any other setting means that one bad key disturbed its neighbours.
TEST_F(SettingsFile, EveryUnusableValueIsNamedInOneMessageAndReplacedByItsDefault) {
  // Names are matched by case, so "mosse" is refused although "MOSSE" is accepted. 70000 lies
  // above 65535, the highest port number, and "640" lacks its height. "inf" is refused although an
  // infinite measuring rate can be saved, because the file spells that one "camera". A new row
  // needs a key that saving Changed() writes, and a matching branch below.
  struct {
    const char* group;
    const char* key;
    const char* value;
  } bad[] = {
      {"camera", "source", ""},
      {"camera", "size", "640"},
      {"camera", "fps", "-1"},
      {"tracking", "tracker1", "KCF"},
      {"tracking", "tracker3", "mosse"},
      {"tracking", "delta", "Centre"},
      {"marker", "id", "1.5"},
      {"marker", "dictionary", "6x6_250"},
      {"marker", "precision", "maybe"},
      {"marker", "pose_filter_min_cutoff", "0"},
      {"marker", "pose_filter_beta", "nan"},
      {"output", "host", "two words"},
      {"output", "port", "70000"},
      {"output", "rate", "0"},
      {"output", "rate", "1e9"},
      {"output", "quiet_telegrams", "maybe"},
      {"measure", "rate", "0"},
      {"measure", "rate", "fast"},
      {"measure", "rate", "inf"},
  };
  for (auto& b : bad) {
    // Every other key in the file holds a usable, non-default value.
    AppSettings base = Changed();
    ASSERT_EQ(SaveSettings(base, path_), "");
    std::string text = Read();
    // The closing bracket keeps "[output]" from matching a numbered output section.
    const std::string section = std::string("[") + b.group + "]\n";
    size_t at = text.find(section);
    ASSERT_NE(at, std::string::npos) << text;
    // The newline in front ties the match to the start of a line, and the one ending the section
    // header serves for the section's first key. The search does not stop at the next section, so
    // a key absent from its own section could match a later one: host, port and rate occur in
    // several.
    size_t line = text.find(std::string("\n") + b.key + "=", at);
    ASSERT_NE(line, std::string::npos) << b.key << " in " << text;
    size_t end = text.find('\n', line + 1);
    // Replaces key and value but neither newline. In "[marker]\nid=42\n" line is 8 and end is 14,
    // so the 5 characters "id=42" give way to "id=1.5".
    text.replace(line + 1, end - line - 1, std::string(b.key) + "=" + b.value);
    Write(text);

    LoadedSettings got = LoadSettings(path_);
    const std::string name = std::string(b.group) + "/" + b.key;
    EXPECT_NE(got.message.find(name), std::string::npos) << name << ": " << got.message;
    // The bad key took its default; everything else is as saved.
    AppSettings expected = base;
    AppSettings defaults;
    AppSettings probe = got.settings;
    if (name == "camera/source") expected.cameraSource = defaults.cameraSource;
    // One key carries both numbers, so a bad size loses the saved 1280 and 720 together and leaves
    // 0 for each.
    if (name == "camera/size") expected.cameraWidth = 0, expected.cameraHeight = 0;
    if (name == "camera/fps") expected.cameraFps = defaults.cameraFps;
    if (name == "tracking/tracker1") expected.trackers[0] = defaults.trackers[0];
    if (name == "tracking/tracker3") expected.trackers[2] = defaults.trackers[2];
    if (name == "tracking/delta") expected.deltaMethod = defaults.deltaMethod;
    if (name == "marker/id") expected.markerId = defaults.markerId;
    if (name == "marker/dictionary") expected.markerDictionary = defaults.markerDictionary;
    if (name == "marker/precision") expected.precision = defaults.precision;
    if (name == "marker/pose_filter_min_cutoff")
      expected.poseFilterMinCutoff = defaults.poseFilterMinCutoff;
    if (name == "marker/pose_filter_beta") expected.poseFilterBeta = defaults.poseFilterBeta;
    if (name == "output/host") expected.host = defaults.host;
    if (name == "output/port") expected.port = defaults.port;
    if (name == "output/rate") expected.telegramRate = defaults.telegramRate;
    if (name == "output/quiet_telegrams") expected.quietTelegrams = defaults.quietTelegrams;
    if (name == "measure/rate") expected.measureRate = defaults.measureRate;
    EXPECT_TRUE(probe == expected) << name << "\n" << Read();
  }
}

// Qt's INI reader takes an unquoted a,b as a list of two texts. The host must then be named and
// fall back whole, not keep one part of the value.
TEST_F(SettingsFile, UnknownKeysAndValuesWithCommasAreNamed) {
  Write("[output]\nprot=5000\nhost=a,b\n[marker]\nid=3\n");
  LoadedSettings got = LoadSettings(path_);
  EXPECT_NE(got.message.find("output/prot"), std::string::npos) << got.message;
  EXPECT_NE(got.message.find("output/host"), std::string::npos) << got.message;
  EXPECT_EQ(got.settings.host, AppSettings().host);
  EXPECT_EQ(got.settings.markerId, 3);
}

TEST_F(SettingsFile, LinesThatAreNoSettingAreNamedAndTheRestIsUsed) {
  Write("# not an INI comment\n[marker]\nid=5\njust words\n[output]\nport=6002\n");
  LoadedSettings got = LoadSettings(path_);
  EXPECT_NE(got.message.find("line 1 (\"# not an INI comment\")"), std::string::npos)
      << got.message;
  EXPECT_NE(got.message.find("line 4 (\"just words\")"), std::string::npos) << got.message;
  EXPECT_EQ(got.settings.markerId, 5);
  EXPECT_EQ(got.settings.port, 6002);
}

TEST_F(SettingsFile, FileThatIsNoIniFileGivesTheDefaultsWithAMessage) {
  // The length is given because the bytes include zeros, at the first of which the text would
  // otherwise end.
  Write(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\x02", 18));
  LoadedSettings got = LoadSettings(path_);
  EXPECT_NE(got.message.find(path_), std::string::npos) << got.message;
  EXPECT_TRUE(got.settings == AppSettings());

  // A folder where the file should be.
  fs::remove(path_);
  fs::create_directory(path_);
  got = LoadSettings(path_);
  EXPECT_NE(got.message.find(path_), std::string::npos) << got.message;
  EXPECT_TRUE(got.settings == AppSettings());
}

TEST_F(SettingsFile, LoadingNeverWritesTheFile) {
  // The text holds what a rewrite would lose or tidy: a comment, a bad value, an unknown key and
  // spaces around the equals sign.
  const std::string original =
      "; the operator's comment\n[marker]\nsize=abc\nid = 9\n[output]\nunknown=1\nport=6001\n";
  Write(original);
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  LoadedSettings got = LoadSettings(path_);
  EXPECT_EQ(got.settings.markerId, 9);
  EXPECT_EQ(got.settings.port, 6001);
  EXPECT_NE(got.message, "");
  EXPECT_EQ(Read(), original);
  struct stat after {};
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // A new inode would betray a file replaced by renaming another over it, even with equal bytes;
  // the time, down to nanoseconds, betrays a rewrite in place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // Nothing else appeared beside it (no lock or temporary file).
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) entries += e.exists();
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFile, SavingWhereNoFileCanBeMadeTellsWhy) {
  // Not even root can make a file in /proc.
  EXPECT_NE(SaveSettings(AppSettings(), "/proc/cvpos.ini").find("/proc/cvpos.ini"),
            std::string::npos);
}

// "output10" comes first in the file and also sorts before "output2" as text, so only comparing
// the numbers puts json ahead of osc. Gaps in the numbering are allowed.
TEST_F(SettingsFile, OutputSectionsAreReadInTheirNumbersOrderAndRewrittenWhole) {
  Write("[output10]\nkind=osc\nhost=h\nport=9000\n"
        "[output2]\nkind=json\nhost=h\nport=6000\nrate=measurement\n"
        "[outputs]\nkind=json\n");
  LoadedSettings got = LoadSettings(path_);
  ASSERT_EQ(got.settings.outputs.size(), 2u);
  EXPECT_EQ(got.settings.outputs[0].at("kind"), "json");
  EXPECT_EQ(got.settings.outputs[1].at("kind"), "osc");
  // "[outputs]" is no output section: its key is named as unknown.
  EXPECT_NE(got.message.find("outputs/kind"), std::string::npos) << got.message;
  AppSettings fewer = got.settings;
  // Drops the osc output. The one left was read from "output2", yet that name must be gone after
  // saving: sections do not keep their old numbers, and none of the dropped one may remain.
  fewer.outputs.pop_back();
  ASSERT_EQ(SaveSettings(fewer, path_), "");
  EXPECT_EQ(Read().find("output2"), std::string::npos) << Read();
  EXPECT_EQ(Read().find("9000"), std::string::npos) << Read();
  EXPECT_TRUE(LoadSettings(path_).settings == fewer) << Read();
}

}  // namespace
}  // namespace cvpos
