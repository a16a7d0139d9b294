#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

namespace cvpos {

// The eight-character W/E field of the tracking telegram.
std::string Check_warning_error(const std::vector<std::shared_ptr<Tracker>>& xlist);
// The telegram sender; re-arms every 1000 ms.
void SendData(App& app);
// "Connect": takes the destination from the host and port entries.
void Connect_UDP_Click(App& app);

}  // namespace cvpos
