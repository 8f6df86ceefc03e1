// SPDX-License-Identifier: GPL-2.0-or-later
// Moves of the population history's growth rate and start, when the run estimates them.
#include <cmath>

#include "moves/moves.hpp"

namespace stepco {

namespace {

// Proposal: log v' = log v + step z, z standard normal, the genealogy kept. The walk is
// symmetric in log v, so in v the proposal density is phi((log v' - log v) / step) /
// (step v'), and the Hastings ratio q(v' -> v) / q(v -> v') is v' / v: the Jacobian of
// the log scale. Only the coalescent density sees v (the likelihood reads theta and the
// branch lengths), so the log ratio is
//   growth_logprior(v') - logprior_tree + log p(v') - log p(v) + log v' - log v.
// A new density that is not finite (a Lambda overflowed) rejects; the uniform is drawn
// only when the ratio is below 1. One normal, and a uniform at most.
int update_history_value(ChainState& chain, double Demography::*value, const Prior& prior, double step,
                         Rng& rng) {
  const double z = normal01(rng);
  const double old_value = chain.demography.*value;
  const double log_step = step * z;
  Demography proposed = chain.demography;
  proposed.*value = old_value * std::exp(log_step);
  if (!(proposed.*value > 0.0) || !std::isfinite(proposed.*value)) return 0;
  const double new_density = growth_logprior(chain, proposed);
  if (!std::isfinite(new_density)) return 0;
  const double log_ratio = new_density - chain.logprior_tree + log_prior_density(proposed.*value, prior) -
                           log_prior_density(old_value, prior) + log_step;
  const double ratio = std::exp(log_ratio);
  if (!(ratio > 1.0) && !(uniform01(rng) < ratio)) return 0;
  chain.demography = proposed;
  chain.logprior_tree = new_density;
  return 1;
}

}  // namespace

int update_growth_rate(ChainState& chain, double step, Rng& rng) {
  return update_history_value(chain, &Demography::beta, chain.growth_prior, step, rng);
}

int update_growth_start(ChainState& chain, double step, Rng& rng) {
  return update_history_value(chain, &Demography::start, chain.start_prior, step, rng);
}

}  // namespace stepco
