// SPDX-License-Identifier: GPL-2.0-or-later
// Step sizes of the moves that have one, and their tuning in the warm-up (adapt: 1).
#include <algorithm>
#include <cmath>
#include <string>

#include "driver/outputs.hpp"
#include "driver/schedule.hpp"
#include "input/par_format.hpp"

namespace stepco {

MoveSteps initial_steps(const RunParams& params) {
  MoveSteps steps;
  for (const MoveRow& row : kMoveTable)
    if (has_step(row)) steps[row.kind] = row.initial_step(params);
  return steps;
}

// Robbins-Monro on the log of each step: log s += gain_i * (accepted - target) after the
// i-th warm-up cycle, gain_i = (1 + i / 10)^(-0.6). The gains sum to infinity and their
// squares do not, so each step settles where its acceptance is about `target`. Only the
// warm-up is tuned: the sampling phase then runs one fixed kernel, so its draws are an
// ordinary Markov chain for the posterior.
void tune_steps(StepTuner& tuner, MoveSteps& steps, const CycleAcceptance& accepted, const RunParams& params) {
  ++tuner.cycle;
  const double gain = std::pow(1.0 + tuner.cycle / 10.0, -0.6);
  for (const MoveRow& row : kMoveTable) {
    if (!has_step(row) || !move_runs(row, params)) continue;
    double& step = steps[row.kind];
    // The proportion of the cycle's turns accepted (exactly 0 or 1 for a move of one turn).
    const double proportion = static_cast<double>(accepted[row.kind]) / static_cast<double>(move_turns(row, params));
    const double log_step = std::log(step) + gain * (proportion - row.step_target);
    step = std::clamp(std::exp(log_step), row.step_lowest, row.step_highest);
  }
}

std::string tuned_steps_text(const MoveSteps& steps, const RunParams& params) {
  std::string text(kTunedHeading);
  for (const MoveRow& row : kMoveTable)
    if (has_step(row) && move_runs(row, params)) text += named_value_line(row.step_setting, steps[row.kind]);
  return text;
}

}  // namespace stepco
