// SPDX-License-Identifier: GPL-2.0-or-later
// The move of the multi-step model's P, when the run estimates it.
#include <cmath>

#include "moves/moves.hpp"

namespace stepco {

// Proposal: y' = y + step z, z standard normal, on y = logit(P / U), U the upper end of
// P's prior (B of uniform(0,B), kMultistepMaxP for a beta prior), the genealogy and theta
// kept. So P = U / (1 + e^(-y)) stays inside (0, U), and dP / dy = P (U - P) / U. The
// walk is symmetric in y; the density of P' given P is phi((y' - y) / step) / step
// divided by dP'/dy', so the Hastings ratio q(P' -> P) / q(P -> P') is
// (dP'/dy') / (dP/dy) = P' (U - P') / (P (U - P)), the Jacobian of the logit scale. The
// log ratio is
//   loglik(P') - loglik(P) + log p(P') - log p(P) + log(P' (U - P')) - log(P (U - P)),
// p the prior density (a beta prior's truncation at U cancels). score_at_theta rescores
// every branch at P' and keeps the current terms aside; a rejection puts them back, as in
// the mu and N moves. One normal, and a uniform when the ratio is below 1.
int update_multistep(ChainState& chain, double step, Rng& rng) { return update_multistep_weighted(chain, step, rng, 1.0); }

// jacobian_weight multiplies the Jacobian's log; 1 gives the move above bit for bit.
int update_multistep_weighted(ChainState& chain, double step, Rng& rng, double jacobian_weight) {
  const double z = normal01(rng);
  const double upper = multistep_upper_end(chain.multistep_prior);
  const double old_p = chain.multistep;
  const double y = std::log(old_p / (upper - old_p));
  const double proposed = upper / (1.0 + std::exp(-(y + step * z)));
  if (!(proposed > 0.0 && proposed < upper)) return 0;
  chain.multistep = proposed;
  const double new_loglik = score_at_theta(chain, chain.theta);
  const double log_ratio = (new_loglik - chain.loglik) +
                           (log_prior_density(proposed, chain.multistep_prior) -
                            log_prior_density(old_p, chain.multistep_prior)) +
                           jacobian_weight * (std::log(proposed * (upper - proposed)) - std::log(old_p * (upper - old_p)));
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

}  // namespace stepco
