// SPDX-License-Identifier: GPL-2.0-or-later
#include "mcmc_error.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "support/chain_ess.hpp"

namespace stepco::testing {

SeriesSummary summarize_series(const std::vector<double>& x) {
  const std::size_t n = x.size();
  if (n < 100) throw std::invalid_argument("series too short for an error estimate");
  const ChainEss e = chain_ess(x);
  if (!e.died_out) throw std::runtime_error("autocorrelation does not die out: chain far too short");
  SeriesSummary s;
  s.mean = e.mean;
  s.mcse = e.mcse;
  s.iact = e.iact;
  s.lags = static_cast<int>(e.lags);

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
