#include "tracking/allocator.h"

// Any C library header defines __GLIBC__ when glibc is the C library.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cvpos {

namespace {
// Blocks up to this size come from the heap, not from mmap: the largest the adaptive threshold
// would reach anyway, and more than a 1920x1080 frame of three floats per pixel.
constexpr int kMmapThresholdBytes = 32 << 20;
// Free memory at the heap top is given back only beyond this: several updates' worth of
// buffers stay mapped between updates.
constexpr int kTrimThresholdBytes = 128 << 20;
}  // namespace

bool TuneAllocatorForTracking() {
#if defined(__GLIBC__)
  // Both are needed: either alone switches off glibc's adaptive thresholds and leaves the
  // other at its 128 KiB default, which is worse than no setting at all.
  const bool mmapSet = mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes) == 1;
  const bool trimSet = mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes) == 1;
  return mmapSet && trimSet;
#else
  return false;
#endif
}

}  // namespace cvpos
