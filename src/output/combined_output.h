#pragma once
#include "app/app.h"

namespace cvpos {

// Combined output tx, ty, tz and the output line; re-arms every 200 ms.
void Output_control(App& app);

}  // namespace cvpos
