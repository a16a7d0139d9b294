#pragma once
// The live view while idle: every `tms` ms the frame loop's newest frame in the video label (while
// a mode runs, the engine's pictures of the frames it measured take its place). It never waits
// for the camera.

#include "app/app.h"

namespace cvpos {

void Show_frames_one(App& app);

}  // namespace cvpos
