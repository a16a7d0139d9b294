#pragma once
// What one output is: its kind, where it sends, how often, and the options of its kind. Read
// from the command line ("--output json=127.0.0.1:6000,rate=measurement") or from a section
// of the settings file (kind=json, host=..., port=..., rate=...). Parsing only checks the
// text: a host that does not resolve or a port out of range is the output's own fault at run
// time, shown on its lamp, so the other outputs and the measurement go on.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cvpos {

enum class OutputKind { Json, Osc, Mavlink, Mqtt };

// "json", "osc", "mavlink", "mqtt".
const char* OutputKindName(OutputKind k);
std::optional<OutputKind> OutputKindFromName(const std::string& name);

// A signed axis permutation: row i names which axis of the source frame (0 x, 1 y, 2 z) and
// with which sign gives axis i of the target frame. "y,x,-z" is {+y, +x, -z}.
struct AxisMap {
  std::array<int, 3> axis{0, 1, 2};
  std::array<int, 3> sign{1, 1, 1};
};
// "y,x,-z": three distinct axes, each optionally signed, forming a right-handed frame.
std::optional<AxisMap> ParseAxisMap(const std::string& text);
std::string AxisMapText(const AxisMap& m);

struct OutputConfig {
  OutputKind kind = OutputKind::Json;
  // Destination (the broker for mqtt); checked when the output starts.
  std::string host;
  int port = 0;
  // Each measurement (up to kMaxOutputRateHz), instead of the telegram rate.
  bool perMeasurement = false;
  // mqtt: topics are <prefix>/<camera>/measurement and <prefix>/<camera>/status.
  std::string prefix = "cvpos";
  // mavlink: our system and component ids (197: visual-inertial odometry).
  int systemId = 1;
  int componentId = 197;
  // mavlink: north, east, down from the marker's frame (marker flat on the floor, its y to
  // the north by default) and the vehicle's forward, right, down from the camera's frame
  // (camera looking down, top of the picture to the nose by default).
  AxisMap ned = *ParseAxisMap("y,x,-z");
  AxisMap body = *ParseAxisMap("-y,x,z");
  // mavlink: metres per unit of the marker side (the marker size is set in cm).
  double metresPerUnit = 0.01;

  // "json 127.0.0.1:6000": how the output is named in messages and in its list.
  std::string Label() const;
};

// Fastest sending of any output, in sends a second.
constexpr double kMaxOutputRateHz = 100.0;

// The keys of one output, as a settings section holds them ("kind", "host", "port", "rate",
// "prefix", "sysid", "compid", "ned", "body", "metres_per_unit").
using OutputKeys = std::map<std::string, std::string>;

// "KIND=HOST:PORT[,key=value...]" as the command line gives it, split into keys.
std::optional<OutputKeys> SplitOutputSpec(const std::string& text, std::string* error);
// The keys as one command-line text again.
std::string JoinOutputSpec(const OutputKeys& keys);

// An output from its keys; nothing (and why in *error) when a key cannot be used. The port
// needs to be a whole number, not one in range: a port out of range is reported by the output.
std::optional<OutputConfig> OutputFromKeys(const OutputKeys& keys, std::string* error);

// The longest camera name and topic prefix.
constexpr size_t kMaxCameraNameLength = 64;
constexpr size_t kMaxTopicPrefixLength = 128;

// Empty when the name can be a camera name (letters, digits, "-", "_", "." only: it becomes
// a topic level and an OSC address part; no "+", "#", "/", NUL or blank), else why not.
std::string CheckCameraName(const std::string& name);
// Empty when the prefix can start the topics: levels made as camera names, joined by "/".
std::string CheckTopicPrefix(const std::string& prefix);
// The computer's host name made into a camera name ("cvpos" when there is none).
std::string DefaultCameraName();

}  // namespace cvpos
