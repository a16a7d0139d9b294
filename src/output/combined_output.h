#pragma once
// The combined output of the running mode: tx, ty, tz averaged over the healthy trackers, and
// the output status line `statusbar_0`.

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

namespace cvpos {

class Aruco;
class Tracker;

// The healthy trackers of a list merged into one output.
struct CombinedOutput {
  long tx = 0, ty = 0, tz = 0;
  // "/" and the first three letters of each healthy tracker's kind, in list order.
  std::string labels;
};

// Averages dx, dy over the healthy trackers (running, no error) and dz over those that are not
// "MOSSE"; an empty average is 0. Each value is rounded to the nearest whole pixel, an exact
// half going to the even neighbour.
CombinedOutput CombineTrackers(const std::vector<std::shared_ptr<Tracker>>& trackers);

// "Output: Tracker:/MED; \tx: 7\ty: -2\tz: 3".
std::string OutputLineForTrackers(const CombinedOutput& out);
// "Output: Aruco:  x:  1  y: -20  z: 85\troll: 178  pitch: -2  yaw: 10".
std::string OutputLineForAruco(const Aruco& estimator);
// The line while idle.
inline constexpr const char* kIdleOutputLine = "Output:";

// Combined output tx, ty, tz and the output line; re-arms every 200 ms.
void Output_control(App& app);

}  // namespace cvpos
