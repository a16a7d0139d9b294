#include "log/measurement_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "util/numbers.h"

namespace cvpos {

namespace {

// Decimals of the logged real numbers: a tenth of a millimetre for a marker measured in cm,
// a thousandth of a pixel or degree.
constexpr int kDecimals = 3;
constexpr size_t kTrackerSlots = 3;

std::string IsoTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long milli = static_cast<long>(ms % 1000);
  if (milli < 0) {
    milli += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
  return buf;
}

std::string Real(double v) {
  return FormatFixed(v, kDecimals);
}

std::string ErrnoText(int err) {
  return std::strerror(err);
}

}  // namespace

const char* MeasurementLog::Header() {
  return "time,frame,mode,x,y,z,roll,pitch,yaw,seen,reprojection_error,"
         "tr1_dx,tr1_dy,tr1_dz,tr2_dx,tr2_dy,tr2_dz,tr3_dx,tr3_dy,tr3_dz,"
         "tr1_frame,tr2_frame,tr3_frame,flags,latency_ms,skipped";
}

std::string MeasurementLog::Row(const Measurement& m, std::optional<double> latencyMs) {
  const auto wall = m.capturedWall.time_since_epoch().count() != 0
                        ? m.capturedWall
                        : std::chrono::system_clock::now();
  std::string row = IsoTime(wall) + "," + std::to_string(m.frame) + "," + ModeName(m.mode);
  std::string position = ",,,", attitude = ",,,", seen = ",", reprojection = ",";
  std::string trackers, trackerFrames, flags = ",";
  for (size_t i = 0; i < kTrackerSlots; ++i) {
    trackers += ",,,";
    trackerFrames += ",";
  }
  if (m.mode == Mode::Tracking) {
    // The offsets the telegram of this measurement sends; none before the start has measured.
    if (m.combined) {
      position = "," + std::to_string(m.combined->x) + "," + std::to_string(m.combined->y) + "," +
                 std::to_string(m.combined->z);
    }
    trackers.clear();
    trackerFrames.clear();
    std::string field = "W000E000";
    for (size_t i = 0; i < kTrackerSlots; ++i) {
      if (i < m.trackers.size()) {
        const TrackerReading& t = m.trackers[i];
        trackers += "," + Real(t.dx) + "," + Real(t.dy) + "," + Real(t.dz);
        trackerFrames += "," + std::to_string(t.frame);
        field[1 + i] = t.warning ? '1' : '0';
        field[5 + i] = t.error ? '1' : '0';
      } else {
        trackers += ",,,";
        trackerFrames += ",";
      }
    }
    flags = "," + field;
  } else if (m.mode == Mode::Marker && m.marker) {
    const MarkerReading& k = *m.marker;
    position = "," + Real(k.x) + "," + Real(k.y) + "," + Real(k.z);
    attitude = "," + Real(k.roll) + "," + Real(k.pitch) + "," + Real(k.yaw);
    seen = k.seen ? ",1" : ",0";
    reprojection = k.reprojectionError ? "," + Real(*k.reprojectionError) : ",";
    flags = k.seen ? ",E0" : ",E1";
  }
  const std::string latency =
      latencyMs && std::isfinite(*latencyMs) ? "," + FormatFixed(*latencyMs, 1) : ",";
  return row + position + attitude + seen + reprojection + trackers + trackerFrames + flags +
         latency + "," + std::to_string(m.skipped);
}

std::unique_ptr<MeasurementLog> MeasurementLog::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "Cannot write the measurement log " + path + ": " + why;
    return nullptr;
  };
  if (path.empty()) return fail("no file named");
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))) {
    ::close(fd);
    return fail("not a file");
  }
  std::unique_ptr<MeasurementLog> log(new MeasurementLog(fd, path));
  std::string start;
  if (st.st_size == 0) {
    start = std::string(Header()) + "\n";
  } else {
    // A row that an earlier run left half written gets its own line; the next one starts
    // clean.
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') start = "\n";
  }
  if (!start.empty() && !log->WriteAll(start)) return fail(log->error_);
  return log;
}

MeasurementLog::~MeasurementLog() {
  ::close(fd_);
}

bool MeasurementLog::Append(const Measurement& m, std::optional<double> latencyMs) {
  // Where the row starts: a row cut short is cut off again, so the next one never continues
  // half a row. (A device has no size to go back to; it takes a write whole or not at all.)
  struct stat st {};
  const bool canCut = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (!WriteAll(Row(m, latencyMs) + "\n")) {
    if (canCut) (void)::ftruncate(fd_, st.st_size);
    error_ = "Cannot write the measurement log " + path_ + ": " + error_;
    ++lostRows_;
    if (failingRows_++ == 0) {
      notice_ = error_ + "; rows are counted until it can be written again";
    }
    return false;
  }
  if (failingRows_ > 0) {
    notice_ = "Measurement log " + path_ + " is written again; " + std::to_string(failingRows_) +
              (failingRows_ == 1 ? " row" : " rows") + " could not be written";
    failingRows_ = 0;
  }
  return true;
}

std::string MeasurementLog::TakeNotice() {
  return std::exchange(notice_, std::string());
}

bool MeasurementLog::WriteAll(const std::string& text) {
  // One write per row with O_APPEND: the row goes to the kernel at once, never half kept in a
  // buffer of ours.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? ErrnoText(errno) : "nothing written";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace cvpos
