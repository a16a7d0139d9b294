#pragma once
// The live view: every `tms` ms, outside marker mode, the picture in the video label. In
// tracking mode it is the frame the trackers measured in their last cycle, with their overlays;
// while idle, the frame loop's newest frame. It never waits for the camera.

#include "app/app.h"

namespace cvpos {

void Show_frames_one(App& app);

}  // namespace cvpos
