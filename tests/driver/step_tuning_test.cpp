// SPDX-License-Identifier: GPL-2.0-or-later
// The warm-up step tuner: its update, its bounds and its settling point.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/driver.hpp"
#include "numerics/numerics.hpp"

namespace stepco {
namespace {

// Values for the moves with a step (mu, N, tree scale, ridge): their steps, or one
// cycle's outcomes of them.
template <class T>
PerMove<T> of_stepped_moves(T mu, T N, T scale, T ridge) {
  PerMove<T> values;
  values[MoveKind::mu] = mu;
  values[MoveKind::N] = N;
  values[MoveKind::tree_scale] = scale;
  values[MoveKind::ridge] = ridge;
  return values;
}

MoveSteps steps_of(double mu, double N, double scale, double ridge) { return of_stepped_moves(mu, N, scale, ridge); }
CycleAcceptance outcomes(int mu, int N, int scale, int ridge) { return of_stepped_moves(mu, N, scale, ridge); }

RunParams with_rescale(int rescale) {
  RunParams params;
  params.rescale = rescale;
  return params;
}

TEST(StepTuning, OneUpdateMovesEachLogStepByGainTimesMiss) {
  MoveSteps steps = steps_of(0.001, 2000, 0.5, 1.0);
  StepTuner tuner;
  tune_steps(tuner, steps, outcomes(1, 0, 1, 0), with_rescale(1));
  const double gain = std::pow(1.1, -0.6);  // first cycle
  EXPECT_NEAR(std::log(steps[MoveKind::mu]), std::log(0.001) + gain * 0.7, 1e-12);
  EXPECT_NEAR(std::log(steps[MoveKind::N]), std::log(2000.0) - gain * 0.3, 1e-12);
  EXPECT_NEAR(std::log(steps[MoveKind::tree_scale]), std::log(0.5) + gain * 0.7, 1e-12);
  EXPECT_NEAR(std::log(steps[MoveKind::ridge]), std::log(1.0) - gain * 0.3, 1e-12);
  EXPECT_EQ(tuner.cycle, 1);

  // Without rescale the ridge moves' steps are left alone.
  MoveSteps classic = steps_of(0.001, 2000, 0.5, 1.0);
  tune_steps(tuner, classic, outcomes(1, 1, 1, 1), with_rescale(0));
  EXPECT_EQ(classic[MoveKind::tree_scale], 0.5);
  EXPECT_EQ(classic[MoveKind::ridge], 1.0);
  EXPECT_NE(classic[MoveKind::mu], 0.001);
}

TEST(StepTuning, HalfWidthsStayBelowThree) {
  MoveSteps steps = steps_of(1, 1, 1, 1);
  StepTuner tuner;
  for (int i = 0; i < 2000; ++i) tune_steps(tuner, steps, outcomes(1, 1, 1, 1), with_rescale(1));
  EXPECT_EQ(steps[MoveKind::tree_scale], 3.0);
  EXPECT_EQ(steps[MoveKind::ridge], 3.0);
  EXPECT_GT(steps[MoveKind::mu], 1e10);  // the random-walk steps are not capped near 1
  // Moves without a step keep none.
  EXPECT_EQ(steps[MoveKind::topology], 0.0);
}

// A move whose acceptance probability falls with its step as exp(-step): the tuner
// settles where exp(-step) = 0.3, i.e. step = log(1 / 0.3) = 1.204, from either side.
TEST(StepTuning, SettlesWhereAcceptanceIsTheTarget) {
  for (double start : {0.01, 2.9}) {
    MoveSteps steps = steps_of(start, start, start, start);
    StepTuner tuner;
    Rng rng;
    rng_seed(rng, 3);
    double sum = 0.0;
    const int cycles = 40000;
    for (int i = 0; i < cycles; ++i) {
      const auto ok = [&](double step) { return uniform01(rng) < std::exp(-step) ? 1 : 0; };
      tune_steps(tuner, steps,
                 outcomes(ok(steps[MoveKind::mu]), ok(steps[MoveKind::N]), ok(steps[MoveKind::tree_scale]),
                          ok(steps[MoveKind::ridge])),
                 with_rescale(1));
      if (i >= cycles / 2) sum += steps[MoveKind::tree_scale];
    }
    EXPECT_NEAR(sum / (cycles / 2), std::log(1.0 / kTunedAcceptance), 0.1) << "from " << start;
  }
}

TEST(StepTuning, PrintsTheTunedSteps) {
  EXPECT_EQ(tuned_steps_text(steps_of(0.0004, 300, 0.25, 1.5), with_rescale(1)),
            "\ntuned after warm-up:\ntunemu 0.0004\ntuneN 300\ntunescale 0.25\ntuneridge 1.5\n");
  EXPECT_EQ(tuned_steps_text(steps_of(0.0004, 300, 0.25, 1.5), with_rescale(0)),
            "\ntuned after warm-up:\ntunemu 0.0004\ntuneN 300\n");
}

}  // namespace
}  // namespace stepco
