/*
 * Builds one status line from a tracker's number and reading; a null reading gives the bare label,
 * so an empty slot keeps its line.
 */
#include "tracking/status_lines.h"

#include "util/guard.h"
#include "util/numbers.h"

namespace cvpos {

std::string StatusLineText(int k, const TrackerReading* tracker) {
  std::string name = "Tr." + std::to_string(k);
  if (!tracker) return name;
  return name + ":  " + tracker->kind + " \tx: " + FormatWhole(tracker->dx) +
         "\ty: " + FormatWhole(tracker->dy) + "\tz: " + FormatWhole(tracker->dz);
}

}  // namespace cvpos
