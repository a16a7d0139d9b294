/*
 * Parses and checks output settings, and writes them back as text. A command-line style spec
 * passes through SplitOutputSpec, which only takes it apart into keys; OutputFromKeys then checks
 * the values and fills an OutputConfig. JoinOutputSpec goes the other way, from keys to a spec.
 * Parsers return nothing on bad input and put the reason in *error where they take one, whereas
 * the two name checks return the reason itself, empty when the name is fine.
 */
#include "output/output_config.h"

#include <unistd.h>

#include <cmath>

#include "util/numbers.h"

namespace cvpos {

namespace {

// Plain ASCII ranges, so the result does not depend on the locale and bytes of accented letters
// are refused.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

std::optional<int> WholeIn(const std::string& text, int lo, int hi) {
  auto v = ParseWholeNumber(text);
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return v;
}

}  // namespace

const char* OutputKindName(OutputKind k) {
  switch (k) {
    case OutputKind::Osc:
      return "osc";
    case OutputKind::Mavlink:
      return "mavlink";
    case OutputKind::Mqtt:
      return "mqtt";
    case OutputKind::Json:
      break;
  }
  return "json";
}

// Compares against OutputKindName so that each spelling exists once. A new kind has to be added to
// this list as well as to that switch, or its name will not be recognised.
std::optional<OutputKind> OutputKindFromName(const std::string& name) {
  for (OutputKind k : {OutputKind::Json, OutputKind::Osc, OutputKind::Mavlink, OutputKind::Mqtt}) {
    if (name == OutputKindName(k)) return k;
  }
  return std::nullopt;
}

std::optional<AxisMap> ParseAxisMap(const std::string& text) {
  AxisMap m;
  size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    size_t comma = text.find(',', from);
    // The first two parts must end in a comma and the third must not, which enforces exactly three
    // parts: "x,y" and "x,y,z,x" both fail here.
    if ((i < 2) != (comma != std::string::npos)) return std::nullopt;
    std::string_view part = TrimBlanks(std::string_view(text).substr(
        from, comma == std::string::npos ? std::string::npos : comma - from));
    from = comma + 1;
    int sign = 1;
    if (!part.empty() && (part[0] == '-' || part[0] == '+')) {
      sign = part[0] == '-' ? -1 : 1;
      part.remove_prefix(1);
    }
    // Blanks are trimmed before the sign is taken, so "- z" still has two characters and is
    // refused, as are capitals.
    if (part.size() != 1 || part[0] < 'x' || part[0] > 'z') return std::nullopt;
    m.axis[i] = part[0] - 'x';
    m.sign[i] = sign;
  }
  // Using an axis twice would leave another one out, and the map could not be inverted.
  if (m.axis[0] == m.axis[1] || m.axis[1] == m.axis[2] || m.axis[0] == m.axis[2]) {
    return std::nullopt;
  }
  // A right-handed target keeps the determinant at +1: the permutation's parity times the signs.
  int inversions = (m.axis[0] > m.axis[1]) + (m.axis[0] > m.axis[2]) + (m.axis[1] > m.axis[2]);
  // For "y,x,-z" the axes are 1,0,2 with one inversion, so the parity is -1; times the signs 1, 1,
  // -1 this gives +1 and the map is accepted. "y,x,z" gives -1, a mirrored frame, and is refused.
  int det = (inversions % 2 ? -1 : 1) * m.sign[0] * m.sign[1] * m.sign[2];
  if (det != 1) return std::nullopt;
  return m;
}

// Writes no plus sign or blanks; ParseAxisMap reads the text of a valid map back to the same map.
std::string AxisMapText(const AxisMap& m) {
  std::string s;
  for (int i = 0; i < 3; ++i) {
    if (i) s += ",";
    if (m.sign[i] < 0) s += "-";
    s += static_cast<char>('x' + m.axis[i]);
  }
  return s;
}

