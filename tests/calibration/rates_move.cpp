// SPDX-License-Identifier: GPL-2.0-or-later
// The rates move of the calibration harness (see calibration.hpp).
#include <algorithm>
#include <cmath>

#include "calibration/calibration.hpp"

namespace stepco::calibration {

// stepco's trade move (src/moves/locus_rates.cpp), the same draws in the same order, with
// the logit walk's Jacobian log(r_i' r_j' / (r_i r_j)) times `jacobian_weight`: 1 is
// stepco's move draw for draw, 0 the walk taken as symmetric in the share itself.
int update_locus_rates_jacobian(ChainState& chain, double step, Rng& rng, double jacobian_weight) {
  const int nloci = chain.nloci;
  const auto index = [&](int count) { return std::min(count, 1 + static_cast<int>(uniform01(rng) * count)); };
  const int i = index(nloci);
  int j = index(nloci - 1);
  if (j >= i) ++j;
  const double z = normal01(rng);
  const double ri = chain.locus_rates[i];
  const double rj = chain.locus_rates[j];
  const double s = ri + rj;
  const double logit = (std::log(ri) - std::log(rj)) + step * z;
  double new_ri = 0.0, new_rj = 0.0;
  if (logit > 0.0) {
    new_rj = s / (1.0 + std::exp(logit));
    new_ri = s - new_rj;
  } else {
    new_ri = s / (1.0 + std::exp(-logit));
    new_rj = s - new_ri;
  }
  if (!(new_ri > 0.0) || !(new_rj > 0.0)) return 0;
  const double new_loglik = rescore_locus_pair(chain, i, j, new_ri, new_rj);
  // The prior's exponents a - 1, and the Jacobian's 1 weighted.
  const double log_i = std::log(new_ri / ri), log_j = std::log(new_rj / rj);
  const double log_ratio = (new_loglik - chain.loglik) + (chain.rate_prior_alpha[i] - 1.0) * log_i +
                           (chain.rate_prior_alpha[j] - 1.0) * log_j + jacobian_weight * (log_i + log_j);
  const double ratio = std::exp(log_ratio);
  if (!(ratio > 1.0) && !(uniform01(rng) < ratio)) {
    restore_locus_pair(chain, i, j);
    return 0;
  }
  chain.locus_rates[i] = new_ri;
  chain.locus_rates[j] = new_rj;
  chain.loglik = new_loglik;
  return 1;
}

}  // namespace stepco::calibration
