/*
 * Turns one measurement into a line of JSON and derives the summary values behind it: averaged
 * tracker offsets, a quality figure and a UTC time string. MeasurementJson appends to a single
 * string in a fixed order: camera and frame, times, mode and quality, then a marker or tracking
 * object depending on the mode. It calls the other functions as it goes, and nothing is kept
 * between calls. The OSC encoder uses the same averages and quality, so a change to either reaches
 * both outputs.
 */
#include "output/measurement_json.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "measurement/combine.h"
#include "util/numbers.h"

namespace cvpos {

namespace {

// JSON has no literal for NaN or infinity; printing one would make the whole object unparseable.
std::string Number(double v) {
  return std::isfinite(v) ? FormatShortest(v) : "null";
}

std::string Bool(bool b) {
  return b ? "true" : "false";
}

// Camera names and tracker kinds are plain ASCII already; quotes, backslashes and control
// characters are escaped all the same.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[(c >> 4) & 0xf];
      out += hex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool HasFrame(const Measurement& m) {
  return m.frame > 0;
}

}  // namespace

// The divisors differ: dx and dy use the healthy count, dz the count without MOSSE. A MOSSE
// tracker at dx 2 and another kind at dx 4, dz 6 give dx 3 and dz 6. A zero count skips its
// division and leaves the sums at 0.
TrackingOffsets AveragedOffsets(const Measurement& m) {
  TrackingOffsets o;
  int withZ = 0;
  for (const TrackerReading& t : m.trackers) {
    if (!t.running || t.error) continue;
    o.dx += t.dx;
    o.dy += t.dy;
    ++o.healthy;
    if (t.kind != "MOSSE") {
      o.dz += t.dz;
      ++withZ;
    }
  }
  if (o.healthy > 0) {
    o.dx /= o.healthy;
    o.dy /= o.healthy;
  }
  if (withZ > 0) o.dz /= withZ;
  return o;
}

// noPicture is tested first, so readings still present in the measurement cannot lift the figure
// above 0.
double MeasurementQuality(const Measurement& m) {
  if (m.noPicture) return 0.0;
  if (m.mode == Mode::Tracking) return TrackingQuality(m.trackers);
  if (m.mode == Mode::Marker && m.marker) return MarkerQuality(*m.marker);
  return 0.0;
}

std::string IsoTimeMicros(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  // Integer division rounds towards zero, so times before 1970 need one second less to keep the
  // fraction positive: us = -1 gives secs -1 and frac 999999, not second 0 with fraction -1.
  std::time_t secs = static_cast<std::time_t>(us / 1000000 - (us % 1000000 < 0 ? 1 : 0));
  long frac = static_cast<long>(us - static_cast<long long>(secs) * 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string MeasurementJson(const Measurement& m, const std::string& camera,
                            std::chrono::steady_clock::time_point now) {
  std::string j = "{\"camera\":" + Quoted(camera) + ",\"frame\":" + std::to_string(m.frame);
  // Dereferencing LatencyMs relies on it giving a value whenever frame is above 0. Without a frame
  // the same three keys are written as null.
  if (HasFrame(m)) {
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(m.capturedWall.time_since_epoch())
            .count();
    j += ",\"time\":\"" + IsoTimeMicros(m.capturedWall) + "\",\"time_ns\":" + std::to_string(ns) +
         ",\"latency_ms\":" + Number(*LatencyMs(m, now));
  } else {
    j += ",\"time\":null,\"time_ns\":null,\"latency_ms\":null";
  }
  j += ",\"mode\":\"" + std::string(ModeName(m.mode)) + "\",\"picture\":" + Bool(!m.noPicture) +
       ",\"quality\":" + Number(MeasurementQuality(m));
  if (m.mode == Mode::Marker && m.marker) {
    const MarkerReading& r = *m.marker;
    j += ",\"marker\":{\"id\":" + std::to_string(r.id) + ",\"seen\":" + Bool(r.seen) +
         ",\"size\":" + Number(r.size) + ",\"unit\":\"cm\",\"x\":" + Number(r.x) +
         ",\"y\":" + Number(r.y) + ",\"z\":" + Number(r.z) +
         ",\"angle_unit\":\"deg\",\"roll\":" + Number(r.roll) + ",\"pitch\":" + Number(r.pitch) +
         ",\"yaw\":" + Number(r.yaw) + ",\"reprojection_error_px\":" +
         (r.reprojectionError ? Number(*r.reprojectionError) : "null") + "}";
  }
  if (m.mode == Mode::Tracking) {
    const TrackingOffsets o = AveragedOffsets(m);
    std::string head = ",\"tracking\":{\"unit\":\"px\",\"healthy\":" + std::to_string(o.healthy);
    // Null sets "no healthy tracker" apart from a true offset of 0.
    if (o.healthy > 0) {
      head += ",\"dx\":" + Number(o.dx) + ",\"dy\":" + Number(o.dy) + ",\"dz\":" + Number(o.dz);
    } else {
      head += ",\"dx\":null,\"dy\":null,\"dz\":null";
    }
    std::string list = ",\"trackers\":[";
    for (size_t i = 0; i < m.trackers.size(); ++i) {
      const TrackerReading& t = m.trackers[i];
      list += std::string(i ? "," : "") + "{\"kind\":" + Quoted(t.kind.substr(0, 16)) +
              ",\"dx\":" + Number(t.dx) + ",\"dy\":" + Number(t.dy) + ",\"dz\":" + Number(t.dz) +
              ",\"running\":" + Bool(t.running) + ",\"error\":" + Bool(t.error) +
              ",\"warning\":" + Bool(t.warning) + "}";
    }
    // The 2 in the test below counts the closing braces of the tracking object and of the whole,
    // so the exact final length is compared.
    list += "]";
    // The per-tracker list goes first when the datagram would be too long (never with the
    // three trackers the panel offers).
    j += head + (j.size() + head.size() + list.size() + 2 <= kMaxJsonBytes ? list : "") + "}";
  }
  return j + "}";
}

}  // namespace cvpos
