#pragma once
// The marker entries of the panel as "Aruco Start" reads them.

#include <functional>
#include <optional>
#include <string>

#include "marker/aruco.h"
#include "ui/view.h"

namespace cvpos {

// Reads the entries, the dictionary list, the target list and the calibration files as
// "Aruco Start" does (see ArucoSettingsFromEntries): an entry that cannot be used turns pink,
// one that can turns white; an entry not looked at keeps its colour.
std::optional<ArucoSettings> ReadArucoSettings(
    View& view, const std::function<void(const std::string&)>& print);

}  // namespace cvpos
