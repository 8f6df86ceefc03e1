// SPDX-License-Identifier: GPL-2.0-or-later
// The warm-up step tuner: its update, its bounds and its settling point.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/driver.hpp"
#include "numerics/numerics.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

TEST(StepTuning, OneUpdateMovesEachLogStepByGainTimesMiss) {
  MoveSteps steps{0.001, 2000, 0.5, 1.0};
  StepTuner tuner;
  tune_steps(tuner, steps, CycleAcceptance{1, 0, 1, 0}, true);
  const double gain = std::pow(1.1, -0.6);  // first cycle
  EXPECT_NEAR(std::log(steps.mu), std::log(0.001) + gain * 0.7, 1e-12);
  EXPECT_NEAR(std::log(steps.N), std::log(2000.0) - gain * 0.3, 1e-12);
  EXPECT_NEAR(std::log(steps.scale), std::log(0.5) + gain * 0.7, 1e-12);
  EXPECT_NEAR(std::log(steps.ridge), std::log(1.0) - gain * 0.3, 1e-12);
  EXPECT_EQ(tuner.cycle, 1);

  // Without rescale the ridge moves' steps are left alone.
  MoveSteps classic{0.001, 2000, 0.5, 1.0};
  tune_steps(tuner, classic, CycleAcceptance{1, 1, 1, 1}, false);
  EXPECT_EQ(classic.scale, 0.5);
  EXPECT_EQ(classic.ridge, 1.0);
}

TEST(StepTuning, HalfWidthsStayBelowThree) {
  MoveSteps steps{1, 1, 1, 1};
  StepTuner tuner;
  for (int i = 0; i < 2000; ++i) tune_steps(tuner, steps, CycleAcceptance{1, 1, 1, 1}, true);
  EXPECT_EQ(steps.scale, 3.0);
  EXPECT_EQ(steps.ridge, 3.0);
  EXPECT_GT(steps.mu, 1e10);  // the random-walk steps are not capped near 1
}

// A move whose acceptance probability falls with its step as exp(-step): the tuner
// settles where exp(-step) = 0.3, i.e. step = log(1 / 0.3) = 1.204, from either side.
TEST(StepTuning, SettlesWhereAcceptanceIsTheTarget) {
  for (double start : {0.01, 2.9}) {
    MoveSteps steps{start, start, start, start};
    StepTuner tuner;
    Rng rng;
    rng_seed(rng, 3);
    double sum = 0.0;
    const int cycles = 40000;
    for (int i = 0; i < cycles; ++i) {
      const auto ok = [&](double step) { return uniform01(rng) < std::exp(-step) ? 1 : 0; };
      tune_steps(tuner, steps, CycleAcceptance{ok(steps.mu), ok(steps.N), ok(steps.scale), ok(steps.ridge)}, true);
      if (i >= cycles / 2) sum += steps.scale;
    }
    EXPECT_NEAR(sum / (cycles / 2), std::log(1.0 / StepTuner::kTarget), 0.1) << "from " << start;
  }
}

TEST(StepTuning, PrintsTheTunedSteps) {
  testing::TempDir dir;
  {
    OutFile out(dir.file("t"), "w", "cannot open");
    print_tuned_steps(out, MoveSteps{0.0004, 300, 0.25, 1.5}, true);
    print_tuned_steps(out, MoveSteps{0.0004, 300, 0.25, 1.5}, false);
    out.close();
  }
  EXPECT_EQ(testing::read_file(dir.file("t")),
            "\ntuned after warm-up:\ntunemu 0.0004\ntuneN 300\ntunescale 0.25\ntuneridge 1.5\n"
            "\ntuned after warm-up:\ntunemu 0.0004\ntuneN 300\n");
}

}  // namespace
}  // namespace stepco
