// SPDX-License-Identifier: GPL-2.0-or-later
// The move of P of the calibration harness (see calibration.hpp).
#include <cmath>

#include "calibration/calibration.hpp"
#include "moves/moves.hpp"

namespace stepco::calibration {

// stepco's move of P (src/moves/multistep.cpp), the same draws, with its Jacobian
// log(P' (U - P')) - log(P (U - P)) left out: it samples P from the posterior divided by
// P (U - P), which piles it up at 0 and U.
int update_multistep_without_jacobian(ChainState& chain, double step, Rng& rng) {
  const double z = normal01(rng);
  const double upper = multistep_upper_end(chain.multistep_prior);
  const double old_p = chain.multistep;
  const double y = std::log(old_p / (upper - old_p));
  const double proposed = upper / (1.0 + std::exp(-(y + step * z)));
  if (!(proposed > 0.0 && proposed < upper)) return 0;
  chain.multistep = proposed;
  const double new_loglik = score_at_theta(chain, chain.theta);
  const double log_ratio = (new_loglik - chain.loglik) + (log_prior_density(proposed, chain.multistep_prior) -
                                                          log_prior_density(old_p, chain.multistep_prior));
  const double ratio = std::exp(log_ratio);
  if (!(ratio > 1.0) && !(uniform01(rng) < ratio)) {
    chain.multistep = old_p;
    restore_terms(chain);
    return 0;
  }
  keep_scored_terms(chain);
  chain.loglik = new_loglik;
  return 1;
}

}  // namespace stepco::calibration
