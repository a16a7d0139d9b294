/*
 * Converts a target between its text form, its specification and the 3D positions of its markers.
 * ParseTarget reads the operator's text and, for a map, keeps just the file name; LoadMarkerMap
 * then has to supply the entries before LayoutOf can place them. LayoutOf puts each kind of target
 * into one frame, with boards centred on the origin, x to the right and y up. Faults in a text or
 * a map file come back as one message for the operator, while ids beyond the dictionary are listed
 * in the layout for the caller to judge.
 */
#include "marker/target.h"

#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <opencv2/aruco/charuco.hpp>

#include "pose/pose.h"
#include "util/numbers.h"

namespace cvpos {

namespace {

// Boards larger than this many markers across or down are typing errors, not boards.
constexpr int kLargestBoardSide = 100;

// Empty pieces are kept, so "grid,,2" still gives three parts and the empty one is reported as a
// bad board size. An empty text gives one empty piece.
std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(sep, begin);
    out.emplace_back(TrimBlanks(text.substr(begin, end == std::string::npos ? end : end - begin)));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return out;
}

// Reads "7x5" as 7 columns and 5 rows. The outputs are written only once both numbers have passed,
// so a failure leaves them as they were.
bool ParseColumnsRows(const std::string& text, int* columns, int* rows) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  std::optional<int> c = ParseWholeNumber(text.substr(0, x));
  std::optional<int> r = ParseWholeNumber(text.substr(x + 1));
  if (!c || !r || *c < 1 || *r < 1 || *c > kLargestBoardSide || *r > kLargestBoardSide)
    return false;
  *columns = *c;
  *rows = *r;
  return true;
}

// Whitespace-separated fields of a line, the comment cut off.
std::vector<std::string> Fields(std::string line) {
  size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  std::vector<std::string> out;
  std::string field;
  for (char ch : line) {
    // Taking '\r' as a blank lets files with Windows line ends through, since getline strips just
    // the '\n'.
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      if (!field.empty()) out.push_back(field);
      field.clear();
    } else {
      field += ch;
    }
  }
  // The last field usually has no blank after it to push it out in the loop.
  if (!field.empty()) out.push_back(field);
  return out;
}

std::string Shortest(double v) {
  return FormatShortest(v);
}

