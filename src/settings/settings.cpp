/*
 * Loads the program's settings from an INI file and saves them again, with one table of keys
 * deciding how a value is checked, stored and turned into text. Loading goes through QSettings and
 * starts from the defaults, so a missing or unusable entry leaves its default, and the problems
 * met come back as one message. Saving edits the file's own lines instead and replaces the file by
 * a rename, which keeps comments and unknown keys. The text written there must therefore stay
 * readable to QSettings. The numbered output sections lie outside the table and are treated as one
 * list.
 */
#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include "util/numbers.h"
#include "util/printable.h"

namespace cvpos {

using OutputKeys = std::map<std::string, std::string>;

namespace {

// An editor's UTF-8 byte-order mark.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// Shortest text that reads back to the same double, never in exponent form for the values
// kept here, and with "." whatever the locale.
std::string Real(double v) {
  // The shortest form of a double takes at most 24 characters, so this buffer cannot run out and
  // the error code in `r` needs no check. 30.0 gives "30", 0.5 gives "0.5".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Case and outer blanks do not matter here: " Yes " becomes "yes" and gives true. Other words give
// nullopt, so the caller can tell a bad entry from a plain "off".
std::optional<bool> Switch(const std::string& text) {
  std::string t;
  // std::tolower is undefined for negative values, and a char beyond ASCII may be negative, so it
  // goes through unsigned char first.
  for (char c : TrimBlanks(text))
    t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "true" || t == "yes" || t == "on" || t == "1") return true;
  if (t == "false" || t == "no" || t == "off" || t == "0") return false;
  return std::nullopt;
}

// The comparison is exact, with neither trimming nor case folding: "csrt" does not match "CSRT".
bool OneOf(const std::string& text, std::initializer_list<const char*> values) {
  for (const char* v : values) {
    if (text == v) return true;
  }
  return false;
}

// One key: how to read it into the settings (false when the text is of no use) and how to
// write it, with what a usable value looks like for the message.
struct Key {
  // The full name as "section/key". SetKey splits it at the slash, so it must hold one.
  const char* name;
  // Shown in brackets after a refused entry, so it has to agree with what `read` accepts.
  const char* wanted;
  // Must leave the settings untouched when it returns false: LoadSettings reports the default as
  // used and does not restore anything itself.
  std::function<bool(const std::string&, AppSettings&)> read;
  // Must give text that `read` accepts and turns into the same value. SaveChangedSettings also
  // compares these texts to find out what changed.
  std::function<std::string(const AppSettings&)> write;
};

// `field` is a pointer to member, so one function serves every plain double setting. `usable`
// holds the key's own range and sees finite numbers only.
Key RealKey(const char* name, const char* wanted, double AppSettings::*field,
            std::function<bool(double)> usable) {
  return {name, wanted,
          [field, usable](const std::string& t, AppSettings& s) {
            auto v = ParseRealNumber(t);
            // Infinity has to be refused here, since a range such as "above 0" would let it
            // through.
            if (!v || !std::isfinite(*v) || !usable(*v)) return false;
            s.*field = *v;
            return true;
          },
          [field](const AppSettings& s) { return Real(s.*field); }};
}

// Reads the words Switch knows but writes just "true" or "false", so an entry "on" turns into
// "true" once the key is written.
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

// `index` counts from 0 while the key names count from 1: "tracking/tracker1" fills trackers[0].
// The text "0" is a value of its own in this list, not a number to parse.
Key TrackerKey(const char* name, int index) {
  return {name, "0, MEDIANFLOW, CSRT or MOSSE",
          [index](const std::string& t, AppSettings& s) {
            if (!OneOf(t, {"0", "MEDIANFLOW", "CSRT", "MOSSE"})) return false;
            s.trackers[index] = t;
            return true;
          },
          [index](const AppSettings& s) { return s.trackers[index]; }};
}

// Built at the first call and shared from then on. A new setting needs its entry here and a line
// in AppSettings::operator==. The order counts too: refused entries are reported, and keys new to
// a file are added, in this order.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"camera/source", "a device index, file, URL, recording or demo",
       [](const std::string& t, AppSettings& s) {
         // Blanks are trimmed for this test only; the source is stored just as it was given.
         if (TrimBlanks(t).empty()) return false;
         s.cameraSource = t;
         return true;
       },
       [](const AppSettings& s) { return s.cameraSource; }},
      {"camera/size", "WxH such as 1280x720, or empty",
       [](const std::string& t, AppSettings& s) {
         // An empty size is valid and is held as 0 by 0; the writer below turns that back into
         // empty text.
         if (TrimBlanks(t).empty()) {
           s.cameraWidth = s.cameraHeight = 0;
           return true;
         }
         // "1280x720" splits at position 4 into "1280" and "720"; a capital X works as well.
         size_t x = t.find_first_of("xX");
         if (x == std::string::npos) return false;
         auto w = ParseWholeNumber(std::string_view(t).substr(0, x));
         auto h = ParseWholeNumber(std::string_view(t).substr(x + 1));
         // Both numbers are checked before either is stored, so a bad height cannot leave a new
         // width beside the old height.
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
      {"camera/name", "a name without blanks, or empty",
       [](const std::string& t, AppSettings& s) {
         // Empty text passes, as there is no blank in it to find.
         if (t.find_first_of(" \t\r\n") != std::string::npos) return false;
         s.cameraName = t;
         return true;
       },
       [](const AppSettings& s) { return s.cameraName; }},
      TrackerKey("tracking/tracker1", 0),
      TrackerKey("tracking/tracker2", 1),
      TrackerKey("tracking/tracker3", 2),
      {"tracking/delta", "Marked object or Senter screen",
       [](const std::string& t, AppSettings& s) {
         // These spellings are the stored values themselves. Changing one would make LoadSettings
         // refuse the files that already hold it.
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
      {"marker/target", "a target text without line breaks",
       [](const std::string& t, AppSettings& s) {
         if (t.empty() || t.find_first_of("\r\n") != std::string::npos) return false;
         s.markerTarget = t;
         return true;
       },
       [](const AppSettings& s) { return s.markerTarget; }},
      {"marker/origin", "empty, or x y z roll pitch yaw and the time it was set",
       [](const std::string& t, AppSettings& s) {
         // Only line breaks are refused here. The numbers in the text are not parsed, so a
         // malformed origin still gets past this check.
         if (t.find_first_of("\r\n") != std::string::npos) return false;
         s.markerOrigin = t;
         return true;
       },
       [](const AppSettings& s) { return s.markerOrigin; }},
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
         // The word is held as a special value of the same double, which the writer must recognise
         // before it formats the rate as a number.
         if (TrimBlanks(t) == "measurement") {
           s.telegramRate = kTelegramRatePerMeasurement;
           return true;
         }
         auto v = ParseRealNumber(t);
         // The range is tested in negated form so that a NaN, for which both comparisons are
         // false, is refused too.
         if (!v || !(*v >= 0.2 && *v <= 100.0)) return false;
         s.telegramRate = *v;
         return true;
       },
       [](const AppSettings& s) {
         return s.telegramRate == kTelegramRatePerMeasurement ? std::string("measurement")
                                                              : Real(s.telegramRate);
       }},
      SwitchKey("output/quiet_telegrams", &AppSettings::quietTelegrams),
      {"calibration/board", "chessboard or charuco",
       [](const std::string& t, AppSettings& s) {
         if (!OneOf(t, {"chessboard", "charuco"})) return false;
         s.calibrationBoard = t;
         return true;
       },
       [](const AppSettings& s) { return s.calibrationBoard; }},
      {"calibration/charuco_squares", "squares across x down such as 7x5, an odd number down",
       [](const std::string& t, AppSettings& s) {
         size_t x = t.find_first_of("xX");
         if (x == std::string::npos) return false;
         auto w = ParseWholeNumber(std::string_view(t).substr(0, x));
         auto h = ParseWholeNumber(std::string_view(t).substr(x + 1));
         // Both counts run from 3 to 40 and the second must be odd: 7x5 passes, 5x7 passes, 7x6
         // does not.
         if (!w || !h || *w < 3 || *h < 3 || *w > 40 || *h > 40 || *h % 2 == 0) return false;
         s.charucoSquaresX = *w;
         s.charucoSquaresY = *h;
         return true;
       },
       [](const AppSettings& s) {
         return std::to_string(s.charucoSquaresX) + "x" + std::to_string(s.charucoSquaresY);
       }},
      RealKey("calibration/charuco_square", "a number above 0", &AppSettings::charucoSquare,
              [](double v) { return v > 0.0; }),
      RealKey("calibration/charuco_marker", "a number above 0", &AppSettings::charucoMarker,
              [](double v) { return v > 0.0; }),
      {"calibration/charuco_dictionary", "4x4_50, 4x4_100, 5x5_100 or 6x6_250",
       [](const std::string& t, AppSettings& s) {
         if (!OneOf(t, {"4x4_50", "4x4_100", "5x5_100", "6x6_250"})) return false;
         s.charucoDictionary = t;
         return true;
       },
       [](const AppSettings& s) { return s.charucoDictionary; }},
      {"measure/rate", "a number above 0 up to 1000, camera, or nothing",
       [](const std::string& t, AppSettings& s) {
         std::string_view v = TrimBlanks(t);
         // Three forms share one double: empty text is 0, "camera" is infinity, and a number is
         // itself. A typed "0" is refused, because 0 is expressed by leaving the value empty.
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
         // Infinity has to be caught first: it is also above 0 and would otherwise be written as
         // "inf", which the reader does not take as "camera".
         if (std::isinf(s.measureRate)) return std::string("camera");
         return s.measureRate > 0 ? Real(s.measureRate) : std::string();
       }},
  };
  return keys;
}

// The separator goes before each part but the first, so an empty list gives empty text and a
// single part stands alone.
std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
  return s;
}

