// SPDX-License-Identifier: GPL-2.0-or-later
// Node-time move: a new coalescence time for one node, topology and alleles kept.
#include <algorithm>
#include <cmath>

#include "moves/moves.hpp"

namespace stepco {

// Proposal: a coalescence node X chosen uniformly (root included). An inner node's new
// time is uniform between its older child and its parent, a density that does not
// depend on the current time, so the Hastings term is 0. The root's new time is the
// older child's time plus an Exp(1) step; the Hastings term is then
// log[exp(-(t - lower)) / exp(-(t' - lower))] = t' - t.
// Ratio: exp(coalescent change + Hastings term + change of the branches touching X).
namespace {

// X's two child branches at new_time, into the work space's rows 0 and 1 (one
// LocusTerms when the children have one time).
void score_new_children(ChainState& chain, const Node* x, double new_time, double& left, double& right) {
  LocusTerms at_left(branch_x(new_time - x->left->time, chain.theta));
  left = branch_terms(at_left, x->left->hap, x->hap, chain.nloci, chain.scratch_terms(0));
  if (x->right->time == x->left->time) {
    right = branch_terms(at_left, x->right->hap, x->hap, chain.nloci, chain.scratch_terms(1));
  } else {
    LocusTerms at_right(branch_x(new_time - x->right->time, chain.theta));
    right = branch_terms(at_right, x->right->hap, x->hap, chain.nloci, chain.scratch_terms(1));
  }
}

// An upper bound of the log ratio: the ratio's expression with X's new branch terms
// replaced by their bounds (see kBoundBelowOne).
double node_time_log_ratio_bound(const ChainState& chain, const Node* x, double new_time, double prior_and_hastings) {
  const double theta = chain.theta;
  const int nloci = chain.nloci;
  const double left = branch_term_bound(x->left->hap, x->hap, new_time - x->left->time, theta, nloci);
  const double right = branch_term_bound(x->right->hap, x->hap, new_time - x->right->time, theta, nloci);
  double delta = (left - x->term_left) + (right - x->term_right);
  if (const Node* parent = x->parent; parent != nullptr)
    delta = delta + (branch_term_bound(x->hap, parent->hap, parent->time - new_time, theta, nloci) -
                     parent->term_left);
  return prior_and_hastings + delta;
}

int node_time_move(ChainState& chain, Rng& rng, bool early) {
  const double u1 = uniform01(rng);
  const int k = static_cast<int>(u1 * (chain.n - 1));
  Node* x = chain.internal(k + 1);
  const double lower = std::max(x->left->time, x->right->time);
  const double t = x->time;
  const double theta = chain.theta;
  const int nloci = chain.nloci;

  Node* parent = x->parent;
  double new_time = 0.0;
  double hastings = 0.0;
  if (parent != nullptr) {
    // Bring X to the parent's left so that term_left is the cached term of the branch
    // to X; the exchange stays on rejection, it only reorders the parent's children.
    if (parent->left != x) swap_children(parent);
    const double u2 = uniform01(rng);
    new_time = lower + u2 * (parent->time - lower);
  } else {
    const double u2 = uniform01(rng);
    new_time = lower - std::log(u2);
    hastings = new_time - t;
  }
  double delta_logprior = 0.0;
  Node* after = coalescent_logprior_change(delta_logprior, chain.first, x, new_time, chain);

  double u3 = 0.0;
  bool drawn = false;
  if (early) {
    const double bound = node_time_log_ratio_bound(chain, x, new_time, delta_logprior + hastings);
    if (bound < kBoundBelowOne) {
      u3 = uniform01(rng);
      drawn = true;
      if (u3 >= ratio_ceiling(bound)) return 0;
    }
  }

  double new_left = 0.0;
  double new_right = 0.0;
  double new_parent = 0.0;
  double delta_loglik = 0.0;
  score_new_children(chain, x, new_time, new_left, new_right);
  if (parent != nullptr) {
    new_parent = branch_terms(x->hap, parent->hap, parent->time - new_time, theta, nloci,
                              chain.scratch_terms(2));
    delta_loglik = (new_left - x->term_left) + (new_right - x->term_right) +
                   (new_parent - parent->term_left);
  } else {
    delta_loglik = (new_left - x->term_left) + (new_right - x->term_right);
  }

  const double ratio = std::exp(delta_logprior + hastings + delta_loglik);
  if (!(ratio > 1.0)) {
    if (!drawn) u3 = uniform01(rng);
    if (!(u3 < ratio)) return 0;
  } else {
    STEPCO_ASSERT(!drawn);  // the bound said the ratio was below 1
  }

  chain.loglik += delta_loglik;
  chain.logprior_tree += delta_logprior;
  x->term_left = new_left;
  x->term_right = new_right;
  copy_locus_terms(chain, x->left, chain.scratch_terms(0));
  copy_locus_terms(chain, x->right, chain.scratch_terms(1));
  if (parent != nullptr) {
    copy_locus_terms(chain, x, chain.scratch_terms(2));
    // The two child branches grow by t' - t and the parent branch shrinks by as much.
    chain.tree_length += new_time - t;
    parent->term_left = new_parent;
  } else {
    chain.tree_length += 2.0 * (new_time - t);
  }
  move_event(chain, after, x, new_time);
  return 1;
}

}  // namespace

int update_node_time(ChainState& chain, Rng& rng) { return node_time_move(chain, rng, true); }

int update_node_time_plain(ChainState& chain, Rng& rng) { return node_time_move(chain, rng, false); }

}  // namespace stepco
