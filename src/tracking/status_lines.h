#pragma once
#include "app/app.h"

namespace cvpos {

// Tracker status lines "Tr.1" to "Tr.3"; re-arms every 200 ms.
void Update_statusbar(App& app);

}  // namespace cvpos
