// SPDX-License-Identifier: GPL-2.0-or-later
// Monte Carlo standard error of the mean of a Markov chain's output.
#pragma once

#include <vector>

namespace stepco::testing {

struct SeriesSummary {
  double mean = 0;
  double mcse = 0;        // from Geyer's initial monotone sequence estimator
  double mcse_batch = 0;  // from 50 batch means, reported for comparison only
  double iact = 0;        // integrated autocorrelation time (variance inflation factor)
  int lags = 0;           // autocovariance lags the estimator used
};

// Geyer (1992): sums of adjacent autocovariance pairs Gamma_m = g(2m) + g(2m+1) are
// positive and decreasing for a reversible chain; the sum is truncated at the first
// non-positive pair and made monotone. Variance of the mean = (-g(0) + 2 sum Gamma_m) / n.
SeriesSummary summarize_series(const std::vector<double>& x);

}  // namespace stepco::testing
