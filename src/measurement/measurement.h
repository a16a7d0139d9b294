#pragma once
// What one measurement cycle produced: the contract between the measuring side (trackers, the
// marker estimator) and everything that shows, sends or stores a result (output line, telegram,
// lamps, jump check, readout, plot, log). Readers include this header only, never a tracker or
// estimator header.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cvpos {

// The one mode of the program, owned by the session.
enum class Mode { Idle, Tracking, Marker };

// "Idle", "Tracking", "Marker".
inline const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Tracking:
      return "Tracking";
    case Mode::Marker:
      return "Marker";
    case Mode::Idle:
      break;
  }
  return "Idle";
}

// One tracker of the running set, in order of creation ("Tr.1" is the first).
struct TrackerReading {
  // "MEDIANFLOW", "CSRT" or "MOSSE".
  std::string kind;
  // Offsets from the reference of the delta method, frame pixels (see the tracker).
  double dx = 0.0, dy = 0.0, dz = 0.0;
  // The tracker ticks (it has been started and not stopped).
  bool running = false;
  // Its last update (or its last overlay drawing) failed.
  bool error = false;
  // The jump check saw its offsets jump; latches for the tracker's life.
  bool warning = false;
  // At least one update has succeeded since the start.
  bool everUpdated = false;
  // Number of the frame of its last update (0 before the first).
  long frame = 0;
};

// The wanted marker in marker mode.
struct MarkerReading {
  // The wanted id and the marker side (the unit of x, y, z).
  int id = 1;
  double size = 10.0;
  // The dictionary the marker is looked up in ("4x4_100"); empty when not told.
  std::string dictionary;
  // The wanted marker was in view in the latest frame, with a usable pose.
  bool seen = false;
  // The camera's position in the marker's frame, unit of `size`; the last good values while
  // the marker is not seen (0 until the first sighting).
  double x = 0.0, y = 0.0, z = 0.0;
  // The camera's attitude in degrees; the last good values while not seen.
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  // Mean reprojection error of the accepted pose in pixels; unset before the first sighting.
  std::optional<double> reprojectionError;
  // Steady-clock time of the last frame with the marker seen; unset before the first sighting.
  std::optional<std::chrono::steady_clock::time_point> lastSeen;
  // What is measured against: "marker" (the wanted marker alone), or a board or map ("grid
  // 4x3", "ChArUco 5x7", "map of 4"); x, y, z and the angles are then in its frame.
  std::string target = "marker";
  // Markers the target has, those of them the latest pose was computed from, and those seen
  // but left out because they did not fit the others (a marker moved, a false detection).
  int targetMarkers = 1;
  int markersUsed = 0;
  int markersLeftOut = 0;
  // Corners of the used markers left out as not fitting, latest frame.
  int cornersLeftOut = 0;
  // Set when the values are relative to an origin the operator set: its wall-clock time
  // ("14:02:11").
  std::optional<std::string> originSetAt;
  // The camera's pose in the target's own frame whatever origin is set (x, y, z in the unit of
  // `size`, roll, pitch, yaw in degrees); what "Set origin" takes. Unset while not seen.
  std::optional<std::array<double, 6>> inTargetFrame;
};

// The healthy trackers of a set merged into one output by the output rule (see CombineTrackers):
// whole pixels, as the telegram sends them.
struct CombinedOffsets {
  long x = 0, y = 0, z = 0;
  // "/" and the first three letters of each healthy tracker's kind, in creation order.
  std::string labels;
};

struct Measurement {
  Mode mode = Mode::Idle;
  // Number of the camera frame measured (counted from 1 by the frame loop); 0 for none.
  long frame = 0;
  // When that frame was captured (steady clock) and the wall-clock time of the capture.
  std::chrono::steady_clock::time_point captured{};
  std::chrono::system_clock::time_point capturedWall{};
  // When the engine finished measuring it, and when it reached the readers on the GUI thread;
  // unset (epoch) for a measurement no engine step made (idle, or a mode just started).
  std::chrono::steady_clock::time_point measured{};
  std::chrono::steady_clock::time_point published{};
  // Frames the camera delivered between the previous measured frame and this one that were not
  // measured (by the measuring rate, or because the engine was still busy).
  long skipped = 0;
  // Tracking: the output rule's result, computed once by the step that made the measurement;
  // unset until the first step of a start has measured, so nothing sends offsets of no frame.
  std::optional<CombinedOffsets> combined;
  // How much the measurement can be trusted, 0 to 1: tracking: the share of healthy trackers;
  // marker: 1 / (1 + mean reprojection error in pixels) when seen, else 0.
  double quality = 0.0;
  // Tracking mode: every tracker of the set, in order of creation.
  std::vector<TrackerReading> trackers;
  // Marker mode: the wanted marker.
  std::optional<MarkerReading> marker;
  // No camera picture has arrived for this cycle (outage, or no frame yet).
  bool noPicture = false;
};

// The measurement came from an engine step (it measured a frame or met an outage).
inline bool IsMeasured(const Measurement& m) {
  return m.measured.time_since_epoch().count() != 0;
}

// Milliseconds from the capture of the measured frame to `at`; nothing without a picture.
inline std::optional<double> LatencyMs(const Measurement& m,
                                       std::chrono::steady_clock::time_point at) {
  if (m.noPicture || m.frame == 0 || m.captured.time_since_epoch().count() == 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(at - m.captured).count();
}

}  // namespace cvpos
