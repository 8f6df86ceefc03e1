// SPDX-License-Identifier: GPL-2.0-or-later
// Moves along the two ridges of the posterior: the data fix theta x (branch lengths)
// far better than either factor, and mu x N far better than either. Both moves change
// nothing the likelihood sees, so neither evaluates a single branch term.
#include <cmath>

#include "moves/moves.hpp"

namespace stepco {

namespace {

// log c uniform on (-step, step): one uniform.
double draw_log_scale(double step, Rng& rng) { return step * (2.0 * uniform01(rng) - 1.0); }

// Both moves draw the acceptance uniform on every call (two uniforms per call).
bool accept(double log_ratio, Rng& rng) { return uniform01(rng) < std::exp(log_ratio); }

}  // namespace

// Tree-scale move: every coalescence time t_i x c (i = 1..n-1) and N x 1/c, with
// log c ~ U(-step, step). The map (t, N, log c) -> (c t, N / c, -log c) is its own inverse
// and the proposal density of log c is symmetric, so the Hastings ratio is the Jacobian
// |d(c t, N / c, -log c) / d(t, N, log c)| = c^(n-1) * c^(-1) = c^(n-2) (block-triangular:
// the new times and N depend on log c, the new log c on nothing else).
// theta * (branch length) is unchanged, so the likelihood and every cached branch term
// stay as they are; the coalescent log density is linear in the times and becomes c times
// itself. Log ratio:
//   (c - 1) * logprior_tree + log p_N(N / c) - log p_N(N) + (n - 2) * log c.
//
// Under growth the move keeps the history in generations as it is: an estimated growth
// rate beta (per coalescent unit of N) becomes beta / c, so that beta t, the size at every
// time in generations and the growth per generation beta / N stay fixed, and an estimated
// start T becomes c T (T N generations stay fixed). A fixed beta or T stays as it is (it
// is no state of the chain). The map, with (beta, T) where estimated,
//   (t, N, beta, T, log c) -> (c t, N / c, beta / c, c T, -log c),
// is again an involution with a symmetric proposal; its Jacobian is block-triangular with
// the diagonal c (n - 1 times), 1/c, 1/c, c and -1, so
//   log J = (n - 2) log c - [beta estimated] log c + [T estimated] log c.
// The density of the scaled times under the scaled history is no multiple of the old one
// (log r(c t) is beta t: unchanged; each Lambda becomes c times itself, as e^(beta t) - 1
// over beta / c), so it is formed from the scaled times (growth_logprior_scaled; -inf,
// a rejection, where a Lambda overflows with beta fixed). Log ratio:
//   new density - logprior_tree + the prior ratios of N, beta and T + log J.
int update_tree_scale(ChainState& chain, double step, Rng& rng) {
  const double log_c = draw_log_scale(step, rng);
  const double c = std::exp(log_c);
  const double new_N = chain.N / c;
  // The proposed value's prior first, as in the random-walk moves (where the order
  // changes nothing either).
  const double prior_new = log_prior_density(new_N, chain.N_prior);
  const double prior_old = log_prior_density(chain.N, chain.N_prior);
  if (chain.demography.growth == Growth::kConstant) {
    const double log_ratio = (c - 1.0) * chain.logprior_tree + (prior_new - prior_old) +
                             static_cast<double>(chain.n - 2) * log_c;
    if (!accept(log_ratio, rng)) return 0;
    apply_tree_scale(chain, c, new_N);
    return 1;
  }
  const Demography scaled = scaled_demography(chain, c);
  double log_ratio = growth_logprior_scaled(chain, scaled, c) - chain.logprior_tree + (prior_new - prior_old) +
                     static_cast<double>(chain.n - 2) * log_c;
  if (chain.growth_estimated) {
    log_ratio += log_prior_density(scaled.beta, chain.growth_prior) -
                 log_prior_density(chain.demography.beta, chain.growth_prior) - log_c;
  }
  if (chain.start_estimated) {
    log_ratio += log_prior_density(scaled.start, chain.start_prior) -
                 log_prior_density(chain.demography.start, chain.start_prior) + log_c;
  }
  if (!accept(log_ratio, rng)) return 0;
  apply_tree_scale(chain, c, new_N);
  return 1;
}

Demography scaled_demography(const ChainState& chain, double c) {
  Demography d = chain.demography;
  if (chain.growth_estimated) d.beta = d.beta / c;
  if (chain.start_estimated) d.start = d.start * c;
  return d;
}

void apply_tree_scale(ChainState& chain, double c, double new_N) {
  for (Node* x = chain.first; x != nullptr; x = x->next) x->time *= c;
  chain.N = new_N;
  chain.theta = 2.0 * chain.N * chain.mu;
  chain.demography = scaled_demography(chain, c);
  // Recomputed rather than scaled: an O(n) sum, and it stops rounding from building up.
  chain.logprior_tree = growth_logprior(chain, chain.demography);
  chain.tree_length *= c;
}

// Ridge move: mu x c and N x 1/c, log c ~ U(-step, step); theta = 2 N mu is unchanged and
// so are the likelihood and the genealogy. Under growth the history's beta and T are
// per coalescent unit, which the move leaves as they are, so the genealogy's density does
// not change either (beta / N per generation does: it moves with N, as T N does). As above the map (mu, N, log c) ->
// (c mu, N / c, -log c) is an involution with a symmetric proposal, and its Jacobian is
// c * c^(-1) = 1. Log ratio: the priors only,
//   log p_mu(c mu) + log p_N(N / c) - log p_mu(mu) - log p_N(N).
// chain.theta keeps its value (the cached branch terms were computed with it); 2 N mu
// can differ from it by rounding only.
int update_ridge(ChainState& chain, double step, Rng& rng) {
  const double log_c = draw_log_scale(step, rng);
  const double c = std::exp(log_c);
  const double new_mu = chain.mu * c;
  const double new_N = chain.N / c;
  const double mu_new = log_prior_density(new_mu, chain.mu_prior);
  const double N_new = log_prior_density(new_N, chain.N_prior);
  const double mu_old = log_prior_density(chain.mu, chain.mu_prior);
  const double N_old = log_prior_density(chain.N, chain.N_prior);
  const double log_ratio = (mu_new + N_new) - (mu_old + N_old);
  if (!accept(log_ratio, rng)) return 0;
  chain.mu = new_mu;
  chain.N = new_N;
  return 1;
}

}  // namespace stepco
