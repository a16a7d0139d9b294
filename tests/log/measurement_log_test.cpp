// The measurement log: the rows of each mode, one header however often the file is opened,
// numbers with "." under a comma locale, rows on disk as soon as they are appended (also when
// the process is then ended by SIGTERM), and files that cannot be written.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/measurement_log.h"

namespace cvpos {
namespace {

namespace fs = std::filesystem;

// The fields are read as UTC by timegm, so the expected "Z" times hold in any time zone of the
// test machine. A time_t counts whole seconds, so the milliseconds are added afterwards.
std::chrono::system_clock::time_point At(int year, int mon, int day, int h, int m, int s, int ms) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

// The two trackers' flags end up as W100E010: one digit per tracker, the first with a warning, the
// second with an error, and 0 for the absent third. Both 0.0004 values vanish at three decimals,
// but the negative one keeps its sign as -0.000.
Measurement Tracking() {
  Measurement m;
  m.mode = Mode::Tracking;
  m.frame = 1234;
  m.capturedWall = At(2026, 3, 1, 12, 0, 0, 250);
  TrackerReading a;
  a.kind = "MEDIANFLOW";
  a.dx = 12.25;
  a.dy = -3;
  a.dz = 0.0004;
  a.running = true;
  a.warning = true;
  a.frame = 1234;
  TrackerReading b;
  b.kind = "CSRT";
  b.dx = -0.0004;
  b.running = true;
  b.error = true;
  b.frame = 1190;  // lost its target 44 frames ago
  m.trackers = {a, b};
  // The output rule's result as the engine made it; the log never recomputes it.
  m.combined = CombinedOffsets{12, -3, 0, "/MED"};
  m.skipped = 2;
  return m;
}

// The pose is filled in even when seen is false, so an unseen marker's row still carries numbers
// and differs only in the seen field, the empty reprojection error and E1 for E0. The double
// nearest 1.2345 lies just below it, hence 1.234 in the row.
Measurement Marker(bool seen) {
  Measurement m;
  m.mode = Mode::Marker;
  m.frame = 7;
  m.capturedWall = At(2026, 12, 31, 23, 59, 59, 999);
  MarkerReading k;
  k.seen = seen;
  k.x = 1.2345;
  k.y = -20.5;
  k.z = 85;
  k.roll = 178.4;
  k.pitch = -2.5;
  k.yaw = 10;
  if (seen) k.reprojectionError = 0.31;
  m.marker = k;
  return m;
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it must be writable and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/cvpos_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "run.csv").string();
  }
  void TearDown() override {
    // The locale belongs to the whole process; without this reset a comma locale set by one test
    // would reach the next.
    std::setlocale(LC_ALL, "C");
    fs::remove_all(dir_);
  }
  // Reads through a stream of its own, so it sees only what has reached the file, not what an open
  // log still holds in memory. A last line without a newline counts too.
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::unique_ptr<MeasurementLog> OpenLog() {
    std::string error;
    auto log = MeasurementLog::Open(path_, &error);
    EXPECT_TRUE(log) << error;
    return log;
  }

  fs::path dir_;
  std::string path_;
};

// Fields 4 to 6 hold the combined offsets here and the position in marker rows; the five empty
// ones after them are the marker's angles, seen flag and error. The last two are Append's second
// argument to one decimal (12.46 gives 12.5) and the skipped frames.
const char* const kTrackingRow =
    "2026-03-01T12:00:00.250Z,1234,Tracking,12,-3,0,,,,,,"
    "12.250,-3.000,0.000,-0.000,0.000,0.000,,,,1234,1190,,W100E010,12.5,2";
const char* const kMarkerSeenRow =
    "2026-12-31T23:59:59.999Z,7,Marker,1.234,-20.500,85.000,178.400,-2.500,10.000,1,0.310,"
    ",,,,,,,,,,,,E0,3.0,0";

