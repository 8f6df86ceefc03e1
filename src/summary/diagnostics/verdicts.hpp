// SPDX-License-Identifier: GPL-2.0-or-later
// Plain-language verdicts on a summary: convergence, what the priors let the data
// identify, and the acceptance proportions of the moves.
#pragma once

#include <cstddef>

#include <string>
#include <vector>

#include "summary/runs/analysis.hpp"

namespace stepco::summary {

inline constexpr double kRhatLimit = 1.01;
inline constexpr double kEssLimit = 400;
// Below this many draws a chain, the autocorrelations behind ESS and R-hat are estimated
// from too few lags and halves for the figures (and the verdicts on them) to hold.
inline constexpr std::size_t kShortChainDraws = 100;
// A posterior of mu whose sd of ln mu is at least this share of its prior's has learnt
// little from the data (its variance shrank by less than half).
inline constexpr double kMuPriorLikeness = 0.7;

struct Verdicts {
  std::vector<std::string> problems;  // each says what is wrong and what to do
  bool converged = false;             // no R-hat or ESS problem
};

Verdicts judge(const Analysis& analysis);

}  // namespace stepco::summary
