#pragma once
// The live view: every `tms` ms, outside marker mode, one fresh camera frame with the running
// trackers' overlays, shown in the video label.

#include "app/app.h"

namespace cvpos {

void Show_frames_one(App& app);

}  // namespace cvpos
