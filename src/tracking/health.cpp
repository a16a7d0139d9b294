/*
 * Reduces the tracker readings to three answers: the offsets that later readings are compared
 * with, which trackers have moved too far from them, and what lamp to show. The functions keep no
 * state, so the caller holds the sample between TakeJumpSample and JumpedTrackers.
 */
#include "tracking/health.h"

#include <cmath>

#include "util/guard.h"

namespace cvpos {

namespace {


bool Beyond(double now, double sample) {
  // The limit itself counts as a jump: with a sample of -20 the limit is 120, so 120 and -120 jump
  // and 119.9 does not.
  return std::fabs(now) >= std::fabs(sample) + kJumpThresholdPx;
}

}  // namespace

std::optional<JumpSample> TakeJumpSample(const std::vector<TrackerReading>& trackers) {
  if (trackers.empty()) return std::nullopt;
  const TrackerReading& last = trackers.back();
  return JumpSample{last.dx, last.dy, last.dz};
}

bool Jumped(const TrackerReading& t, const JumpSample& s) {
  return Beyond(t.dx, s.dx) || Beyond(t.dy, s.dy) || Beyond(t.dz, s.dz);
}

std::vector<size_t> JumpedTrackers(const std::vector<TrackerReading>& trackers,
                                   const JumpSample& sample) {
  std::vector<size_t> out;
  for (size_t k = 0; k < trackers.size(); ++k) {
    if (Jumped(trackers[k], sample)) out.push_back(k);
  }
  return out;
}

std::string LampColour(const TrackerReading& t) {
  // Error comes first, so a tracker stopped after a failed update stays red.
  if (t.error) return "red";
  if (t.warning && t.running) return "yellow";
  if (t.running) return "lime";
  return "grey";
}

}  // namespace cvpos
