// The marker map reader on any file content, and the target text reader on the same bytes.
// A map either loads entries of a whole id from 0, unique ids, a side above 0 and a finite
// pose, or fails with one line that names the file. A target text either reads to a target
// whose TargetText reads back to the same target, or fails with one line telling why.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "marker/target.h"

using namespace cvpos;
using namespace cvpos::fuzz;

namespace {

std::filesystem::path g_dir;

bool OneLine(const std::string& s) {
  return !s.empty() && s.find_first_of("\r\n") == std::string::npos;
}

void CheckMap(const std::string& input) {
  const std::string path = (g_dir / "map.txt").string();
  WriteBytes(path, input);
  std::vector<MapEntry> entries;
  const std::string error = LoadMarkerMap(path, &entries);
  const std::string what = "map " + Show(input);
  if (!error.empty()) {
    FUZZ_REQUIRE(OneLine(error) && error.rfind("map " + path, 0) == 0,
                 what + ": failed with " + Show(error));
    return;
  }
  FUZZ_REQUIRE(!entries.empty(), what + ": loaded no entry without an error");
  std::set<int> ids;
  for (const MapEntry& e : entries) {
    const std::string entry = what + ": id " + std::to_string(e.id);
    FUZZ_REQUIRE(e.id >= 0 && ids.insert(e.id).second, entry + " negative or repeated");
    FUZZ_REQUIRE(std::isfinite(e.side) && e.side > 0, entry + " has side " + std::to_string(e.side));
    FUZZ_REQUIRE(std::isfinite(e.position[0]) && std::isfinite(e.position[1]) &&
                     std::isfinite(e.position[2]) && std::isfinite(e.roll) &&
                     std::isfinite(e.pitch) && std::isfinite(e.yaw),
                 entry + " has a pose that is not finite");
  }
}

void CheckTarget(const std::string& text) {
  std::string error;
  std::optional<TargetSpec> spec = ParseTarget(text, &error);
  const std::string what = "target " + Show(text);
  if (!spec) {
    FUZZ_REQUIRE(OneLine(error), what + ": failed with " + Show(error));
    return;
  }
  FUZZ_REQUIRE(spec->map.empty(), what + ": a map file was read");
  const std::string written = TargetText(*spec);
  std::string backError;
  std::optional<TargetSpec> back = ParseTarget(written, &backError);
  FUZZ_REQUIRE(back.has_value(), what + ": written as " + Show(written) + ", refused with " +
                                     Show(backError));
  FUZZ_REQUIRE(back->kind == spec->kind && back->columns == spec->columns &&
                   back->rows == spec->rows && SameReal(back->spacing, spec->spacing) &&
                   back->mapFile == spec->mapFile,
               what + ": written as " + Show(written) + ", reads back otherwise");
  FUZZ_REQUIRE(TargetText(*back) == written, what + ": written as " + Show(written));
  FUZZ_REQUIRE(!TargetName(*spec).empty(), what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = MakeScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckMap(input);
  CheckTarget(input);
  return 0;
}