TEST_F(LogFile, EachModeWritesItsColumns) {
  auto log = OpenLog();
  ASSERT_TRUE(log);
  Measurement idle;
  idle.frame = 3;
  idle.capturedWall = At(2026, 1, 2, 3, 4, 5, 6);
  ASSERT_TRUE(log->Append(idle, std::nullopt));
  ASSERT_TRUE(log->Append(Tracking(), 12.46));
  ASSERT_TRUE(log->Append(Marker(true), 2.96));
  ASSERT_TRUE(log->Append(Marker(false), std::nullopt));
  Measurement started = Tracking();
  started.combined.reset();  // a start whose first step has not measured: no position yet
  ASSERT_TRUE(log->Append(started, std::nullopt));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], MeasurementLog::Header());
  EXPECT_EQ(lines[1], "2026-01-02T03:04:05.006Z,3,Idle,,,,,,,,,,,,,,,,,,,,,,,0");
  EXPECT_EQ(lines[2], kTrackingRow);
  EXPECT_EQ(lines[3], kMarkerSeenRow);
  EXPECT_EQ(lines[4],
            "2026-12-31T23:59:59.999Z,7,Marker,1.234,-20.500,85.000,178.400,-2.500,10.000,0,,"
            ",,,,,,,,,,,,E1,,0");
  // Those 40 characters end in two commas, which shows the first combined offset as empty rather
  // than 0.
  EXPECT_EQ(lines[5].substr(0, 40), "2026-03-01T12:00:00.250Z,1234,Tracking,,") << lines[5];
  // Every row has the header's number of columns.
  const auto columns = [](const std::string& l) { return std::count(l.begin(), l.end(), ','); };
  // Counting commas is enough because no field contains one.
  for (auto& l : lines) EXPECT_EQ(columns(l), columns(lines[0])) << l;
}

TEST_F(LogFile, RowWithoutAPictureCarriesTheTimeOfWriting) {
  Measurement none;
  none.noPicture = true;
  const auto before = std::chrono::system_clock::now();
  const std::string row = MeasurementLog::Row(none, std::nullopt);
  std::tm tm{};
  const std::time_t t = std::chrono::system_clock::to_time_t(before);
  gmtime_r(&t, &tm);
  char year[16];
  // Only the year is compared, since the exact moment of writing is not known; a default
  // time_point would give 1970.
  std::snprintf(year, sizeof year, "%04d-", tm.tm_year + 1900);
  EXPECT_EQ(row.rfind(year, 0), 0u) << row;
  EXPECT_NE(row.find(",0,Idle,"), std::string::npos) << row;
}

// Each block closes its log before the next opens the file, as two separate runs would.
TEST_F(LogFile, HeaderOnceWhenAppendingToAnExistingLog) {
  {
    auto log = OpenLog();
    ASSERT_TRUE(log->Append(Tracking(), 12.46));
  }
  {
    auto log = OpenLog();
    ASSERT_TRUE(log->Append(Marker(true), 2.96));
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], MeasurementLog::Header());
  EXPECT_EQ(lines[1], kTrackingRow);
  EXPECT_EQ(lines[2], kMarkerSeenRow);
}

TEST_F(LogFile, RowCutOffByAnEarlierRunDoesNotSwallowTheNextOne) {
  // The temporary stream closes at the end of this statement, so the cut row is in the file before
  // the log opens it. That row stays as a line of its own, which makes three lines; a row glued to
  // it would make two.
  std::ofstream(path_) << MeasurementLog::Header() << "\n2026-03-01T12:00:00.250Z,12,Tra";
  auto log = OpenLog();
  ASSERT_TRUE(log->Append(Tracking(), 12.46));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], kTrackingRow);
}

TEST_F(LogFile, NumbersKeepTheirPointUnderACommaLocale) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  auto log = OpenLog();
  ASSERT_TRUE(log->Append(Tracking(), 12.46));
  ASSERT_TRUE(log->Append(Marker(true), 2.96));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], kTrackingRow);
  EXPECT_EQ(lines[2], kMarkerSeenRow);
}

