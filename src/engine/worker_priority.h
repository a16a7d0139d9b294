#pragma once
// Measuring yields the processor to the window. On a machine with fewer cores than busy
// threads (three CSRT trackers at 1920x1080 keep OpenCV's workers busy on every core), the GUI
// thread would otherwise wait its turn behind them and the window would stall for tens of
// milliseconds. The engine's thread and OpenCV's worker threads therefore run at a lower
// scheduling priority than the GUI thread; they still get every cycle the window leaves.

namespace cvpos {

// How much lower (as nice values) the measuring threads run than the rest of the process.
constexpr int kMeasuringNiceness = 5;

// Lowers the calling thread's priority by kMeasuringNiceness. Linux only; elsewhere it does
// nothing. Returns whether it took.
bool RunBelowTheWindow();

// Makes OpenCV's worker threads now, from a thread of lower priority, so they all inherit it
// (they are made at the first parallel call and live for the whole run). Call once at program
// start, before anything of OpenCV runs in parallel.
void StartOpenCvWorkersBelowTheWindow();

}  // namespace cvpos
