#pragma once
// The parts every run of cvpos is made of, made in the order they depend on one another and
// wired together here: the printer, the session (which owns the mode and the engine), the
// telegram sender, the panel's presenters, the mode buttons and the live view. The window and
// the headless run add their own parts around it. Only start-up sees the whole; each part
// takes the few services it uses.

#include <memory>
#include <string>
#include <vector>

#include "camera/frame_loop.h"
#include "output/telegram.h"
#include "session/session.h"
#include "ui/entry_points.h"
#include "ui/live_view.h"
#include "ui/presenters.h"
#include "ui/view.h"
#include "util/busy.h"
#include "util/process_printer.h"
#include "util/scheduler.h"

namespace cvpos {

class Shell {
 public:
  Shell(Scheduler& sched, View& view, Session::Options sessionOptions = {});
  // Measuring stops before the rest goes.
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The frame loop, the one reader of the camera; the session measures from it.
  void UseFrames(std::shared_ptr<FrameLoop> frames);

  Scheduler& sched;
  View& view;
  ProcessPrinter printer;
  // A modal operation in progress (a region selection, a calibration run).
  BusyFlag busy;
  std::shared_ptr<FrameLoop> frames;
  std::shared_ptr<Session> session;
  TelegramSender sender;
  PanelPresenter panel;
  ModeButtons buttons;
  LiveView live;
  // The program's name and its positional arguments, read by each calibration run.
  std::vector<std::string> args;
};

}  // namespace cvpos
