#pragma once
// The One-Euro filter (Casiez, Roussel, Vogel 2012): a first-order low-pass whose cutoff rises
// with the speed of the signal, so a still value is held steady and a moving one lags little.
// For a value moving at speed v (units per second) the cutoff is minCutoff + beta * |v| Hz and
// the lag behind a steady ramp is the time constant 1 / (2 pi cutoff): 159 ms at 1 Hz.

namespace cvpos {

class OneEuroFilter {
 public:
  // Cutoffs in Hz; beta in Hz per (unit per second).
  OneEuroFilter(double minCutoffHz, double beta, double derivativeCutoffHz = 1.0);

  // The filtered value of sample x taken dt seconds after the previous one. The first sample
  // (and any after Reset, or with dt <= 0) passes unchanged.
  double Filter(double x, double dtSeconds);
  void Reset() { primed_ = false; }

 private:
  double minCutoff_, beta_, derivativeCutoff_;
  bool primed_ = false;
  double x_ = 0.0, dx_ = 0.0;
};

}  // namespace cvpos
