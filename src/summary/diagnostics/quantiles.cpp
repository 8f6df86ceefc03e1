// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/diagnostics/quantiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace stepco::summary {

double quantile_sorted(std::span<const double> sorted, double p) {
  const std::size_t n = sorted.size();
  p = std::clamp(p, 0.0, 1.0);
  // Same arithmetic as R (1-based index, then (1 - h) * x[lo] + h * x[hi]) so that an
  // indicator x <= quantile splits the sample exactly where R's does.
  const double index = 1.0 + static_cast<double>(n - 1) * p;
  const double lo = std::floor(index);
  const double hi = std::ceil(index);
  const double x_lo = sorted[static_cast<std::size_t>(lo) - 1];
  const double x_hi = sorted[static_cast<std::size_t>(hi) - 1];
  if (index > lo && x_hi != x_lo) {
    const double h = index - lo;
    return (1.0 - h) * x_lo + h * x_hi;
  }
  return x_lo;
}

double median_sorted(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  const std::size_t half = n / 2;
  if (n % 2 == 1) return sorted[half];
  return (sorted[half - 1] + sorted[half]) / 2.0;
}

std::pair<double, double> hpd_interval_sorted(std::span<const double> sorted, double prob) {
  const std::size_t n = sorted.size();
  if (n < 2) return {sorted[0], sorted[0]};
  // nearbyint rounds halves to even, like R's round().
  double wanted = std::nearbyint(static_cast<double>(n) * prob);
  const std::size_t gap = static_cast<std::size_t>(std::clamp(wanted, 1.0, static_cast<double>(n - 1)));
  std::size_t best = 0;
  double best_width = sorted[gap] - sorted[0];
  for (std::size_t i = 1; i + gap < n; ++i) {
    const double width = sorted[i + gap] - sorted[i];
    if (width < best_width) {
      best_width = width;
      best = i;
    }
  }
  return {sorted[best], sorted[best + gap]};
}

}  // namespace stepco::summary