std::string OutputConfig::Label() const {
  return std::string(OutputKindName(kind)) + " " + host + ":" + std::to_string(port);
}

// Checks the form and the kind, but not the remaining values or whether an option key is known.
// The error pointer may be null.
std::optional<OutputKeys> SplitOutputSpec(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  const std::string wanted = " (KIND=HOST:PORT with KIND json, osc, mavlink or mqtt)";
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    size_t comma = text.find(',', from);
    parts.push_back(
        text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // The ned and body maps hold commas of their own: "ned=y,x,-z" continues over two parts.
  std::vector<std::string> merged;
  // For "mavlink=fc:9000,ned=y,x,-z" the four parts become two: "mavlink=fc:9000" and
  // "ned=y,x,-z". A stray word is also glued to what precedes it, so "osc=a:9000,foo" yields the
  // port "9000,foo", which OutputFromKeys refuses.
  for (const std::string& p : parts) {
    if (!merged.empty() && p.find('=') == std::string::npos) {
      merged.back() += "," + p;
    } else {
      merged.push_back(p);
    }
  }
  OutputKeys keys;
  // Splitting even an empty text yields one part, so merged[0] exists.
  const std::string& head = merged[0];
  size_t eq = head.find('=');
  if (eq == std::string::npos) return fail("\"" + text + "\" names no destination" + wanted);
  keys["kind"] = head.substr(0, eq);
  if (!OutputKindFromName(keys["kind"])) {
    return fail("\"" + keys["kind"] + "\" is no output kind" + wanted);
  }
  std::string dest = head.substr(eq + 1);
  // The last colon separates the port, so earlier colons stay in the host. The test below refuses
  // an empty host or port.
  size_t colon = dest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == dest.size()) {
    return fail("\"" + text + "\" needs HOST:PORT" + wanted);
  }
  keys["host"] = dest.substr(0, colon);
  keys["port"] = dest.substr(colon + 1);
  for (size_t i = 1; i < merged.size(); ++i) {
    size_t e = merged[i].find('=');
    if (e == std::string::npos || e == 0) {
      return fail("\"" + merged[i] + "\" in \"" + text + "\" is not key=value");
    }
    const std::string key = merged[i].substr(0, e);
    // KIND=HOST:PORT gives these; a second value would go unchecked and not read back alike.
    if (key == "kind" || key == "host" || key == "port") {
      return fail("\"" + merged[i] + "\" in \"" + text + "\": " + key +
                  " is given by KIND=HOST:PORT");
    }
    // A repeated option overwrites the earlier one; the last wins.
    keys[key] = merged[i].substr(e + 1);
  }
  return keys;
}

// A missing kind, host or port is written as empty text, so the result is a valid spec only if all
// three keys are present.
std::string JoinOutputSpec(const OutputKeys& keys) {
  auto get = [&](const char* k) {
    auto it = keys.find(k);
    return it == keys.end() ? std::string() : it->second;
  };
  std::string s = get("kind") + "=" + get("host") + ":" + get("port");
  for (const auto& [k, v] : keys) {
    if (k != "kind" && k != "host" && k != "port") s += "," + k + "=" + v;
  }
  return s;
}