// Lines of an INI file that are neither blank, a comment (";"), a [section] nor key=value,
// as "line N (\"text\")"; a file whose fault lies elsewhere gets one general entry.
std::vector<std::string> UnreadableLines(const std::string& path) {
  // Called once QSettings has reported an error, to tell the operator where to look. It applies
  // its own simple line test, so it may find nothing even though the reader complained.
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    std::string_view t = TrimBlanks(line);
    // A header counts only with its closing bracket; "[camera" falls through and is reported.
    if (t.empty() || t[0] == ';' || (t[0] == '[' && t.back() == ']')) continue;
    // A line that begins with "=" has no key and is reported, and so is an unclosed header that
    // happens to contain "=".
    if (t[0] != '[' && t.find('=') != std::string_view::npos && t[0] != '=') continue;
    // Three lines are quoted; a fourth bad one adds "more lines" and ends the search, which keeps
    // the message short for a file that is not INI at all.
    if (lines.size() == 3) {
      lines.push_back("more lines");
      break;
    }
    // Cut to 40 bytes, as a line of a binary file can be very long.
    const std::string shown = Printable(t.substr(0, 40));
    lines.push_back("line " + std::to_string(n) + " (\"" + shown + "\")");
  }
  if (lines.empty()) lines.push_back("what is not INI text");
  return lines;
}

