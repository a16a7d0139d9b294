// The outputs list: one lamp and line per output, following each output's state.

#include <gtest/gtest.h>

#include "ui/outputs_list.h"

namespace cvpos {
namespace {

TEST(OutputsList, ALampAndALinePerOutputFollowTheirState) {
  std::vector<OutputSet::Entry> entries(3);
  entries[0].label = "json 127.0.0.1:6000";
  entries[1].label = "mqtt 127.0.0.1:1883";
  entries[2].label = "osc nohost.invalid:9000";
  OutputsList list([&] { return entries; });
  ASSERT_EQ(list.rows(), 3);
  EXPECT_FALSE(list.isHidden());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.lamp(i)->fill(), "grey");

  entries[0].status = {OutputState::Ok, "", 120, 3};
  entries[1].status = {OutputState::Fault, "the broker at 127.0.0.1:1883 does not answer", 7, 40};
  entries[2].status = {OutputState::Fault, "host \"nohost.invalid\" does not resolve", 0, 9};
  list.Refresh();
  EXPECT_EQ(list.lamp(0)->fill(), "lime");
  EXPECT_EQ(list.lamp(1)->fill(), "red");
  EXPECT_EQ(list.text(0)->text(), "json 127.0.0.1:6000: 120 sent, 3 dropped");
  EXPECT_EQ(list.text(1)->text(),
            "mqtt 127.0.0.1:1883: 7 sent, 40 dropped: the broker at 127.0.0.1:1883 does not answer");
  // Back by itself: the lamp follows at the next refresh.
  entries[1].status = {OutputState::Ok, "", 8, 40};
  list.Refresh();
  EXPECT_EQ(list.lamp(1)->fill(), "lime");
  EXPECT_EQ(list.lamp(2)->fill(), "red");
}

TEST(OutputsList, HiddenWithoutOutputsBesidesTheTelegram) {
  OutputsList list([] { return std::vector<OutputSet::Entry>{}; });
  EXPECT_EQ(list.rows(), 0);
  EXPECT_TRUE(list.isHidden());
}

}  // namespace
}  // namespace cvpos
