#pragma once
#include <string>

#include "measurement/measurement.h"

namespace cvpos {

// The text of tracker status line k (1 to 3): "Tr.k:  <kind> \tx: <dx>\ty: <dy>\tz: <dz>" for
// a tracker, "Tr.k" alone for none; offsets as whole numbers, halves to even.
std::string StatusLineText(int k, const TrackerReading* tracker);

}  // namespace cvpos