// The INI reader's short escapes, or nothing for a character written as it is or as "\x".
const char* ShortEscape(unsigned ch) {
  static const std::pair<char, const char*> kEscapes[] = {
      {'\0', "\\0"}, {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"},
      {'\r', "\\r"}, {'\t', "\\t"}, {'\v', "\\v"}, {'"', "\\\""}, {'\\', "\\\\"},
  };
  // The table is compared by UTF-16 unit, so a unit above 0xFF matches no entry and goes on to the
  // "\x" form in IniValue.
  for (const auto& [c, e] : kEscapes) {
    if (ch == static_cast<unsigned char>(c)) return e;
  }
  return nullptr;
}

// The INI text of a value, as QSettings reads it back: in quotes when it holds ";", "," or "="
// or begins or ends with a blank; quotes, backslashes and control characters escaped;
// characters beyond ASCII as "\x" escapes of their UTF-16 units; a leading "@" doubled.
std::string IniValue(const std::string& utf8) {
  // Works on UTF-16 because QSettings reads "\x" escapes as such units. A character outside the
  // basic plane becomes two escapes, one for each surrogate.
  const QString text = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
  std::string out;
  // QSettings takes a leading "@" as the start of a typed value such as "@ByteArray(...)";
  // doubling it marks plain text.
  if (text.startsWith(QLatin1Char('@'))) out += '@';
  bool quotes = false, escapeNextIfHex = false;
  for (const QChar qc : text) {
    const unsigned ch = qc.unicode();
    // Outside quotes a ";" would start a comment and a "," would turn the value into a list, which
    // LoadSettings refuses for the keys of the table.
    if (ch == ';' || ch == ',' || ch == '=') quotes = true;
    const bool hex =
        (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    // A "\x" escape has no fixed length and swallows the hex digits after it. "é1" is written
    // "\xe9\x31"; as "\xe91" it would read back as one other character. The flag stays set here,
    // so a run of hex digits is escaped to its end.
    if (escapeNextIfHex && hex) {
      out += "\\x" + QByteArray::number(ch, 16).toStdString();
      continue;
    }
    escapeNextIfHex = false;
    if (const char* e = ShortEscape(ch)) {
      out += e;
      escapeNextIfHex = ch == '\0';  // "\0" followed by a digit would read as octal
    } else if (ch <= 0x1F || ch >= 0x7F) {
      out += "\\x" + QByteArray::number(ch, 16).toStdString();
      escapeNextIfHex = true;
    } else {
      out += static_cast<char>(ch);
    }
  }
  // The INI reader trims blanks around an unquoted value, so quotes are what keeps them.
  if (quotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) out = '"' + out + '"';
  return out;
}

// The file's lines, the line break of each left off ("\r" too, remembered in `crlf`).
std::vector<std::string> SplitLines(const std::string& text, bool* crlf) {
  // The last line counts with or without its line break: "a\nb" and "a\nb\n" both give two lines,
  // and empty text gives none.
  std::vector<std::string> lines;
  size_t at = 0;
  *crlf = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // One line ending in "\r\n" is enough to set the flag, and WriteKeys then ends all lines that
    // way.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      *crlf = true;
    }
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// A line as the INI reader sees it: the mark of the first line left off, blanks trimmed.
std::string_view Bare(const std::string& line, bool first) {
  // The result points into `line`, so it is valid only until that line is changed or moved.
  std::string_view t = line;
  // The mark is skipped for the comparison but stays in the stored line, so "[camera]" is
  // recognised behind it and the mark is still there when the line is written back.
  if (first && t.substr(0, 3) == std::string_view(kUtf8Mark, 3)) t.remove_prefix(3);
  return TrimBlanks(t);
}

// Sets "section/key" = value in the lines: every line of that key in its section is replaced;
// a key not there yet goes after the section's last setting, a section not there yet at the
// end. Comments, blank lines, unknown keys and other sections stay as they are.
void SetKey(std::vector<std::string>& lines, const std::string& name, const std::string& value) {
  // "marker/id" gives the header "[marker]" and the key "id". Both are matched with their case, so
  // "[Marker]" counts as another section.
  const size_t slash = name.find('/');
  const std::string header = "[" + name.substr(0, slash) + "]";
  const std::string key = name.substr(slash + 1);
  const std::string line = key + "=" + IniValue(value);
  // Starts outside any section, so lines ahead of the first header are never taken for the key.
  bool inSection = false, found = false;
  std::optional<size_t> insertAt;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = Bare(lines[i], i == 0);
    if (!t.empty() && t.front() == '[') {
      inSection = t == header;
      // Makes a section that has a header but no settings usable: the key goes right below the
      // header.
      if (inSection) insertAt = i + 1;
      continue;
    }
    // Blank lines and comments do not move the insertion point, so a new key lands next to the
    // section's last setting and not after the blank line that separates it from the next section.
    if (!inSection || t.empty() || t.front() == ';') continue;
    insertAt = i + 1;
    const size_t eq = t.find('=');
    // "id = 5" matches "id" because the part before "=" is trimmed. The loop goes on after a
    // match, so a repeated key cannot keep an old value that the reader might pick.
    if (eq != std::string_view::npos && TrimBlanks(t.substr(0, eq)) == key) {
      lines[i] = line;
      found = true;
    }
  }
  if (found) return;
  if (insertAt) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), line);
    return;
  }
  // Sets a new section apart with one blank line, unless the file is empty or already ends in one.
  if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.emplace_back();
  lines.push_back(header);
  lines.push_back(line);
}

