// The outputs list: one lamp and line per output, following each output's state.

#include <gtest/gtest.h>

#include "ui/monitor_window.h"
#include "ui/outputs_list.h"

namespace cvpos {
namespace {

// Checks two widgets that fetch their data through a callable given to the constructor. Both read
// it once while being built and again at Refresh, so a test changes its own local data and
// refreshes to see the effect. The callables refer to those locals, which are therefore declared
// before the widget and outlive it.
TEST(OutputsList, ALampAndALinePerOutputFollowTheirState) {
  std::vector<OutputSet::Entry> entries(3);
  entries[0].label = "json 127.0.0.1:6000";
  entries[1].label = "mqtt 127.0.0.1:1883";
  entries[2].label = "osc nohost.invalid:9000";
  OutputsList list([&] { return entries; });
  ASSERT_EQ(list.rows(), 3);
  EXPECT_FALSE(list.isHidden());
  // No status has been set yet, and such an output shows grey, neither lime nor red.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.lamp(i)->fill(), "grey");

  entries[0].status = {OutputState::Ok, "", 120, 3};
  entries[1].status = {OutputState::Fault, "the broker at 127.0.0.1:1883 does not answer", 7, 40};
  entries[2].status = {OutputState::Fault, "host \"nohost.invalid\" does not resolve", 0, 9};
  list.Refresh();
  EXPECT_EQ(list.lamp(0)->fill(), "lime");
  EXPECT_EQ(list.lamp(1)->fill(), "red");
  // An empty detail adds nothing after the counts; the fault in the next row gets a colon and its
  // reason.
  EXPECT_EQ(list.text(0)->text(), "json 127.0.0.1:6000: 120 sent, 3 dropped");
  EXPECT_EQ(
      list.text(1)->text(),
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

TEST(MonitorWindow, OneRowPerCameraWithItsValues) {
  std::vector<CameraRow> rows(2);
  rows[0] = {"north", true, "Marker", "x 1.50 y -2.00 z 85.00 roll 1.0 pitch 2.0 yaw 3.0 (seen)",
             120,     25.0, 12.5,     0.04};
  // The empty optional shows as "-" in column 5, while the known 12.0 after it still fills column
  // 6.
  rows[1] = {"south", false, "Tracking", "dx 3.0 dy -1.0 dz -", 7, 0.0, std::nullopt, 12.0};
  bool connected = false;
  MonitorWindow w(
      "monitor", [&] { return rows; }, [&] { return connected; });
  QTableWidget* t = w.table();
  ASSERT_EQ(t->rowCount(), 2);
  EXPECT_EQ(t->item(0, 0)->text(), "north");
  EXPECT_EQ(t->item(0, 1)->text(), "online");
  EXPECT_EQ(t->item(0, 3)->text(), "x 1.50 y -2.00 z 85.00 roll 1.0 pitch 2.0 yaw 3.0 (seen)");
  EXPECT_EQ(t->item(0, 4)->text(), "25.0");
  EXPECT_EQ(t->item(1, 1)->text(), "offline");
  EXPECT_EQ(t->item(1, 5)->text(), "-");
  EXPECT_EQ(t->item(1, 6)->text(), "12.0");
  // A camera that goes away from the broker's list goes from the table too.
  rows.pop_back();
  connected = true;
  w.Refresh();
  // Refresh also shrinks the table, so no row is left over from the longer list.
  EXPECT_EQ(t->rowCount(), 1);
}

}  // namespace
}  // namespace cvpos
