#include "settings/settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "util/numbers.h"

namespace cvpos {

namespace {

// Shortest text that reads back to the same double, never in exponent form for the values
// kept here, and with "." whatever the locale.
std::string Real(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::optional<bool> Switch(const std::string& text) {
  std::string t;
  for (char c : TrimBlanks(text))
    t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "true" || t == "yes" || t == "on" || t == "1") return true;
  if (t == "false" || t == "no" || t == "off" || t == "0") return false;
  return std::nullopt;
}

bool OneOf(const std::string& text, std::initializer_list<const char*> values) {
  for (const char* v : values) {
    if (text == v) return true;
  }
  return false;
}

// One key: how to read it into the settings (false when the text is of no use) and how to
// write it, with what a usable value looks like for the message.
struct Key {
  const char* name;
  const char* wanted;
  std::function<bool(const std::string&, AppSettings&)> read;
  std::function<std::string(const AppSettings&)> write;
};

Key RealKey(const char* name, const char* wanted, double AppSettings::*field,
            std::function<bool(double)> usable) {
  return {name, wanted,
          [field, usable](const std::string& t, AppSettings& s) {
            auto v = ParseRealNumber(t);
            if (!v || !std::isfinite(*v) || !usable(*v)) return false;
            s.*field = *v;
            return true;
          },
          [field](const AppSettings& s) { return Real(s.*field); }};
}

Key SwitchKey(const char* name, bool AppSettings::*field) {
  return {name, "true or false",
          [field](const std::string& t, AppSettings& s) {
            auto v = Switch(t);
            if (!v) return false;
            s.*field = *v;
            return true;
          },
          [field](const AppSettings& s) { return std::string(s.*field ? "true" : "false"); }};
}

Key TrackerKey(const char* name, int index) {
  return {name, "0, MEDIANFLOW, CSRT or MOSSE",
          [index](const std::string& t, AppSettings& s) {
            if (!OneOf(t, {"0", "MEDIANFLOW", "CSRT", "MOSSE"})) return false;
            s.trackers[index] = t;
            return true;
          },
          [index](const AppSettings& s) { return s.trackers[index]; }};
}

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"camera/source", "a device index, file, URL, recording or demo",
       [](const std::string& t, AppSettings& s) {
         if (TrimBlanks(t).empty()) return false;
         s.cameraSource = t;
         return true;
       },
       [](const AppSettings& s) { return s.cameraSource; }},
      {"camera/size", "WxH such as 1280x720, or empty",
       [](const std::string& t, AppSettings& s) {
         if (TrimBlanks(t).empty()) {
           s.cameraWidth = s.cameraHeight = 0;
           return true;
         }
         size_t x = t.find_first_of("xX");
         if (x == std::string::npos) return false;
         auto w = ParseWholeNumber(std::string_view(t).substr(0, x));
         auto h = ParseWholeNumber(std::string_view(t).substr(x + 1));
         if (!w || !h || *w <= 0 || *h <= 0) return false;
         s.cameraWidth = *w;
         s.cameraHeight = *h;
         return true;
       },
       [](const AppSettings& s) {
         if (s.cameraWidth <= 0 || s.cameraHeight <= 0) return std::string();
         return std::to_string(s.cameraWidth) + "x" + std::to_string(s.cameraHeight);
       }},
      RealKey("camera/fps", "0 or more", &AppSettings::cameraFps,
              [](double v) { return v >= 0.0 && v <= 1000.0; }),
      TrackerKey("tracking/tracker1", 0),
      TrackerKey("tracking/tracker2", 1),
      TrackerKey("tracking/tracker3", 2),
      {"tracking/delta", "Marked object or Senter screen",
       [](const std::string& t, AppSettings& s) {
         if (!OneOf(t, {"Marked object", "Senter screen"})) return false;
         s.deltaMethod = t;
         return true;
       },
       [](const AppSettings& s) { return s.deltaMethod; }},
      {"marker/id", "a whole number from 0",
       [](const std::string& t, AppSettings& s) {
         auto v = ParseWholeNumber(t);
         if (!v || *v < 0) return false;
         s.markerId = *v;
         return true;
       },
       [](const AppSettings& s) { return std::to_string(s.markerId); }},
      RealKey("marker/size", "a number above 0", &AppSettings::markerSize,
              [](double v) { return v > 0.0; }),
      {"marker/dictionary", "4x4_100, 5x5_100 or Classic",
       [](const std::string& t, AppSettings& s) {
         if (!OneOf(t, {"4x4_100", "5x5_100", "Classic"})) return false;
         s.markerDictionary = t;
         return true;
       },
       [](const AppSettings& s) { return s.markerDictionary; }},
      SwitchKey("marker/precision", &AppSettings::precision),
      SwitchKey("marker/pose_filter", &AppSettings::poseFilter),
      RealKey("marker/pose_filter_min_cutoff", "a number above 0",
              &AppSettings::poseFilterMinCutoff, [](double v) { return v > 0.0; }),
      RealKey("marker/pose_filter_beta", "0 or more", &AppSettings::poseFilterBeta,
              [](double v) { return v >= 0.0; }),
      SwitchKey("marker/fast_detection", &AppSettings::fastDetection),
      {"output/host", "a host name or address without blanks",
       [](const std::string& t, AppSettings& s) {
         if (t.empty() || t.find_first_of(" \t\r\n") != std::string::npos) return false;
         s.host = t;
         return true;
       },
       [](const AppSettings& s) { return s.host; }},
      {"output/port", "a whole number from 1 to 65535",
       [](const std::string& t, AppSettings& s) {
         auto v = ParseWholeNumber(t);
         if (!v || *v < 1 || *v > 65535) return false;
         s.port = *v;
         return true;
       },
       [](const AppSettings& s) { return std::to_string(s.port); }},
      {"output/rate", "a number from 0.2 to 100 or measurement",
       [](const std::string& t, AppSettings& s) {
         if (TrimBlanks(t) == "measurement") {
           s.telegramRate = kTelegramRatePerMeasurement;
           return true;
         }
         auto v = ParseRealNumber(t);
         if (!v || !(*v >= 0.2 && *v <= 100.0)) return false;
         s.telegramRate = *v;
         return true;
       },
       [](const AppSettings& s) {
         return s.telegramRate == kTelegramRatePerMeasurement ? std::string("measurement")
                                                              : Real(s.telegramRate);
       }},
      {"measure/rate", "a number above 0 up to 1000, camera, or nothing",
       [](const std::string& t, AppSettings& s) {
         std::string_view v = TrimBlanks(t);
         if (v.empty()) {
           s.measureRate = 0.0;
           return true;
         }
         if (v == "camera") {
           s.measureRate = std::numeric_limits<double>::infinity();
           return true;
         }
         auto hz = ParseRealNumber(v);
         if (!hz || !(*hz > 0.0 && *hz <= kMaxMeasureRateHz)) return false;
         s.measureRate = *hz;
         return true;
       },
       [](const AppSettings& s) {
         if (std::isinf(s.measureRate)) return std::string("camera");
         return s.measureRate > 0 ? Real(s.measureRate) : std::string();
       }},
  };
  return keys;
}

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
  return s;
}