// The message with its control characters as "\xNN", so a quoted text with a line break
// still gives one line.
std::string OneLine(const std::string& text) {
  std::string out;
  // Bytes are taken as unsigned so that UTF-8 text, whose bytes from 0x80 up could be negative as
  // plain char, is not mistaken for control characters. A line feed becomes "\x0a".
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::optional<TargetSpec> ParseTarget(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<TargetSpec> {
    if (error) *error = OneLine("target \"" + text + "\": " + why);
    return std::nullopt;
  };
  TargetSpec spec;
  std::string trimmed(TrimBlanks(text));
  if (trimmed.empty() || trimmed == kSingleTarget) return spec;
  size_t comma = trimmed.find(',');
  // Without a comma the length is npos, and substr then returns the whole text as the kind.
  const std::string kind(TrimBlanks(trimmed.substr(0, comma)));
  // Handled before the split at every comma, so a file name may itself contain commas. The file is
  // not opened here and spec.map stays empty.
  if (kind == "map") {
    std::string file =
        comma == std::string::npos ? "" : std::string(TrimBlanks(trimmed.substr(comma + 1)));
    if (file.empty()) return fail("a map is written map,FILE");
    spec.kind = TargetKind::Map;
    spec.mapFile = file;
    return spec;
  }
  std::vector<std::string> parts = SplitAt(trimmed, ',');
  if (kind == "grid" || kind == "charuco") {
    const bool grid = kind == "grid";
    const std::string form = grid ? "grid,COLSxROWS,GAP" : "charuco,COLSxROWS,MARKER";
    if (parts.size() != 3) return fail("a board is written " + form);
    if (!ParseColumnsRows(parts[1], &spec.columns, &spec.rows))
      return fail("\"" + parts[1] + "\" is no board size (COLSxROWS, 1 to " +
                  std::to_string(kLargestBoardSide) + " each)");
    std::optional<double> v = ParseRealNumber(parts[2]);
    if (grid) {
      spec.kind = TargetKind::Grid;
      if (!v || !std::isfinite(*v) || *v < 0) return fail("the gap must be a number of 0 or more");
      if (spec.columns * spec.rows < 2) return fail("a grid board has at least 2 markers");
    } else {
      spec.kind = TargetKind::Charuco;
      if (!v || !std::isfinite(*v) || *v <= 0)
        return fail("the marker side must be a number above 0");
      if (spec.columns < 2 || spec.rows < 2)
        return fail("a ChArUco board has 2 squares or more each way");
      // OpenCV 4.6 lays out boards with an even number of rows unlike the versions before and
      // after it: such a board printed by another tool would be misread.
      if (spec.rows % 2 == 0)
        return fail(
            "a ChArUco board needs an odd number of rows (an even-row board's layout "
            "differs between OpenCV versions)");
    }
    // One field with two meanings: the gap between markers for a grid, the marker's side for a
    // ChArUco board, where the marker size entry is the side of a square. The two sides are not
    // compared here because the text does not hold the square's.
    spec.spacing = *v;
    return spec;
  }
  return fail(
      "unknown target (known: single, grid,COLSxROWS,GAP, charuco,COLSxROWS,MARKER, "
      "map,FILE)");
}

// Returns an empty text on success. The entries are gathered in a local list and handed over at
// the end, so any failure leaves *entries untouched.
std::string LoadMarkerMap(const std::string& path, std::vector<MapEntry>* entries) {
  const std::string where = "map " + path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return where + ": no such file";
  // A FIFO or a device would block or never end.
  if (!S_ISREG(st.st_mode)) return where + ": not a regular file";
  if (st.st_size > kLargestMapFileBytes)
    return where + ": " + std::to_string(static_cast<long long>(st.st_size)) +
           " bytes, more than a marker map has (at most " + std::to_string(kLargestMapFileBytes) +
           ")";
  std::ifstream in(path, std::ios::binary);
  if (!in) return where + ": cannot be read";
  std::vector<MapEntry> out;
  std::set<int> ids;
  std::string line;
  int number = 0;
  long long read = 0;
  static const char* kNames[] = {"id", "side", "x", "y", "z", "roll", "pitch", "yaw"};
  while (std::getline(in, line)) {
    ++number;
    // The 1 stands for the line feed that getline removed. A last line without one is counted a
    // byte too long, which is why the limit below allows one byte more.
    read += static_cast<long long>(line.size()) + 1;
    // The file may have grown since it was looked at.
    if (read > kLargestMapFileBytes + 1) return where + ": larger than a marker map is";
    std::vector<std::string> f = Fields(line);
    // Blank and comment lines are skipped after being counted, so the line numbers in messages
    // match an editor's.
    if (f.empty()) continue;
    const std::string entry = where + " line " + std::to_string(number);
    std::optional<int> id = ParseWholeNumber(f[0]);
    if (!id || *id < 0) return entry + ": \"" + f[0] + "\" is no marker id";
    const std::string named = entry + " (id " + std::to_string(*id) + ")";
    if (f.size() != 8)
      return named + ": " + std::to_string(f.size()) +
             " fields, expected 8: id side x y z roll pitch yaw";
    // Indexed like kNames, with v[0] unused because the id was already read as a whole number.
    double v[8];
    for (int i = 1; i < 8; ++i) {
      std::optional<double> d = ParseRealNumber(f[i]);
      if (!d || !std::isfinite(*d))
        return named + ": " + kNames[i] + " \"" + f[i] + "\" is not a finite number";
      v[i] = *d;
    }
    if (!(v[1] > 0)) return named + ": the side must be above 0";
    // An id may stand for one place only: a detected marker is known by its id alone, so a second
    // entry would make its position ambiguous.
    if (!ids.insert(*id).second) return named + ": id " + std::to_string(*id) + " given twice";
    MapEntry e;
    e.id = *id;
    e.side = v[1];
    e.position = {v[2], v[3], v[4]};
    e.roll = v[5];
    e.pitch = v[6];
    e.yaw = v[7];
    out.push_back(e);
  }
  if (out.empty()) return where + ": no marker entry";
  *entries = std::move(out);
  return {};
}

// Writes the form ParseTarget reads, for example "grid,5x7,1.5", so a target can be stored as text
// and read back. A map gives its file name, not its entries.
std::string TargetText(const TargetSpec& spec) {
  const std::string size = std::to_string(spec.columns) + "x" + std::to_string(spec.rows);
  switch (spec.kind) {
    case TargetKind::Grid:
      return "grid," + size + "," + Shortest(spec.spacing);
    case TargetKind::Charuco:
      return "charuco," + size + "," + Shortest(spec.spacing);
    case TargetKind::Map:
      return "map," + spec.mapFile;
    case TargetKind::Single:
      break;
  }
  return kSingleTarget;
}

// For a map the number is that of the loaded entries, so it reads 0 until spec.map is filled.
std::string TargetName(const TargetSpec& spec) {
  const std::string size = std::to_string(spec.columns) + "x" + std::to_string(spec.rows);
  switch (spec.kind) {
    case TargetKind::Grid:
      return "grid " + size;
    case TargetKind::Charuco:
      return "ChArUco " + size;
    case TargetKind::Map:
      return "map of " + std::to_string(spec.map.size());
    case TargetKind::Single:
      break;
  }
  return "marker";
}

// The order is top-left, top-right, bottom-right, bottom-left with y up, the same as that of the
// corners OpenCV's detector returns, so corner k here pairs with detected corner k. A side of 10
// gives (-5, 5) first.
std::array<cv::Point3f, 4> CentredCorners(double side) {
  const float h = static_cast<float>(side / 2.0);
  return {cv::Point3f(-h, h, 0), cv::Point3f(h, h, 0), cv::Point3f(h, -h, 0),
          cv::Point3f(-h, -h, 0)};
}

TargetLayout LayoutOf(const TargetSpec& spec, int firstId, double markerSize,
                      const cv::aruco::Dictionary& dictionary) {
  TargetLayout layout;
  // The dictionary keeps one row per marker, so the row count is also the first id that does not
  // exist.
  const int known = dictionary.bytesList.rows;
  auto add = [&](int id, double side, const cv::Matx33d& R, const cv::Vec3d& centre) {
    if (id < 0 || id >= known) {
      layout.outsideDictionary.push_back(id);
      return;
    }
    TargetMarker m;
    m.id = id;
    m.side = side;
    m.rotation = R;
    m.centre = centre;
    std::array<cv::Point3f, 4> own = CentredCorners(side);
    for (int k = 0; k < 4; ++k) {
      // The corners are turned about the marker's own centre first and then moved; the other way
      // round the centre itself would swing about the target's origin.
      cv::Vec3d p = R * cv::Vec3d(own[k].x, own[k].y, own[k].z) + centre;
      m.corners[k] =
          cv::Point3f(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    }
    layout.markers.push_back(m);
  };
  switch (spec.kind) {
    case TargetKind::Single:
      add(firstId, markerSize, cv::Matx33d::eye(), {0, 0, 0});
      break;
    case TargetKind::Grid: {
      // OpenCV's grid layout: row by row from the top-left, in picture directions (y down).
      const double step = markerSize + spec.spacing;
      // There is one gap fewer than there are markers: 3 columns of side 10 with gap 2 are 34
      // wide, and 2 rows are 22 high.
      const double width = spec.columns * markerSize + (spec.columns - 1) * spec.spacing;
      const double height = spec.rows * markerSize + (spec.rows - 1) * spec.spacing;
      layout.boardSize = {width, height};
      for (int r = 0; r < spec.rows; ++r) {
        for (int c = 0; c < spec.columns; ++c) {
          // With those numbers the centres lie at x = -12, 0, 12 and, as row 0 is the top one, at
          // y = 6 and -6. From firstId 1, the last marker gets id 1 + 1 * 3 + 2 = 6.
          const double cx = c * step + markerSize / 2 - width / 2;
          const double cy = height / 2 - (r * step + markerSize / 2);
          add(firstId + r * spec.columns + c, markerSize, cv::Matx33d::eye(), {cx, cy, 0});
        }
      }
      break;
    }
    case TargetKind::Charuco: {
      // Taken from OpenCV's own board, whose drawing puts its points in picture directions.
      cv::Ptr<cv::aruco::Dictionary> dict = cv::makePtr<cv::aruco::Dictionary>(dictionary);
      cv::Ptr<cv::aruco::CharucoBoard> board =
          cv::aruco::CharucoBoard::create(spec.columns, spec.rows, static_cast<float>(markerSize),
                                          static_cast<float>(spec.spacing), dict);
      const double width = spec.columns * markerSize, height = spec.rows * markerSize;
      layout.boardSize = {width, height};
      for (size_t i = 0; i < board->ids.size(); ++i) {
        const std::vector<cv::Point3f>& p = board->objPoints[i];
        // Points 0 and 2 are opposite corners, so their mean is the marker's centre. Subtracting y
        // from half the height turns picture directions into y up, and the corners are then
        // rebuilt by add in its own order.
        const double cx = (p[0].x + p[2].x) / 2.0 - width / 2;
        const double cy = height / 2 - (p[0].y + p[2].y) / 2.0;
        add(firstId + board->ids[i], spec.spacing, cv::Matx33d::eye(), {cx, cy, 0});
      }
      break;
    }
    case TargetKind::Map:
      // Each entry brings its own id, side and pose, so firstId and markerSize play no part and
      // boardSize is not set. Angles are in degrees in the file and are converted to radians here.
      for (const MapEntry& e : spec.map) {
        add(e.id, e.side,
            RotationFromEulerAngles(e.roll / kDegreesPerRadian, e.pitch / kDegreesPerRadian,
                                    e.yaw / kDegreesPerRadian),
            e.position);
      }
      break;
  }
  return layout;
}

}  // namespace cvpos
