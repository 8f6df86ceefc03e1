// SPDX-License-Identifier: GPL-2.0-or-later
// The tree-scale move of the calibration harness (see calibration.hpp).
#include <cmath>

#include "calibration/calibration.hpp"
#include "moves/moves.hpp"

namespace stepco::calibration {

// stepco's tree-scale move (src/moves/rescale.cpp) with its Jacobian exponent n - 2
// shifted by `jacobian_offset`: the same draws in the same order, so an offset of 0 is
// stepco's move draw for draw (a test holds it to that).
int update_tree_scale_jacobian(ChainState& chain, double step, Rng& rng, double jacobian_offset) {
  const double log_c = step * (2.0 * uniform01(rng) - 1.0);
  const double c = std::exp(log_c);
  const double new_N = chain.N / c;
  const double prior_change = log_prior_density(new_N, chain.N_prior) - log_prior_density(chain.N, chain.N_prior);
  const double log_jacobian = (static_cast<double>(chain.n - 2) + jacobian_offset) * log_c;
  if (!(uniform01(rng) < std::exp((c - 1.0) * chain.logprior_tree + prior_change + log_jacobian))) return 0;
  apply_tree_scale(chain, c, new_N);
  return 1;
}

int update_tree_scale_without_growth(ChainState& chain, double step, Rng& rng) {
  const double log_c = step * (2.0 * uniform01(rng) - 1.0);
  const double c = std::exp(log_c);
  const double new_N = chain.N / c;
  const double prior_change = log_prior_density(new_N, chain.N_prior) - log_prior_density(chain.N, chain.N_prior);
  const double log_jacobian = static_cast<double>(chain.n - 2) * log_c;
  if (!(uniform01(rng) < std::exp((c - 1.0) * chain.logprior_tree + prior_change + log_jacobian))) return 0;
  apply_tree_scale(chain, c, new_N);
  return 1;
}

}  // namespace stepco::calibration