// The [outputN] sections stand for the list of outputs as a whole: the old ones go (with the
// lines under them), the list is written anew at the end.
void ReplaceOutputSections(std::vector<std::string>& lines, const std::vector<OutputKeys>& outputs) {
  // At least one digit is required, so a section "[output]" with the plain keys host, port and
  // rate is not touched.
  const QRegularExpression outputHeader(QStringLiteral("^\\[output[0-9]+\\]$"));
  std::vector<std::string> kept;
  bool dropping = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = Bare(lines[i], i == 0);
    if (!t.empty() && t.front() == '[') {
      // Changes only at a header, so what follows a dropped header goes with it, comments
      // included, up to the next section.
      dropping = outputHeader.match(QString::fromUtf8(t.data(), static_cast<int>(t.size()))).hasMatch();
    }
    if (!dropping) kept.push_back(lines[i]);
  }
  lines = std::move(kept);
  // Numbers are given anew from 1 by position: a file with [output2] and [output5] is saved with
  // [output1] and [output2]. The keys come out in alphabetical order, as the map holds them.
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[output" + std::to_string(i + 1) + "]");
    for (const auto& [k, v] : outputs[i]) lines.push_back(k + "=" + IniValue(v));
  }
}

// Writes the keys into the file, keeping every other line of it. The file is replaced whole
// (written beside it, then renamed) and keeps its permissions; a file the operator made
// read-only stays unwritten.
std::string WriteKeys(const std::vector<std::pair<std::string, std::string>>& values,
                      const std::string& path, const std::vector<OutputKeys>* outputs = nullptr) {
  // Every failure leaves through this message; an empty string from WriteKeys means the file was
  // written.
  auto failed = [&path](const std::string& why) {
    return Printable(path) + ": the settings could not be saved (" + why + ")";
  };
  std::error_code ec;
  // A settings file that is a link: the file it names is the one kept.
  std::string target = path;
  // A rename onto the link's own path would put a plain file in its place and leave the linked
  // file as it was, so the link is resolved first.
  if (std::filesystem::is_symlink(path, ec)) {
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return failed(ec.message());
    target = resolved.string();
  }
  std::string text;
  // The permissions of a file that does not exist yet; an existing file's own replace them below.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return failed("not a file");
    // Has to be asked for explicitly: a rename needs write access to the folder, not to the file,
    // and would replace a read-only file without complaint.
    if (::access(target.c_str(), W_OK) != 0) return failed("no write access");
    mode = st.st_mode & 07777;
    std::ifstream in(target, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    // `in` is bad here when the file could not be opened. An empty file marks `all` as failed, not
    // `in`, and simply gives empty text.
    if (!in && !in.eof()) return failed("it cannot be read back");
    text = all.str();
  } else if (errno != ENOENT) {
    return failed(std::strerror(errno));
  }
  bool crlf = false;
  std::vector<std::string> lines = SplitLines(text, &crlf);
  // Runs on the text just read, not on what LoadSettings saw earlier, so other keys edited by hand
  // in the meantime are kept.
  for (const auto& [name, value] : values) SetKey(lines, name, value);
  if (outputs) ReplaceOutputSections(lines, *outputs);
  std::string next;
  // Each line gets its break back, so the file ends with one even if it did not before.
  for (const std::string& l : lines) next += l + (crlf ? "\r\n" : "\n");

  // The new file lies in the same folder because a rename works only within one file system, and
  // there it swaps old for new in one step.
  std::string tmp = target + ".XXXXXX";
  // mkstemp replaces the X's in `tmp` itself, so `tmp` holds the real name for the rename or the
  // removal below.
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return failed(errno == EACCES ? "no write access" : std::strerror(errno));
  int err = 0;
  // write may take fewer bytes than asked, so `done` moves on until all are out. An interrupted
  // call is repeated, and one that takes nothing counts as an I/O error to prevent an endless
  // loop.
  for (size_t done = 0; done < next.size() && !err;) {
    const ssize_t n = ::write(fd, next.data() + done, next.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // mkstemp creates the file for its owner alone; the mode is set before the rename, so the
  // settings never appear under their name with those narrower rights.
  if (!err && ::fchmod(fd, mode) != 0) err = errno;
  // The data must reach the disk before the rename: otherwise a power loss could leave the
  // settings' name on an empty or partial file.
  if (!err && ::fsync(fd) != 0) err = errno;
  // The file is closed even after an error, but the first error is the one reported.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && std::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  // The rename is the last step, so on any error up to here the old settings file is still whole
  // and only the temporary one has to go.
  if (err) {
    ::unlink(tmp.c_str());
    return failed(std::strerror(err));
  }
  return "";
}
}  // namespace

// Must name every setting: one left out would let two different settings compare as equal. Doubles
// are compared exactly, and the infinity that stands for "camera" in measureRate equals itself.
bool AppSettings::operator==(const AppSettings& o) const {
  return cameraSource == o.cameraSource && cameraWidth == o.cameraWidth &&
         cameraHeight == o.cameraHeight && cameraFps == o.cameraFps && trackers == o.trackers &&
         deltaMethod == o.deltaMethod && markerId == o.markerId && markerSize == o.markerSize &&
         markerDictionary == o.markerDictionary && host == o.host && port == o.port &&
         telegramRate == o.telegramRate && measureRate == o.measureRate && precision == o.precision && poseFilter == o.poseFilter &&
         poseFilterMinCutoff == o.poseFilterMinCutoff && poseFilterBeta == o.poseFilterBeta &&
         fastDetection == o.fastDetection && quietTelegrams == o.quietTelegrams &&
         markerTarget == o.markerTarget && markerOrigin == o.markerOrigin &&
         calibrationBoard == o.calibrationBoard &&
         charucoSquaresX == o.charucoSquaresX && charucoSquaresY == o.charucoSquaresY &&
         charucoSquare == o.charucoSquare && charucoMarker == o.charucoMarker &&
         charucoDictionary == o.charucoDictionary && cameraName == o.cameraName &&
         outputs == o.outputs;
}

// `out.settings` begins with the defaults and is overwritten key by key. An empty message means
// there is nothing to tell.
LoadedSettings LoadSettings(const std::string& path) {
  LoadedSettings out;
  const QString file = QString::fromStdString(path);
  QFileInfo info(file);
  // No file yet, as on a first start: the defaults apply and no message is given.
  if (!info.exists()) return out;
  if (!info.isFile() || !info.isReadable()) {
    out.message = path + ": cannot be read; the default settings are used";
    return out;
  }
  // A byte-order mark (an editor's UTF-8) would hide the first section header from the INI
  // reader: it reads a copy without it, outside the settings file's folder.
  QTemporaryFile withoutMark;
  QString readFrom = file;
  {
    QFile in(file);
    // peek leaves the read position alone, and a file shorter than three bytes simply does not
    // match.
    if (in.open(QIODevice::ReadOnly) && in.peek(3) == QByteArray(kUtf8Mark, 3)) {
      in.read(3);
      // The flush matters because QSettings opens the copy by its name and would miss bytes still
      // held in the buffer.
      if (!withoutMark.open() || withoutMark.write(in.readAll()) < 0 || !withoutMark.flush()) {
        out.message = path + ": cannot be read; the default settings are used";
        return out;
      }
      // The copy is deleted together with `withoutMark`, which is declared before `ini` and so
      // outlives it.
      readFrom = withoutMark.fileName();
    }
  }
  // Only reads: QSettings writes a file back only after a value was set or removed.
  QSettings ini(readFrom, QSettings::IniFormat);
  const QStringList present = ini.allKeys();
  // The INI reader skips a line it cannot read and goes on; the keys it did read are used.
  std::vector<std::string> unreadable;
  // The line numbers also hold for the copy, since the mark it lacks contains no line break.
  if (ini.status() != QSettings::NoError) unreadable = UnreadableLines(readFrom.toStdString());
  std::vector<std::string> invalid, unknown;
  for (const Key& key : Keys()) {
    const QString name = QString::fromLatin1(key.name);
    // A key that is not in the file keeps its default and is not reported.
    if (!ini.contains(name)) continue;
    const QVariant v = ini.value(name);
    // A value with a comma outside quotes comes back as a list: never usable here.
    std::string text = v.type() == QVariant::StringList ? v.toStringList().join(',').toStdString()
                                                        : v.toString().toStdString();
    // For a list the reader is not even called: the joined text serves the message alone. An entry
    // a,b is refused, while "a,b" in quotes arrives as plain text and is checked.
    if (v.type() == QVariant::StringList || !key.read(text, out.settings)) {
      invalid.push_back(std::string(key.name) + " = \"" + Printable(text) + "\" (" + key.wanted +
                        ")");
    }
  }
  // [output1], [output2], ...: each section is one output, its keys checked when it starts.
  const QRegularExpression outputGroup(QStringLiteral("^output[0-9]+$"));
  QStringList groups = ini.childGroups();
  // QSettings gives the groups by alphabet, with output10 before output2; comparing the number
  // after the six letters of "output" restores the order. Other groups are sorted along and
  // skipped below.
  std::sort(groups.begin(), groups.end(), [](const QString& a, const QString& b) {
    return a.mid(6).toInt() < b.mid(6).toInt();
  });
  for (const QString& g : groups) {
    if (!outputGroup.match(g).hasMatch()) continue;
    std::map<std::string, std::string> keys;
    ini.beginGroup(g);
    for (const QString& k : ini.childKeys()) {
      const QVariant v = ini.value(k);
      // Unlike the keys of the table, an output's value may hold an unquoted comma: the list is
      // joined into one text again, and IniValue puts it in quotes at the next save.
      keys[k.toStdString()] = v.type() == QVariant::StringList
                                  ? v.toStringList().join(',').toStdString()
                                  : v.toString().toStdString();
    }
    ini.endGroup();
    out.settings.outputs.push_back(keys);
  }
  for (const QString& k : present) {
    // The part before the first slash is the section, so "output1/host" is passed over here
    // whatever the key is called.
    if (outputGroup.match(k.section('/', 0, 0)).hasMatch()) continue;
    bool known = false;
    for (const Key& key : Keys()) known = known || k == QLatin1String(key.name);
    if (!known) unknown.push_back(Printable(k.toStdString()));
  }
  // Puts the findings into one line, for example: camera/fps = "-1" (0 or more) under "defaults
  // used for", then "; " and "unknown keys ignored: camera/zoom".
  std::vector<std::string> parts;
  if (!unreadable.empty()) parts.push_back("ignored " + Join(unreadable, ", "));
  if (!invalid.empty()) parts.push_back("defaults used for " + Join(invalid, ", "));
  if (!unknown.empty()) parts.push_back("unknown keys ignored: " + Join(unknown, ", "));
  if (!parts.empty()) out.message = Printable(path) + ": " + Join(parts, "; ");
  return out;
}

// Writes every key of the table, those at their default too, and the output sections anew. Returns
// empty text on success, else the reason.
std::string SaveSettings(const AppSettings& settings, const std::string& path) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const Key& key : Keys()) values.emplace_back(key.name, key.write(settings));
  return WriteKeys(values, path, &settings.outputs);
}

// Leaves unchanged keys as they stand in the file, including the operator's spelling such as "yes"
// for true. With `before` as loaded, an entry that was refused also stays until its setting
// changes.
std::string SaveChangedSettings(const AppSettings& before, const AppSettings& now,
                                const std::string& path) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const Key& key : Keys()) {
    std::string text = key.write(now);
    if (text != key.write(before)) values.emplace_back(key.name, std::move(text));
  }
  // The outputs have no keys in the table, so a change to one of them rewrites the whole list; a
  // null pointer leaves their sections alone.
  const bool outputsChanged = before.outputs != now.outputs;
  // Without a change the file is not opened, nor created if it does not exist.
  if (values.empty() && !outputsChanged) return "";
  return WriteKeys(values, path, outputsChanged ? &now.outputs : nullptr);
}

}  // namespace cvpos
