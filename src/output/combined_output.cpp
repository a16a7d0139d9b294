#include "output/combined_output.h"

#include <cmath>

#include "app/guard.h"
#include "app/numbers.h"
#include "marker/aruco.h"
#include "tracking/tracker.h"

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

CombinedOutput CombineTrackers(const std::vector<std::shared_ptr<Tracker>>& trackers) {
  double X = 0, Y = 0, Z = 0;
  int nxy = 0, nz = 0;
  CombinedOutput out;
  for (const auto& t : trackers) {
    if (!t || !t->tracker_running || t->error) continue;
    X += t->dx;
    Y += t->dy;
    ++nxy;
    out.labels += "/" + t->tracker_type.substr(0, 3);
    // MOSSE keeps a fixed box size, so its dz says nothing about distance.
    if (t->tracker_type != "MOSSE") {
      Z += t->dz;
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

std::string OutputLineForAruco(const Aruco& a) {
  auto f = [](double v) { return FormatFixedWidth(v, 2, 0); };
  return "Output: Aruco:  x: " + f(a.x) + "  y: " + f(a.y) + "  z: " + f(a.z) +
         "\troll: " + f(a.roll) + "  pitch: " + f(a.pitch) + "  yaw: " + f(a.yaw);
}

void Output_control(App& app) {
  Guarded(app, "Output_control", [&app] {
    app.tx = app.ty = app.tz = 0;
    if (!app.tList.empty()) {
      CombinedOutput out = CombineTrackers(app.tList);
      app.tx = out.tx;
      app.ty = out.ty;
      app.tz = out.tz;
      app.view.SetText("statusbar_0", OutputLineForTrackers(out));
    } else if (app.arucoRunning && !app.aList.empty() && app.aList.front()) {
      app.view.SetText("statusbar_0", OutputLineForAruco(*app.aList.front()));
    } else {
      app.view.SetText("statusbar_0", kIdleOutputLine);
    }
  });
  app.sched.ScheduleOnce(kOutputPeriodMs, [&app] { Output_control(app); });
}

}  // namespace cvpos
