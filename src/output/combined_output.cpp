#include "output/combined_output.h"

#include <cmath>

#include "util/guard.h"
#include "util/numbers.h"

namespace cvpos {

namespace {

constexpr int kOutputPeriodMs = 200;

// A whole pixel count from an average; an offset that is not a number counts as none.
long WholePixels(double sum, int count) {
  double v = RoundHalfEven(sum / (count == 0 ? 1 : count));
  if (!std::isfinite(v)) return 0;
  constexpr double kLimit = 1e15;  // far beyond any picture, well inside long
  return static_cast<long>(std::fmax(-kLimit, std::fmin(kLimit, v)));
}

}  // namespace

CombinedOutput CombineTrackers(const std::vector<TrackerReading>& trackers) {
  double X = 0, Y = 0, Z = 0;
  int nxy = 0, nz = 0;
  CombinedOutput out;
  for (const TrackerReading& t : trackers) {
    if (!t.running || t.error) continue;
    X += t.dx;
    Y += t.dy;
    ++nxy;
    out.labels += "/" + t.kind.substr(0, 3);
    // MOSSE keeps a fixed box size, so its dz says nothing about distance.
    if (t.kind != "MOSSE") {
      Z += t.dz;
      ++nz;
    }
  }
  out.tx = WholePixels(X, nxy);
  out.ty = WholePixels(Y, nxy);
  out.tz = WholePixels(Z, nz);
  return out;
}

std::string OutputLineForTrackers(const CombinedOutput& out) {
  return "Output: Tracker:" + out.labels + ";" + " \tx: " + FormatWhole(out.tx) +
         "\ty: " + FormatWhole(out.ty) + "\tz: " + FormatWhole(out.tz);
}

std::string OutputLineForMarker(const MarkerReading& m) {
  auto f = [](double v) { return FormatFixedWidth(v, 2, 0); };
  return "Output: Aruco:  x: " + f(m.x) + "  y: " + f(m.y) + "  z: " + f(m.z) +
         "\troll: " + f(m.roll) + "  pitch: " + f(m.pitch) + "  yaw: " + f(m.yaw);
}

bool HasTrackerSet(const Measurement& m) {
  return m.mode == Mode::Tracking && !m.trackers.empty();
}

bool HasMarkerResult(const Measurement& m) {
  return m.mode == Mode::Marker && m.marker.has_value();
}

void Output_control(App& app) {
  Guarded(app, "Output_control", [&app] {
    app.tx = app.ty = app.tz = 0;
    const Measurement& m = app.measurement;
    if (HasTrackerSet(m)) {
      CombinedOutput out = CombineTrackers(m.trackers);
      app.tx = out.tx;
      app.ty = out.ty;
      app.tz = out.tz;
      app.view.SetText("statusbar_0", OutputLineForTrackers(out));
    } else if (HasMarkerResult(m)) {
      app.view.SetText("statusbar_0", OutputLineForMarker(*m.marker));
    } else {
      app.view.SetText("statusbar_0", kIdleOutputLine);
    }
  });
  app.sched.ScheduleOnce(kOutputPeriodMs, [&app] { Output_control(app); });
}

}  // namespace cvpos
