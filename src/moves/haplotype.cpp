// SPDX-License-Identifier: GPL-2.0-or-later
// Haplotype move: one ancestral allele changed by one repeat unit.
#include <cmath>
#include <cstdlib>

#include "moves/moves.hpp"

namespace stepco {

double branch_with_locus(const ChainState& chain, const Node* lower, const Node* upper, int j,
                         int new_d, double& new_term) {
  const int nloci = chain.nloci;
  const double* terms = chain.locus_terms(chain.index(lower));
  // Another locus of the branch with the same difference has the same term already.
  bool found = false;
  for (int i = 1; i <= nloci && !found; ++i) {
    if (i != j && std::abs(upper->hap[i] - lower->hap[i]) == new_d) {
      new_term = terms[i];
      found = true;
    }
  }
  if (!found) new_term = locus_term(new_d, ((upper->time - lower->time) * chain.theta) * 0.5);
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) sum = sum + (i == j ? new_term : terms[i]);
  return sum;
}

// Proposal: a coalescence node X and a locus j, each uniform, and h[j] = X.hap[j] +/- 1
// with probability 1/2 each. The proposal is symmetric (Hastings term 0) and no time
// changes, so the ratio is exp(change of the two or three branches touching X).
// The acceptance uniform is drawn on every call, even when the ratio exceeds 1, so the
// move always consumes exactly four uniforms.
// Only locus j of those branches changes: their other per-locus terms are kept and the
// sums formed again in locus order, which gives branch_loglik's bits.
int update_haplotype(ChainState& chain, Rng& rng) {
  const int nloci = chain.nloci;

  const double u1 = uniform01(rng);
  const int k = static_cast<int>(u1 * (chain.n - 1));
  Node* x = chain.internal(k + 1);
  const double u2 = uniform01(rng);
  const int j = static_cast<int>(u2 * nloci) + 1;
  const double u3 = uniform01(rng);
  const int v = u3 < 0.5 ? x->hap[j] + 1 : x->hap[j] - 1;

  Node* parent = x->parent;
  double left_j = 0.0;
  double right_j = 0.0;
  double parent_j = 0.0;
  const double new_left = branch_with_locus(chain, x->left, x, j, std::abs(x->left->hap[j] - v), left_j);
  const double new_right =
      branch_with_locus(chain, x->right, x, j, std::abs(x->right->hap[j] - v), right_j);
  double new_parent = 0.0;
  double delta = 0.0;
  if (parent != nullptr) {
    // Left-of-parent orientation as in the node-time move; kept on rejection.
    if (parent->left != x) swap_children(parent);
    new_parent = branch_with_locus(chain, x, parent, j, std::abs(v - parent->hap[j]), parent_j);
    delta = (new_parent - parent->term_left) +
            ((new_right - x->term_right) + (new_left - x->term_left));
  } else {
    delta = (new_right - x->term_right) + (new_left - x->term_left);
  }

  const double u4 = uniform01(rng);
  if (!(u4 < std::exp(delta))) return 0;

  chain.loglik += delta;
  x->term_left = new_left;
  x->term_right = new_right;
  chain.locus_terms(chain.index(x->left))[j] = left_j;
  chain.locus_terms(chain.index(x->right))[j] = right_j;
  set_allele(chain, x, j, v);
  if (parent != nullptr) {
    parent->term_left = new_parent;
    chain.locus_terms(chain.index(x))[j] = parent_j;
  }
  return 1;
}

}  // namespace stepco
