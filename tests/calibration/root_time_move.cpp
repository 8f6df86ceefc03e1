// SPDX-License-Identifier: GPL-2.0-or-later
// The root-time move of the calibration harness (see calibration.hpp).
#include <algorithm>
#include <cmath>

#include "calibration/calibration.hpp"

namespace stepco::calibration {

int update_root_time(ChainState& chain, Rng& rng, double hastings_weight) {
  Node* root = chain.root;
  const double lower = std::max(root->left->time, root->right->time);
  const double t = root->time;
  const double proposed = lower - std::log(uniform01(rng));
  // The root is the oldest event: only the last interval, of 2 lineages, changes.
  const double prior_change = coalescent_interval_term(2, lower, proposed) - coalescent_interval_term(2, lower, t);
  // Per-locus terms go to the work space and become the cached ones on acceptance.
  // The chain's own terms: its rates of the loci and its multi-step P, if any.
  const double new_left = branch_terms(root->left->hap, root->hap, proposed - root->left->time, chain.theta,
                                       chain.nloci, chain.scratch_terms(0), chain.rates(), chain.multistep);
  const double new_right = branch_terms(root->right->hap, root->hap, proposed - root->right->time, chain.theta,
                                        chain.nloci, chain.scratch_terms(1), chain.rates(), chain.multistep);
  const double loglik_change = (new_left - root->term_left) + (new_right - root->term_right);
  const double hastings = hastings_weight * (proposed - t);
  if (!(uniform01(rng) < std::exp(prior_change + loglik_change + hastings))) return 0;
  root->time = proposed;
  root->term_left = new_left;
  root->term_right = new_right;
  copy_locus_terms(chain, root->left, chain.scratch_terms(0));
  copy_locus_terms(chain, root->right, chain.scratch_terms(1));
  chain.loglik += loglik_change;
  chain.logprior_tree += prior_change;
  chain.tree_length += 2.0 * (proposed - t);
  return 1;
}

}  // namespace stepco::calibration
