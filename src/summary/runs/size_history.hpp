// SPDX-License-Identifier: GPL-2.0-or-later
// The size of the population through time in runs with growth: per draw N(t) =
// N e^(-beta min(t, T)) at t coalescent units back, which is t N generations; for
// exponential growth T is unbounded. Summarised on a grid of times by the median and the
// 95% HPD interval over the draws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "genealogy/genealogy.hpp"
#include "summary/runs/analysis.hpp"

namespace stepco::summary {

struct SizeBand {
  Growth growth = Growth::kExponential;
  std::string unit;           // of the times: "generations", or "years" with a generation time
  std::vector<double> times;  // back from the present (0), increasing
  std::vector<double> median, low, high;  // the size in individuals at each time; low, high the 95% HPD
};

// The growth of every run as its settings name it; none when a run's settings are not
// known or do not say, or the runs differ. RUN.demography alone cannot tell: its T column
// holds the tree height under exponential growth.
std::optional<Growth> runs_growth(const Analysis& a);

// Most draws a band is formed from: more are thinned evenly (every k-th of each chain).
inline constexpr std::size_t kBandDraws = 40000;

// The band on `points` times evenly from 0 to the upper end of the 95% HPD interval of
// the TMRCA (in years with a generation time, each draw's years per generation turning
// its times into generations); none without growth in every run or without its kind.
std::optional<SizeBand> size_band(const Analysis& a, std::size_t points = 101);

}  // namespace stepco::summary