// Stops at the first bad value. Options are not matched against the kind: a ned map on a json
// output is checked and stored, though the JSON channel makes no use of it.
std::optional<OutputConfig> OutputFromKeys(const OutputKeys& keys, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  OutputConfig c;
  auto kindIt = keys.find("kind");
  auto kind = kindIt == keys.end() ? std::nullopt : OutputKindFromName(kindIt->second);
  if (!kind) return fail("kind needs json, osc, mavlink or mqtt");
  c.kind = *kind;
  for (const auto& [key, value] : keys) {
    const std::string bad = key + " = \"" + value + "\"";
    if (key == "kind") continue;
    if (key == "host") {
      std::string_view h = TrimBlanks(value);
      if (h.empty() || h.find_first_of(" \t") != std::string_view::npos) {
        return fail(bad + " (a host name or address)");
      }
      c.host = std::string(h);
    } else if (key == "port") {
      // Only the form here; the range is the output's to report.
      auto p = ParseWholeNumber(value);
      if (!p) return fail(bad + " (a whole number from 1 to 65535)");
      c.port = *p;
    } else if (key == "rate") {
      std::string_view r = TrimBlanks(value);
      if (r != "telegram" && r != "measurement") return fail(bad + " (telegram or measurement)");
      c.perMeasurement = r == "measurement";
    } else if (key == "prefix") {
      std::string why = CheckTopicPrefix(value);
      if (!why.empty()) return fail(bad + " (" + why + ")");
      c.prefix = value;
    } else if (key == "sysid" || key == "compid") {
      auto v = WholeIn(value, 1, 255);
      if (!v) return fail(bad + " (a whole number from 1 to 255)");
      (key == "sysid" ? c.systemId : c.componentId) = *v;
    } else if (key == "ned" || key == "body") {
      auto m = ParseAxisMap(value);
      if (!m) return fail(bad + " (three signed axes such as y,x,-z, right-handed)");
      (key == "ned" ? c.ned : c.body) = *m;
    } else if (key == "metres_per_unit") {
      auto v = ParseRealNumber(value);
      // The finite test is needed for NaN, which the comparison with 0 would let through.
      if (!v || !std::isfinite(*v) || *v <= 0.0) return fail(bad + " (a number above 0)");
      c.metresPerUnit = *v;
    } else {
      // Refusing unknown keys makes a misspelt option an error instead of a silently used default.
      return fail("unknown key " + key);
    }
  }
  if (c.host.empty()) return fail("host is missing");
  // Looks in the keys because the port number in c does not tell whether it was given.
  if (keys.find("port") == keys.end()) return fail("port is missing");
  return c;
}

// The name becomes one level of MQTT topics and OSC addresses, where a "/" would add a level and
// "+" or "#" are MQTT wildcards. The limit counts bytes.
std::string CheckCameraName(const std::string& name) {
  if (name.empty()) return "a camera name cannot be empty";
  if (name.size() > kMaxCameraNameLength) {
    return "a camera name has at most " + std::to_string(kMaxCameraNameLength) + " characters";
  }
  for (char c : name) {
    if (!NameChar(c)) {
      return "a camera name holds letters, digits, \"-\", \"_\" and \".\" only (no \"+\", \"#\", "
             "\"/\", blanks or control characters)";
    }
  }
  return "";
}

std::string CheckTopicPrefix(const std::string& prefix) {
  if (prefix.empty()) return "a topic prefix cannot be empty";
  if (prefix.size() > kMaxTopicPrefixLength) {
    return "a topic prefix has at most " + std::to_string(kMaxTopicPrefixLength) + " characters";
  }
  size_t from = 0;
  while (true) {
    size_t slash = prefix.find('/', from);
    std::string level =
        prefix.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    // A leading, trailing or doubled "/" gives an empty level, as in "lab//cam". Each level is
    // also held to the camera name's length limit, besides the limit on the whole prefix.
    if (level.empty() || !CheckCameraName(level).empty()) {
      return "a topic prefix is levels of letters, digits, \"-\", \"_\" and \".\" joined by "
             "\"/\" (no \"+\", \"#\", empty levels or control characters)";
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return "";
}

std::string DefaultCameraName() {
  char buf[256] = {};
  std::string name;
  // One byte less than the zeroed buffer is offered, so the text stays terminated even if a long
  // host name is cut.
  if (::gethostname(buf, sizeof buf - 1) == 0) {
    for (const char* p = buf; *p && name.size() < kMaxCameraNameLength; ++p) {
      // Replacing and cutting here makes the result pass CheckCameraName: "cam 1" becomes "cam-1".
      name += NameChar(*p) ? *p : '-';
    }
  }
  return name.empty() ? "cvpos" : name;
}

}  // namespace cvpos
