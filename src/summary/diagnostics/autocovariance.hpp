// SPDX-License-Identifier: GPL-2.0-or-later
// Autocovariance of a series at every lag, by FFT so that long chains cost n log n.
#pragma once

#include <span>
#include <vector>

namespace stepco::summary {

// acov[k] = (1/n) * sum_{t=0}^{n-1-k} (x[t] - mean)(x[t+k] - mean) for k = 0..n-1: the
// biased estimate, as in Geyer (1992) and the reference ESS code. A series of zero
// variance gives all zeros.
std::vector<double> autocovariance(std::span<const double> x);

// Adds autocovariance(x) to sum[0..n-1] without allocating: for averaging over chains.
void accumulate_autocovariance(std::span<const double> x, std::span<double> sum);

}  // namespace stepco::summary
