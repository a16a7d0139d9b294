/*
 * Checks that FormatWhole rounds the tie 2.5 to the even "2", not up to "3".
 */
#include "app/numbers.h"

#include <gtest/gtest.h>

namespace cvpos {
namespace {

TEST(Numbers, RoundsHalvesToEven) {
  EXPECT_EQ(FormatWhole(2.5), "2");
}

}  // namespace
}  // namespace cvpos
