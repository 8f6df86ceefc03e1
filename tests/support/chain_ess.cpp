// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/chain_ess.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace stepco::testing {

ChainEss chain_ess(std::span<const double> x) {
  const std::size_t n = x.size();
  ChainEss s;
  s.ess = static_cast<double>(n);
  if (n == 0) return s;
  long double sum = 0;
  for (double v : x) sum += v;
  const long double mean = sum / n;
  s.mean = static_cast<double>(mean);
  std::vector<long double> c(n);
  for (std::size_t i = 0; i < n; ++i) c[i] = x[i] - mean;
  const auto autocov = [&](std::size_t k) {
    long double acc = 0;
    for (std::size_t i = 0; i + k < n; ++i) acc += c[i] * c[i + k];
    return acc / n;
  };
  const long double g0 = autocov(0);
  s.variance = static_cast<double>(g0);
  if (n < 4 || g0 == 0) {
    s.mcse = static_cast<double>(std::sqrt(g0 / n));
    return s;
  }
  long double total = 0, previous = 0;
  std::size_t m = 0;
  for (; 2 * m + 1 < n / 2; ++m) {
    long double pair = (m == 0 ? g0 : autocov(2 * m)) + autocov(2 * m + 1);
    if (pair <= 0) break;
    if (m > 0) pair = std::min(pair, previous);
    total += pair;
    previous = pair;
  }
  s.died_out = 2 * m + 1 < n / 2;
  s.lags = 2 * m;
  const long double iact = std::max((-g0 + 2 * total) / g0, 1.0L / n);
  s.iact = static_cast<double>(iact);
  s.ess = static_cast<double>(n / iact);
  s.mcse = static_cast<double>(std::sqrt(iact * g0 / n));
  return s;
}

}  // namespace stepco::testing
