// SPDX-License-Identifier: GPL-2.0-or-later
// Step sizes of the moves that have one, and their tuning in the warm-up (adapt: 1).
#include <algorithm>
#include <cmath>

#include "driver/driver.hpp"

namespace stepco {

MoveSteps initial_steps(const RunParams& params) {
  return MoveSteps{params.tunemu, params.tuneN, tree_scale_step(params), params.tuneridge};
}

// Robbins-Monro on the log of each step: log s += gain_i * (accepted - target) after the
// i-th warm-up cycle, gain_i = (1 + i / 10)^(-0.6). The gains sum to infinity and their
// squares do not, so each step settles where its acceptance is about `target`. Only the
// warm-up is tuned: the sampling phase then runs one fixed kernel, so its draws are an
// ordinary Markov chain for the posterior.
void tune_steps(StepTuner& tuner, MoveSteps& steps, const CycleAcceptance& accepted, bool rescale) {
  ++tuner.cycle;
  const double gain = std::pow(1.0 + tuner.cycle / 10.0, -0.6);
  const auto adjust = [&](double& step, int ok, double lowest, double highest) {
    const double log_step = std::log(step) + gain * (static_cast<double>(ok) - StepTuner::kTarget);
    step = std::clamp(std::exp(log_step), lowest, highest);
  };
  // The random-walk steps stay positive and finite; the half-widths of log c stay below
  // 3 (a factor of 20), where a flat prior along a ridge would otherwise let them grow
  // without end.
  adjust(steps.mu, accepted.mu, 1e-300, 1e300);
  adjust(steps.N, accepted.N, 1e-300, 1e300);
  if (rescale) {
    adjust(steps.scale, accepted.scale, 1e-6, 3.0);
    adjust(steps.ridge, accepted.ridge, 1e-6, 3.0);
  }
}

void print_tuned_steps(OutFile& out, const MoveSteps& steps, bool rescale) {
  out.print("\ntuned after warm-up:\ntunemu %g\ntuneN %g\n", steps.mu, steps.N);
  if (rescale) out.print("tunescale %g\ntuneridge %g\n", steps.scale, steps.ridge);
}

}  // namespace stepco
