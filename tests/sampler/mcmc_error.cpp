// SPDX-License-Identifier: GPL-2.0-or-later
#include "mcmc_error.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace stepco::testing {

SeriesSummary summarize_series(const std::vector<double>& x) {
  const std::size_t n = x.size();
  if (n < 100) throw std::invalid_argument("series too short for an error estimate");
  SeriesSummary s;
  long double sum = 0;
  for (double v : x) sum += v;
  const long double mean = sum / n;
  s.mean = static_cast<double>(mean);
  std::vector<long double> c(n);
  for (std::size_t i = 0; i < n; ++i) c[i] = x[i] - mean;
  auto autocov = [&](std::size_t k) {
    long double acc = 0;
    for (std::size_t i = 0; i + k < n; ++i) acc += c[i] * c[i + k];
    return acc / n;
  };
  const long double g0 = autocov(0);
  if (g0 == 0) return s;  // a constant series: no error to estimate
  long double total = 0, previous = 0;
  std::size_t m = 0;
  for (; 2 * m + 1 < n / 2; ++m) {
    long double pair = (m == 0 ? g0 : autocov(2 * m)) + autocov(2 * m + 1);
    if (pair <= 0) break;
    if (m > 0) pair = std::min(pair, previous);
    total += pair;
    previous = pair;
  }
  if (2 * m + 1 >= n / 2) throw std::runtime_error("autocorrelation does not die out: chain far too short");
  const long double var_mean = (-g0 + 2 * total) / n;
  s.mcse = static_cast<double>(std::sqrt(std::max(var_mean, 0.0L)));
  s.iact = static_cast<double>((-g0 + 2 * total) / g0);
  s.lags = static_cast<int>(2 * m);

  constexpr std::size_t batches = 50;
  const std::size_t len = n / batches;
  long double bsum = 0, bsq = 0;
  for (std::size_t b = 0; b < batches; ++b) {
    long double acc = 0;
    for (std::size_t i = b * len; i < (b + 1) * len; ++i) acc += x[i];
    const long double bm = acc / len;
    bsum += bm;
    bsq += bm * bm;
  }
  const long double bmean = bsum / batches;
  const long double bvar = (bsq - batches * bmean * bmean) / (batches - 1);
  s.mcse_batch = static_cast<double>(std::sqrt(std::max(bvar, 0.0L) / batches));
  return s;
}

}  // namespace stepco::testing
