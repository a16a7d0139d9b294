#pragma once

namespace cvpos {

// Keeps the C library's allocator from handing the trackers' large per-update buffers back to
// the system after every update. Under glibc's defaults the heap top is trimmed (and buffers
// beyond the adaptive mmap threshold are unmapped) as soon as an update frees them, so the
// next update faults every page in again: MEDIANFLOW at 1280x720 and CSRT on large boxes then
// spend most of their time in page faults. Call once at program start, before any thread is
// made. Does nothing outside glibc; returns whether the settings took.
bool TuneAllocatorForTracking();

}  // namespace cvpos
