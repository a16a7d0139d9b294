// The output texts: "--output KIND=HOST:PORT[,key=value...]" split into keys, and an output
// made from keys. The input is the command-line text, then, after a NUL, key NUL value pairs
// of a settings section. A text that splits gives keys whose joined text splits back to the
// same keys; the keys of either source give an output of their kind or say why not. Messages
// are never empty, and a single line when what they quote has no line break.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "output/output_config.h"

using namespace cvpos;
using namespace cvpos::fuzz;

namespace {

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

std::string ShowKeys(const OutputKeys& keys) {
  std::string out = "{";
  for (const auto& [k, v] : keys) out += " " + Show(k) + ":" + Show(v);
  return out + " }";
}

void CheckConfig(const OutputKeys& keys) {
  std::string error;
  std::optional<OutputConfig> config = OutputFromKeys(keys, &error);
  const std::string what = "keys " + ShowKeys(keys);
  if (!config) {
    bool breaks = false;
    for (const auto& [k, v] : keys) breaks = breaks || HasLineBreak(k) || HasLineBreak(v);
    FUZZ_REQUIRE(!error.empty() && (breaks || !HasLineBreak(error)),
                 what + ": failed with " + Show(error));
    return;
  }
  auto kind = keys.find("kind");
  FUZZ_REQUIRE(kind != keys.end() && OutputKindFromName(kind->second) == config->kind,
               what + ": made a " + OutputKindName(config->kind) + " output");
  FUZZ_REQUIRE(keys.count("host") && keys.count("port") && !config->host.empty(),
               what + ": made an output without a destination");
  FUZZ_REQUIRE(!config->Label().empty(), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = SplitFields(data, size);
  const std::string& text = fields[0];
  const std::string what = "output " + Show(text);

  std::string error;
  std::optional<OutputKeys> keys = SplitOutputSpec(text, &error);
  if (!keys) {
    FUZZ_REQUIRE(!error.empty() && (HasLineBreak(text) || !HasLineBreak(error)),
                 what + ": failed with " + Show(error));
  } else {
    const std::string joined = JoinOutputSpec(*keys);
    std::string backError;
    std::optional<OutputKeys> back = SplitOutputSpec(joined, &backError);
    FUZZ_REQUIRE(back.has_value(), what + ": split into " + ShowKeys(*keys) + ", joined as " +
                                       Show(joined) + ", refused with " + Show(backError));
    FUZZ_REQUIRE(*back == *keys, what + ": split into " + ShowKeys(*keys) + ", joined as " +
                                     Show(joined) + ", splits into " + ShowKeys(*back));
    CheckConfig(*keys);
  }

  if (fields.size() > 1) {
    OutputKeys section;
    for (size_t i = 1; i + 1 < fields.size(); i += 2) section[fields[i]] = fields[i + 1];
    CheckConfig(section);
  }
  return 0;
}
