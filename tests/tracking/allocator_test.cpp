// The allocator setting the program makes at start-up is accepted by the C library.

#include "tracking/allocator.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace cvpos {
namespace {

TEST(Allocator, TheSettingTakes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator takes no glibc settings";
#elif defined(__GLIBC__)
  EXPECT_TRUE(TuneAllocatorForTracking());
  // A second call (the lead's start-up and a test) is harmless.
  EXPECT_TRUE(TuneAllocatorForTracking());
#else
  EXPECT_FALSE(TuneAllocatorForTracking());
#endif
}

}  // namespace
}  // namespace cvpos
