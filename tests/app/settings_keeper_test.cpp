// The settings file across a run: what the operator changes in the window is kept, and only
// that; the rest of the file (comments, unknown keys, keys given on the command line) is left
// as it was; a save that fails stays pending until it works.

#include "app/settings_sync.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/start_mode.h"
#include "fakes.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One run of the program's settings path: the file read, the command line over it, the panel
// restored, the keeper started; then the operator's doing, and the file afterwards.
class KeptSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cvpos_keeper_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "cvpos.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Start(const std::vector<std::string>& args) {
    LoadedSettings loaded = LoadSettings(path_);
    AppSettings s = loaded.settings;
    std::vector<std::string> line = {"cvpos"};
    line.insert(line.end(), args.begin(), args.end());
    ApplyCommandLine(ParseCommandLine(line), s);
    RestorePanel(t_.view, s);
    keeper_.reset();
    shell_ = std::make_unique<Shell>(t_.sched, t_.view);
    shell_->printer.printSink = [this](const std::string& l) { t_.lines.push_back(l); };
    shell_->sender.SetDestination(s.host, s.port);
    shell_->buttons.markerOptions = MarkerOptionsFrom(s);
    keeper_ = std::make_unique<SettingsKeeper>(*shell_, path_, s);
    keeper_->Check();
  }

  fs::path dir_;
  std::string path_;
  testing::TestRig t_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<SettingsKeeper> keeper_;
};

TEST_F(KeptSettings, OnlyTheOperatorsChangesAreWrittenAndTheRestOfTheFileStays) {
  struct Case {
    const char* name;
    std::string fileBefore;
    std::vector<std::string> args;
    // What the operator does in the window, with the keeper's turns.
    std::function<void(testing::TestRig&, SettingsKeeper&)> operate;
    std::string fileAfter;
  };
  auto setId = [](const char* id) {
    return [id](testing::TestRig& t, SettingsKeeper&) {
      t.view.SetText("entry_aruco_id", id);
      t.sched.Advance(SettingsKeeper::kPeriodMs);
    };
  };
  const Case cases[] = {
      {"one-off command-line options stay out of the file",
       "[marker]\nid=5\n",
       {"--camera", "demo", "--rate", "7", "--precision"},
       setId("8"),
       "[marker]\nid=8\n"},
      {"comments, unknown keys and their order survive",
       "; the lab's camera\n[camera]\nsource=2\nlens=wide\n\n[marker]\n; printed on A4\nid=5\n"
       "size=12\n",
       {},
       setId("6"),
       "; the lab's camera\n[camera]\nsource=2\nlens=wide\n\n[marker]\n; printed on A4\nid=6\n"
       "size=12\n"},
      {"a key not in the file yet joins its section, a new section goes at the end",
       "[marker]\nsize=12\n\n[other]\nx=1\n",
       {},
       [](testing::TestRig& t, SettingsKeeper&) {
         t.view.SetText("entry_aruco_id", "3");
         t.view.SetText("tracker_drop_2", "CSRT");
         t.sched.Advance(SettingsKeeper::kPeriodMs);
       },
       "[marker]\nsize=12\nid=3\n\n[other]\nx=1\n\n[tracking]\ntracker2=CSRT\n"},
      {"lines ending in CR LF keep them",
       "[marker]\r\nid=5\r\n",
       {},
       setId("7"),
       "[marker]\r\nid=7\r\n"},
      {"a byte-order mark neither hides the first section nor is lost",
       "\xEF\xBB\xBF[marker]\nid=5\n",
       {},
       setId("9"),
       "\xEF\xBB\xBF[marker]\nid=9\n"},
      {"a run without changes writes nothing",
       "[marker]\nid=5\n",
       {"--rate", "7"},
       [](testing::TestRig& t, SettingsKeeper& k) {
         t.sched.Advance(3 * SettingsKeeper::kPeriodMs);
         k.Flush();
       },
       "[marker]\nid=5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    t_.lines.clear();
    std::ofstream(path_, std::ios::binary) << c.fileBefore;
    Start(c.args);
    c.operate(t_, *keeper_);
    EXPECT_EQ(ReadFile(path_), c.fileAfter);
    EXPECT_TRUE(t_.lines.empty()) << t_.lines.front();
    keeper_.reset();
    // The next case's keeper shares the scheduler: the gone keeper's turn must not fire.
    t_.sched.Clear();
  }
}

TEST_F(KeptSettings, ABomStartedFileIsReadFromItsFirstSection) {
  std::ofstream(path_, std::ios::binary) << "\xEF\xBB\xBF[marker]\nid=5\n";
  LoadedSettings got = LoadSettings(path_);
  EXPECT_EQ(got.message, "");
  EXPECT_EQ(got.settings.markerId, 5);
}

TEST_F(KeptSettings, AFailedSaveStaysPendingUntilTheNextChangeOrQuit) {
  // The file cannot be made while a folder stands in its place (tests may run as root, who
  // writes through read-only permissions).
  Start({});
  fs::create_directory(path_);
  t_.view.SetText("entry_aruco_id", "8");
  t_.sched.Advance(SettingsKeeper::kPeriodMs);
  ASSERT_EQ(t_.lines.size(), 1u);
  EXPECT_EQ(t_.lines[0], "Settings: " + path_ + ": the settings could not be saved (not a file)");
  // Told once, not at every turn.
  t_.sched.Advance(5 * SettingsKeeper::kPeriodMs);
  EXPECT_EQ(t_.lines.size(), 1u);

  // Writing works again; the change is still pending and Quit writes it.
  fs::remove(path_);
  keeper_->Flush();
  EXPECT_EQ(LoadSettings(path_).settings.markerId, 8);
  EXPECT_EQ(t_.lines.back(), "Settings: saved to " + path_);

  // Pending changes also go with the next change.
  fs::remove(path_);
  fs::create_directory(path_);
  t_.view.SetText("entry_aruco_id", "9");
  t_.sched.Advance(SettingsKeeper::kPeriodMs);
  fs::remove(path_);
  t_.view.SetText("tracker_drop_3", "MOSSE");
  t_.sched.Advance(SettingsKeeper::kPeriodMs);
  LoadedSettings kept = LoadSettings(path_);
  EXPECT_EQ(kept.settings.markerId, 9);
  EXPECT_EQ(kept.settings.trackers[2], "MOSSE");
}

TEST_F(KeptSettings, ControlCharactersFromTheFileAreShownEscaped) {
  // A UTF-16 file (NUL bytes between the letters) and raw bytes that are no text.
  std::string utf16;
  for (char c : std::string("[marker]\nid=5\n")) utf16 += std::string(1, c) + '\0';
  for (const std::string& text :
       {utf16, std::string("[marker]\nid=\x1b[2J\x07\xff\n[output]\nx\x1b=1\n")}) {
    std::ofstream(path_, std::ios::binary) << text;
    const std::string message = LoadSettings(path_).message;
    EXPECT_NE(message, "");
    for (unsigned char c : message) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << message;
    EXPECT_NE(message.find("\\x"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace cvpos
