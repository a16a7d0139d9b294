#include "measurement/combine.h"

#include <cmath>

#include "util/numbers.h"

namespace cvpos {

namespace {

// A whole pixel count from an average; an offset that is not a number counts as none.
long WholePixels(double sum, int count) {
  double v = RoundHalfEven(sum / (count == 0 ? 1 : count));
  if (!std::isfinite(v)) return 0;
  constexpr double kLimit = 1e15;  // far beyond any picture, well inside long
  return static_cast<long>(std::fmax(-kLimit, std::fmin(kLimit, v)));
}

bool Healthy(const TrackerReading& t) {
  return t.running && !t.error;
}

}  // namespace

CombinedOffsets CombineOffsets(const std::vector<TrackerReading>& trackers) {
  double X = 0, Y = 0, Z = 0;
  int nxy = 0, nz = 0;
  CombinedOffsets out;
  for (const TrackerReading& t : trackers) {
    if (!Healthy(t)) continue;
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
  out.x = WholePixels(X, nxy);
  out.y = WholePixels(Y, nxy);
  out.z = WholePixels(Z, nz);
  return out;
}

double TrackingQuality(const std::vector<TrackerReading>& trackers) {
  if (trackers.empty()) return 0.0;
  int healthy = 0;
  for (const TrackerReading& t : trackers) healthy += Healthy(t) ? 1 : 0;
  return static_cast<double>(healthy) / static_cast<double>(trackers.size());
}

double MarkerQuality(const MarkerReading& m) {
  if (!m.seen) return 0.0;
  const double e = m.reprojectionError.value_or(0.0);
  if (!std::isfinite(e) || e < 0) return 0.0;
  return 1.0 / (1.0 + e);
}

}  // namespace cvpos
