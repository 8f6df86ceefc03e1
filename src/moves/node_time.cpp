// SPDX-License-Identifier: GPL-2.0-or-later
// Node-time move: a new coalescence time for one node, topology and alleles kept.
#include <algorithm>
#include <cmath>

#include "moves/acceptance.hpp"
#include "moves/moves.hpp"

namespace stepco {

// Proposal: a coalescence node X chosen uniformly (root included). An inner node's new
// time is uniform between its older child and its parent, a density that does not
// depend on the current time, so the Hastings term is 0. The root's new time is the
// older child's time plus an Exp(1) step; the Hastings term is then
// log[exp(-(t - lower)) / exp(-(t' - lower))] = t' - t.
// Ratio: exp(coalescent change + Hastings term + change of the branches touching X).
// Under growth the coalescent change is growth_logprior_change's (the proposal is the
// same, so the Hastings term is too): log r(t') - log r(t) and the Lambda of the
// lineage count's change between t and t'; -inf (a rejection) where Lambda overflows.
namespace {

// X's new branch terms: to its children and, below a parent, from the parent.
struct NewNodeTimeTerms {
  double left = 0.0;
  double right = 0.0;
  double parent = 0.0;
};

// The log ratio with X at new_time, written once for the branch terms of `terms`
// (ScoredTerms: the ratio's logarithm, the per-locus terms in the work space's rows 0, 1
// and 2; BoundedTerms: an upper bound of it). The log-likelihood change goes to
// delta_loglik.
template <class Terms>
double node_time_log_ratio(const Node* x, double new_time, double prior_and_hastings, const Terms& terms,
                           NewNodeTimeTerms& out, double& delta_loglik) {
  terms.children(0, 1, x->left, x->right, x->hap, new_time, out.left, out.right);
  double delta = (out.left - x->term_left) + (out.right - x->term_right);
  if (const Node* parent = x->parent; parent != nullptr) {
    out.parent = terms.branch(2, x->hap, parent->hap, parent->time - new_time);
    delta = delta + (out.parent - parent->term_left);
  }
  delta_loglik = delta;
  return prior_and_hastings + delta;
}

int node_time_move(ChainState& chain, Rng& rng, bool early) {
  const double u1 = uniform01(rng);
  const int k = static_cast<int>(u1 * (chain.n - 1));
  Node* x = chain.internal(k + 1);
  const double lower = std::max(x->left->time, x->right->time);
  const double t = x->time;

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
  Node* after = growth_logprior_change(delta_logprior, chain.first, x, new_time, chain, chain.demography);
  const double prior_and_hastings = delta_logprior + hastings;

  NewNodeTimeTerms terms;
  double delta_loglik = 0.0;
  double* const rows[3] = {chain.scratch_terms(0), chain.scratch_terms(1), chain.scratch_terms(2)};
  AcceptanceUniform u3(rng);
  const auto log_bound = [&] {
    NewNodeTimeTerms bounds;
    double delta_bound = 0.0;
    return node_time_log_ratio(x, new_time, prior_and_hastings, BoundedTerms{chain.theta, chain.nloci, chain.rates(), chain.multistep_for_bounds()}, bounds,
                               delta_bound);
  };
  const auto ratio = [&] {
    return std::exp(node_time_log_ratio(x, new_time, prior_and_hastings, ScoredTerms{chain.theta, chain.nloci, rows, chain.rates(), chain.multistep},
                                        terms, delta_loglik));
  };
  if (!accept_proposal(u3, early, log_bound, ratio)) return 0;

  chain.loglik += delta_loglik;
  chain.logprior_tree += delta_logprior;
  x->term_left = terms.left;
  x->term_right = terms.right;
  copy_locus_terms(chain, x->left, rows[0]);
  copy_locus_terms(chain, x->right, rows[1]);
  if (parent != nullptr) {
    copy_locus_terms(chain, x, rows[2]);
    // The two child branches grow by t' - t and the parent branch shrinks by as much.
    chain.tree_length += new_time - t;
    parent->term_left = terms.parent;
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
