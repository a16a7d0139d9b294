#include "marker/one_euro_filter.h"

#include <cmath>

namespace cvpos {

namespace {

// The weight of a new sample for a first-order low-pass of the given cutoff.
double Alpha(double cutoffHz, double dt) {
  double tau = 1.0 / (2.0 * M_PI * cutoffHz);
  return 1.0 / (1.0 + tau / dt);
}

}  // namespace

OneEuroFilter::OneEuroFilter(double minCutoffHz, double beta, double derivativeCutoffHz)
    : minCutoff_(minCutoffHz), beta_(beta), derivativeCutoff_(derivativeCutoffHz) {}

double OneEuroFilter::Filter(double x, double dt) {
  if (!primed_ || !(dt > 0.0)) {
    if (!primed_) dx_ = 0.0;
    primed_ = true;
    x_ = x;
    return x;
  }
  double rawSpeed = (x - x_) / dt;
  dx_ += Alpha(derivativeCutoff_, dt) * (rawSpeed - dx_);
  double cutoff = minCutoff_ + beta_ * std::fabs(dx_);
  x_ += Alpha(cutoff, dt) * (x - x_);
  return x_;
}

}  // namespace cvpos
