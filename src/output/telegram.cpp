#include "output/telegram.h"

namespace cvpos {

std::string Check_warning_error(const std::vector<std::shared_ptr<Tracker>>&) {
  return "W000E000";
}

void SendData(App& app) { app.sched.ScheduleOnce(1000, [&app] { SendData(app); }); }

void Connect_UDP_Click(App& app) { app.Print("Program: Socket Connected"); }

}  // namespace cvpos
