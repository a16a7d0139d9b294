// The calibration run's command line: the input is the whole argument vector, entries
// separated by NUL bytes, entry 0 being the program's name. Fewer than six entries keep the
// defaults and say so; otherwise entries 1 and 2 are taken as they are, entries 3 and 4 are
// whole numbers of corners from kMinCorners to kMaxCorners, entry 5 a real number from 1 to
// kMaxRefineIterations (its whole part is the refinement's iteration limit), and a bad one
// stops the run with a message naming the first bad entry.

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calibration_run.h"
#include "fuzz_support.h"

using namespace cvpos;
using namespace cvpos::fuzz;

namespace {

std::string Describe(const std::vector<std::string>& args) {
  std::string out = "arguments";
  for (const std::string& a : args) out += " " + Show(a);
  return out;
}

std::optional<int> ReferenceCorners(const std::string& text) {
  std::optional<int> v = ReferenceWhole(text);
  if (!v || *v < kMinCorners || *v > kMaxCorners) return std::nullopt;
  return v;
}

std::optional<double> ReferenceIterations(const std::string& text) {
  std::optional<double> v = ReferenceReal(text);
  if (!v || !(*v >= 1) || !(*v < kMaxRefineIterations + 1)) return std::nullopt;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = SplitFields(data, size);
  const SettingsReading r = ReadCalibrationSettings(args);
  const std::string what = Describe(args);
  const CalibrationSettings defaults;

  if (args.size() < 6) {
    FUZZ_REQUIRE(r.notEnoughInputs && r.error.empty(), what);
    FUZZ_REQUIRE(r.settings.workingFolder == defaults.workingFolder &&
                     r.settings.imageType == defaults.imageType &&
                     r.settings.nRows == defaults.nRows && r.settings.nCols == defaults.nCols &&
                     r.settings.dimension == defaults.dimension,
                 what + ": defaults changed");
    return 0;
  }
  FUZZ_REQUIRE(!r.notEnoughInputs, what);

  std::optional<int> rows = ReferenceCorners(args[3]);
  std::optional<int> cols = ReferenceCorners(args[4]);
  // Every plain decimal in range must be taken; whatever is taken, the C library must read
  // the same.
  std::optional<double> dimension = ReferenceIterations(args[5]);
  int firstBad = !rows ? 3 : !cols ? 4 : !dimension ? 5 : 0;

  if (!r.error.empty()) {
    FUZZ_REQUIRE(firstBad != 0 || !IsPlainDecimal(args[5]),
                 what + ": refused with " + Show(r.error));
    FUZZ_REQUIRE(r.error.rfind("Cannot calibrate: ", 0) == 0, what + ": " + Show(r.error));
    int named = firstBad != 0 ? firstBad : 5;
    FUZZ_REQUIRE(r.error.find("(argument " + std::to_string(named) + ")") != std::string::npos,
                 what + ": " + Show(r.error));
    return 0;
  }
  FUZZ_REQUIRE(firstBad == 0,
               what + ": taken, but argument " + std::to_string(firstBad) + " is not usable");
  FUZZ_REQUIRE(r.settings.workingFolder == args[1] && r.settings.imageType == args[2], what);
  FUZZ_REQUIRE(r.settings.nRows == *rows && r.settings.nCols == *cols, what);
  FUZZ_REQUIRE(dimension && SameReal(r.settings.dimension, *dimension),
               what + ": iteration limit " + std::to_string(r.settings.dimension));
  FUZZ_REQUIRE(PatternSize(r.settings) == cv::Size(*cols, *rows), what);
  const int iterations = RefinementCriteria(r.settings).maxCount;
  FUZZ_REQUIRE(iterations >= 1 && iterations <= kMaxRefineIterations &&
                   iterations == static_cast<int>(*dimension),
               what + ": " + std::to_string(iterations) + " iterations");
  return 0;
}
