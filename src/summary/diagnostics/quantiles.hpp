// SPDX-License-Identifier: GPL-2.0-or-later
// Order statistics of a sorted sample: quantiles, the median and the highest posterior
// density interval.
#pragma once

#include <span>
#include <utility>

namespace stepco::summary {

// Quantile of probability p in [0, 1] by linear interpolation between order statistics
// (the definition R's quantile() uses by default, type 7). `sorted` is ascending and
// not empty.
double quantile_sorted(std::span<const double> sorted, double p);

// Middle value, or the mean of the two middle values.
double median_sorted(std::span<const double> sorted);

// Shortest interval [x(i), x(i+g)] between order statistics with g = round(n * prob),
// kept within 1..n-1; on equal widths the lowest such interval. For a sample of one
// value both ends are that value.
std::pair<double, double> hpd_interval_sorted(std::span<const double> sorted, double prob);

}  // namespace stepco::summary