TEST_F(LogFile, RowsAreOnDiskWhenAppendReturnsAndSurviveSigterm) {
  auto log = OpenLog();
  ASSERT_TRUE(log->Append(Tracking(), 12.46));
  EXPECT_EQ(Lines().size(), 2u);  // read while the log is still open
  // Closed before the fork, so the child does not inherit an open log.
  log.reset();

  // A child appends rows and is ended by SIGTERM without any clean-up of its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit or the signal, never by returning: otherwise it would run the
  // rest of the tests and remove the directory the parent still reads.
  if (pid == 0) {
    std::string error;
    auto child = MeasurementLog::Open(path_, &error);
    if (!child) _exit(3);
    for (int i = 0; i < 50; ++i) child->Append(Marker(true), 2.96);
    kill(getpid(), SIGTERM);
    _exit(4);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  auto lines = Lines();
  // The header, the parent's row and the child's 50.
  ASSERT_EQ(lines.size(), 52u);
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i], kMarkerSeenRow);
}

// A disk that fills up in the middle of a row: the part written is cut off again, the failure
// is told once, the lost rows are counted and told when writing works again.
TEST_F(LogFile, AFullDiskLosesWholeRowsAndIsToldOnceWithACount) {
  const std::string row = std::string(kMarkerSeenRow) + "\n";
  // After the fork the child's memory is its own, so its notices come back through a pipe and its
  // failures as exit codes.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A file size limit stands in for the full disk: a write across it is cut short, the next
    // one fails.
    signal(SIGXFSZ, SIG_IGN);
    std::string error;
    auto log = MeasurementLog::Open(path_, &error);
    if (!log) _exit(3);
    std::string notices;
    auto append = [&] {
      log->Append(Marker(true), 2.96);
      if (std::string n = log->TakeNotice(); !n.empty()) notices += n + "\n";
    };
    append();
    // Room for half a row more: the next write gets partly through before it fails.
    const rlim_t full = static_cast<rlim_t>(fs::file_size(path_) + row.size() / 2);
    // Only the soft limit drops; with the hard one left unlimited the child may raise it again. As
    // SIGXFSZ is ignored, a write beyond the limit fails with "File too large" instead of ending
    // the process.
    rlimit limit{full, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    for (int i = 0; i < 4; ++i) append();
    limit.rlim_cur = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
    append();
    // The count still stands at 4 after the notice of recovery has been taken.
    if (log->lostRows() != 4) _exit(6);
    if (write(pipeFds[1], notices.data(), notices.size()) != static_cast<ssize_t>(notices.size())) {
      _exit(7);
    }
    _exit(0);
  }
  // While the parent holds this end open, the read loop below would never meet the end of the
  // pipe.
  close(pipeFds[1]);
  std::string notices;
  char buf[512];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) notices.append(buf, n);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(notices, "Cannot write the measurement log " + path_ +
                         ": File too large; rows are counted until it can be written again\n"
                         "Measurement log " +
                         path_ + " is written again; 4 rows could not be written\n");
  // One row from before the limit and one from after it; nothing remains of the half row.
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{MeasurementLog::Header(), kMarkerSeenRow, kMarkerSeenRow}));
}

// /dev/full opens without trouble and fails only on writing, so Open has to write something before
// it can report success.
TEST_F(LogFile, LogThatCannotBeWrittenTellsWhy) {
  struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {(dir_ / "missing" / "run.csv").string(), "No such file or directory"},
      {dir_.string(), "Is a directory"},
      {"/dev/full", "No space left on device"},
      {"", "no file named"},
  };
  for (auto& c : cases) {
    std::string error;
    auto log = MeasurementLog::Open(c.path, &error);
    EXPECT_FALSE(log) << c.path;
    EXPECT_NE(error.find("Cannot write the measurement log " + c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace cvpos
