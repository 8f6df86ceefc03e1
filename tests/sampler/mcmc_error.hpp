// SPDX-License-Identifier: GPL-2.0-or-later
// Monte Carlo standard error of the mean of a Markov chain's output.
#pragma once

#include <vector>

namespace stepco::testing {

struct SeriesSummary {
  double mean = 0;
  double mcse = 0;        // from Geyer's initial monotone sequence estimator (chain_ess)
  double mcse_batch = 0;  // from 50 batch means, reported for comparison only
  double iact = 0;        // integrated autocorrelation time (variance inflation factor)
  int lags = 0;           // autocovariance lags the estimator used
};

// The error of chain_ess, refusing a series too short for it: fewer than 100 draws, or
// an autocorrelation still positive at half the series.
SeriesSummary summarize_series(const std::vector<double>& x);

}  // namespace stepco::testing
