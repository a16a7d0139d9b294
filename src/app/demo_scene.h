#pragma once
// The built-in demo scene (placeholder until the renderer lands).

#include <memory>
#include <string>

#include "app/frame_source.h"

namespace cvpos {

std::unique_ptr<FrameSource> MakeDemoSource(const std::string& options);

}  // namespace cvpos
