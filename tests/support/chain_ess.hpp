// SPDX-License-Identifier: GPL-2.0-or-later
// Effective sample size and Monte Carlo standard error of the mean of one chain, for the
// tests that judge a chain's output: Geyer's (1992) initial monotone sequence estimator,
// written plainly (autocovariances lag by lag, long double sums). It is also the plain
// reference of stepco-summary's FFT-based estimator, and a test checks that they agree.
#pragma once

#include <cstddef>
#include <span>

namespace stepco::testing {

struct ChainEss {
  double mean = 0;
  double variance = 0;   // g(0), the autocovariance at lag 0 (divisor n)
  double iact = 1;       // integrated autocorrelation time: Var(mean) = iact g(0) / n
  double ess = 0;        // n / iact
  double mcse = 0;       // sqrt(iact g(0) / n)
  std::size_t lags = 0;  // autocovariance lags summed
  bool died_out = true;  // false: the pair sums were still positive at half the chain
};

// Sums of adjacent pairs of autocovariances, G(m) = g(2m) + g(2m+1), are positive and
// decreasing for a reversible chain: they are added while positive, none above the one
// before, at lags below n/2 (further ones rest on fewer than half the draws), and
// iact = (-g(0) + 2 sum G(m)) / g(0), at least 1/n. A constant chain, or one of fewer
// than four draws, is taken as independent draws: iact 1, ESS n.
ChainEss chain_ess(std::span<const double> x);

}  // namespace stepco::testing
