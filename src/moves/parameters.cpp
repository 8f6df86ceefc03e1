// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter moves: reflected normal random walks on mu and on N.
#include <cmath>

#include "moves/moves.hpp"

namespace stepco {

namespace {

// Shared by both moves. Proposal: value' = |value + step * z|, z standard normal. The
// reflected walk is symmetric (the density of value -> value' equals that of
// value' -> value), so the Hastings term is 0 and the ratio is
// exp(loglik' + log prior(value') - loglik - log prior(value)).
// score_at_theta rewrites every branch term at the proposed theta and keeps the current
// ones aside; a rejection puts them back.
int update_scalar(ChainState& chain, double& value, const Prior& prior, double other,
                  double step, Rng& rng) {
  const double z = normal01(rng);
  double proposed = value + step * z;
  if (proposed < 0.0) proposed = -proposed;
  const double new_theta = 2.0 * proposed * other;
  const double new_loglik = score_at_theta(chain, new_theta);
  // The proposed value's prior, then the current one's, as the ratio reads; the order
  // changes nothing. Each is a function of its arguments alone and neither can print:
  // no message sink is passed, and the settings echo has stopped any run whose prior
  // type has no density.
  const double prior_new = log_prior_density(proposed, prior);
  const double prior_old = log_prior_density(value, prior);
  const double delta = new_loglik + prior_new - chain.loglik - prior_old;
  const double ratio = std::exp(delta);
  if (!(ratio > 1.0)) {
    const double u = uniform01(rng);
    if (!(u < ratio)) {
      restore_terms(chain);
      return 0;
    }
  }
  keep_scored_terms(chain);
  chain.theta = new_theta;
  value = proposed;
  chain.loglik = new_loglik;
  return 1;
}

}  // namespace

int update_mu(ChainState& chain, double step, Rng& rng) {
  return update_scalar(chain, chain.mu, chain.mu_prior, chain.N, step, rng);
}

int update_N(ChainState& chain, double step, Rng& rng) {
  return update_scalar(chain, chain.N, chain.N_prior, chain.mu, step, rng);
}

}  // namespace stepco