// Lines of an INI file that are neither blank, a comment (";"), a [section] nor key=value,
// as "line N (\"text\")"; a file whose fault lies elsewhere gets one general entry.
std::vector<std::string> UnreadableLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::string_view t = TrimBlanks(line);
    if (t.empty() || t[0] == ';' || (t[0] == '[' && t.back() == ']')) continue;
    if (t[0] != '[' && t.find('=') != std::string_view::npos && t[0] != '=') continue;
    if (lines.size() == 3) {
      lines.push_back("more lines");
      break;
    }
    std::string shown(t.substr(0, 40));
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    lines.push_back("line " + std::to_string(n) + " (\"" + shown + "\")");
  }
  if (lines.empty()) lines.push_back("what is not INI text");
  return lines;
}

}  // namespace

bool AppSettings::operator==(const AppSettings& o) const {
  return cameraSource == o.cameraSource && cameraWidth == o.cameraWidth &&
         cameraHeight == o.cameraHeight && cameraFps == o.cameraFps && trackers == o.trackers &&
         deltaMethod == o.deltaMethod && markerId == o.markerId && markerSize == o.markerSize &&
         markerDictionary == o.markerDictionary && host == o.host && port == o.port &&
         telegramRate == o.telegramRate && measureRate == o.measureRate && precision == o.precision && poseFilter == o.poseFilter &&
         poseFilterMinCutoff == o.poseFilterMinCutoff && poseFilterBeta == o.poseFilterBeta &&
         fastDetection == o.fastDetection;
}

LoadedSettings LoadSettings(const std::string& path) {
  LoadedSettings out;
  const QString file = QString::fromStdString(path);
  QFileInfo info(file);
  if (!info.exists()) return out;
  if (!info.isFile() || !info.isReadable()) {
    out.message = path + ": cannot be read; the default settings are used";
    return out;
  }
  // Only reads: QSettings writes a file back only after a value was set or removed.
  QSettings ini(file, QSettings::IniFormat);
  const QStringList present = ini.allKeys();
  // The INI reader skips a line it cannot read and goes on; the keys it did read are used.
  std::vector<std::string> unreadable;
  if (ini.status() != QSettings::NoError) unreadable = UnreadableLines(path);
  std::vector<std::string> invalid, unknown;
  for (const Key& key : Keys()) {
    const QString name = QString::fromLatin1(key.name);
    if (!ini.contains(name)) continue;
    const QVariant v = ini.value(name);
    // A value with a comma outside quotes comes back as a list: never usable here.
    std::string text = v.type() == QVariant::StringList ? v.toStringList().join(',').toStdString()
                                                        : v.toString().toStdString();
    if (v.type() == QVariant::StringList || !key.read(text, out.settings)) {
      invalid.push_back(std::string(key.name) + " = \"" + text + "\" (" + key.wanted + ")");
    }
  }
  for (const QString& k : present) {
    bool known = false;
    for (const Key& key : Keys()) known = known || k == QLatin1String(key.name);
    if (!known) unknown.push_back(k.toStdString());
  }
  std::vector<std::string> parts;
  if (!unreadable.empty()) parts.push_back("ignored " + Join(unreadable, ", "));
  if (!invalid.empty()) parts.push_back("defaults used for " + Join(invalid, ", "));
  if (!unknown.empty()) parts.push_back("unknown keys ignored: " + Join(unknown, ", "));
  if (!parts.empty()) out.message = path + ": " + Join(parts, "; ");
  return out;
}

std::string SaveSettings(const AppSettings& settings, const std::string& path) {
  QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
  for (const Key& key : Keys()) {
    ini.setValue(QString::fromLatin1(key.name), QString::fromStdString(key.write(settings)));
  }
  ini.sync();
  if (ini.status() != QSettings::NoError) {
    return path + ": the settings could not be saved (" +
           (ini.status() == QSettings::AccessError ? "no write access" : "format error") + ")";
  }
  return "";
}

}  // namespace cvpos
