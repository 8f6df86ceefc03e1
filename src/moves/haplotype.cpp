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
// move always consumes exactly four uniforms; a uniform at or above an upper bound of
// the ratio rejects before the new terms are computed (see kBoundBelowOne).
// Only locus j of those branches changes: their other per-locus terms are kept and the
// sums formed again in locus order, which gives branch_loglik's bits.
namespace {

// An upper bound of branch_with_locus's sum without forming it: the branch's current
// term with locus j's term exchanged for the bound of the new one. The sums are rounded
// (the current one is the same locus-order sum of the current terms); the slack exceeds
// the rounding errors of both sums of nloci terms and of the exchange itself.
double branch_with_locus_bound(const ChainState& chain, const Node* lower, const Node* upper, double branch_term,
                               int j, int new_d) {
  const double bound = locus_term_bound(new_d, ((upper->time - lower->time) * chain.theta) * 0.5);
  const double old_j = chain.locus_terms(chain.index(lower))[j];
  const double slack =
      (chain.nloci + 4) * 0x1p-50 * (std::fabs(branch_term) + std::fabs(old_j) + std::fabs(bound) + 1.0);
  return ((branch_term - old_j) + bound) + slack;
}

int haplotype_move(ChainState& chain, Rng& rng, bool early) {
  const int nloci = chain.nloci;

  const double u1 = uniform01(rng);
  const int k = static_cast<int>(u1 * (chain.n - 1));
  Node* x = chain.internal(k + 1);
  const double u2 = uniform01(rng);
  const int j = static_cast<int>(u2 * nloci) + 1;
  const double u3 = uniform01(rng);
  const int v = u3 < 0.5 ? x->hap[j] + 1 : x->hap[j] - 1;
  // Left-of-parent orientation as in the node-time move; kept on rejection.
  Node* parent = x->parent;
  if (parent != nullptr && parent->left != x) swap_children(parent);
  // Nothing is drawn while the ratio is formed, so the acceptance uniform can come first.
  const double u4 = uniform01(rng);

  const int d_left = std::abs(x->left->hap[j] - v);
  const int d_right = std::abs(x->right->hap[j] - v);
  const int d_parent = parent != nullptr ? std::abs(v - parent->hap[j]) : 0;
  if (early) {
    // The ratio's expression below with each new branch term replaced by its bound.
    const double left = branch_with_locus_bound(chain, x->left, x, x->term_left, j, d_left);
    const double right = branch_with_locus_bound(chain, x->right, x, x->term_right, j, d_right);
    double bound = (right - x->term_right) + (left - x->term_left);
    if (parent != nullptr)
      bound = (branch_with_locus_bound(chain, x, parent, parent->term_left, j, d_parent) - parent->term_left) + bound;
    if (u4 >= ratio_ceiling(bound)) return 0;
  }

  double left_j = 0.0;
  double right_j = 0.0;
  double parent_j = 0.0;
  const double new_left = branch_with_locus(chain, x->left, x, j, d_left, left_j);
  const double new_right = branch_with_locus(chain, x->right, x, j, d_right, right_j);
  double new_parent = 0.0;
  double delta = 0.0;
  if (parent != nullptr) {
    new_parent = branch_with_locus(chain, x, parent, j, d_parent, parent_j);
    delta = (new_parent - parent->term_left) +
            ((new_right - x->term_right) + (new_left - x->term_left));
  } else {
    delta = (new_right - x->term_right) + (new_left - x->term_left);
  }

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

}  // namespace

int update_haplotype(ChainState& chain, Rng& rng) { return haplotype_move(chain, rng, true); }

int update_haplotype_plain(ChainState& chain, Rng& rng) { return haplotype_move(chain, rng, false); }

}  // namespace stepco
