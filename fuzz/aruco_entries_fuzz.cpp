// "Aruco Start" reading its panel: the input is the id entry's text, a NUL, the size entry's
// text, a NUL, and the dictionary list's text. A valid entry is taken and turns "white"; an
// invalid one turns "pink", prints its line and gives way to its default (id 1, size 10, the
// list's first dictionary). Settings come back in every case, from calibration files that are
// always valid, and an estimator is built from them, in a working folder of its own: the target
// steps into it only for the call, so that libFuzzer's relative corpus and artifact paths keep
// working.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibration_file.h"
#include "fakes.h"
#include "fuzz_support.h"
#include "marker/aruco.h"
#include "ui/marker_entries.h"

using namespace cvpos;
using namespace cvpos::fuzz;

namespace {

std::filesystem::path g_workdir;

// Makes the working folder current for as long as it lives.
class InWorkdir {
 public:
  InWorkdir() : back_(std::filesystem::current_path()) { std::filesystem::current_path(g_workdir); }
  ~InWorkdir() { std::filesystem::current_path(back_); }

 private:
  std::filesystem::path back_;
};

// The size the pose estimation can use: positive and finite as the float it takes.
bool UsableSize(double v) {
  float f = static_cast<float>(v);
  return std::isfinite(v) && std::isfinite(f) && f > 0.0f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_workdir = MakeScratchDir();
  std::filesystem::create_directory(g_workdir / "Calibration");
  InWorkdir in;
  cv::Mat mtx = (cv::Mat_<double>(3, 3) << 800, 0, 320, 0, 800, 240, 0, 0, 1);
  cv::Mat dist = (cv::Mat_<double>(1, 5) << 0.1, -0.2, 0.001, 0.002, 0.05);
  if (!Write_calibration_file(kCameraMatrixFile, mtx) ||
      !Write_calibration_file(kDistortionFile, dist)) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = SplitFields(data, size);
  const std::string idText = fields[0];
  const std::string sizeText = fields.size() > 1 ? fields[1] : "10";
  const std::string dictText = fields.size() > 2 ? fields[2] : kDefaultArucoDictionary;

  struct {
    testing::FakeView view;
    std::vector<std::string> lines;
  } t;
  t.view.texts["entry_aruco_id"] = idText;
  t.view.texts["entry_aruco_size"] = sizeText;
  t.view.texts["aruco_lib_drop"] = dictText;

  std::optional<ArucoSettings> a;
  {
    InWorkdir in;
    a = ReadArucoSettings(t.view, [&t](const std::string& line) { t.lines.push_back(line); });
  }
  const std::string what =
      "entries " + Show(idText) + ", " + Show(sizeText) + ", " + Show(dictText);
  FUZZ_REQUIRE(a.has_value(), what + ": no settings");

  std::vector<std::string> expectedLines;

  // An empty (or blank) entry takes the default quietly; only text that is no number is a fault.
  const bool idBlank = Trimmed(idText).empty();
  std::optional<int> id = ReferenceWhole(idText);
  FUZZ_REQUIRE(a->id_to_find == (id ? *id : 1), what + " gave id " + std::to_string(a->id_to_find));
  FUZZ_REQUIRE(t.view.backgrounds["entry_aruco_id"] == (id || idBlank ? "white" : "pink"), what);
  if (!id && !idBlank) expectedLines.push_back("Invalid entry id");

  // A size the C library reads as a usable number must be taken, at the same value; a size
  // taken must be one the C library reads so.
  const bool white = t.view.backgrounds["entry_aruco_size"] == "white";
  FUZZ_REQUIRE(white || t.view.backgrounds["entry_aruco_size"] == "pink", what);
  // One comma and no point is the decimal mark of a European keyboard: "15,5" is 15.5.
  std::string sizeRef = Trimmed(sizeText);
  const size_t comma = sizeRef.find(',');
  if (comma != std::string::npos && sizeRef.find(',', comma + 1) == std::string::npos &&
      sizeRef.find('.') == std::string::npos) {
    sizeRef[comma] = '.';
  }
  std::optional<double> reference = ReferenceReal(sizeRef);
  if (Trimmed(sizeText).empty()) {
    FUZZ_REQUIRE(white && a->marker_size == 10.0, what + ": an empty size is not the default");
  } else if (white) {
    FUZZ_REQUIRE(reference && SameReal(a->marker_size, *reference) && UsableSize(*reference),
                 what + " gave size " + std::to_string(a->marker_size));
  } else {
    FUZZ_REQUIRE(a->marker_size == 10.0, what + " gave size " + std::to_string(a->marker_size));
    FUZZ_REQUIRE(!(IsPlainDecimal(sizeRef) && reference && UsableSize(*reference)),
                 what + ": a usable size was refused");
    expectedLines.push_back("Invalid entry size aruco marker");
  }

  const bool known = dictText == "4x4_100" || dictText == "5x5_100" || dictText == "Classic";
  FUZZ_REQUIRE(a->dictionary == (known ? dictText : kDefaultArucoDictionary), what);
  FUZZ_REQUIRE(t.view.backgrounds["aruco_lib_drop"] == (known ? "white" : "pink"), what);
  FUZZ_REQUIRE(Aruco(*a).settings().dictionary == a->dictionary, what);

  // The dictionary's line names the list's text; only its start is fixed.
  FUZZ_REQUIRE(t.lines.size() == expectedLines.size() + (known ? 0 : 1), what);
  for (size_t i = 0; i < expectedLines.size(); ++i) {
    FUZZ_REQUIRE(t.lines[i] == expectedLines[i], what + ": printed " + Show(t.lines[i]));
  }
  if (!known) {
    FUZZ_REQUIRE(t.lines.back().rfind("Invalid aruco dictionary", 0) == 0,
                 what + ": printed " + Show(t.lines.back()));
  }
  return 0;
}
