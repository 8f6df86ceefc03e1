// SPDX-License-Identifier: GPL-2.0-or-later
// Haplotype move: one ancestral allele changed by one repeat unit.
#include <cmath>
#include <cstdlib>

#include "moves/acceptance.hpp"
#include "moves/moves.hpp"

namespace stepco {

double branch_with_locus(const ChainState& chain, const Node* lower, const Node* upper, int j,
                         int new_d, double& new_term) {
  const int nloci = chain.nloci;
  const double* terms = chain.locus_terms(chain.index(lower));
  // A summed-out allele at locus j (a leaf's) keeps its term of 0 whatever X's allele.
  bool found = summed_out(lower->hap[j]);
  if (found) new_term = 0.0;
  // Another locus of the branch with the same difference has the same term already
  // (when the loci share one rate; a summed-out locus's difference, near 2^30, is never
  // new_d).
  for (int i = 1; i <= nloci && !found && chain.rates() == nullptr; ++i) {
    if (i != j && std::abs(upper->hap[i] - lower->hap[i]) == new_d) {
      new_term = terms[i];
      found = true;
    }
  }
  if (!found) {
    const double x = chain.locus_x(((upper->time - lower->time) * chain.theta) * 0.5, j);
    new_term = chain_locus_term(chain, new_d, x);
  }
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

// The sources of a branch's new term when locus j's difference becomes new_d: the term
// itself, from branch_with_locus (locus j's new term to new_term), ...
struct LocusScoredTerms {
  const ChainState& chain;
  double branch(const Node* lower, const Node* upper, double, int j, int new_d, double& new_term) const {
    return branch_with_locus(chain, lower, upper, j, new_d, new_term);
  }
};

// ... or an upper bound of it without forming the sum: the branch's current term
// `branch_term` with locus j's term exchanged for the bound of the new one. The sums are
// rounded (the current one is the same locus-order sum of the current terms); the slack
// exceeds the rounding errors of both sums of nloci terms and of the exchange itself.
struct LocusBoundedTerms {
  const ChainState& chain;
  double branch(const Node* lower, const Node* upper, double branch_term, int j, int new_d, double&) const {
    const double bound = summed_out(lower->hap[j])
                             ? 0.0
                             : locus_term_bound(new_d, chain.locus_x(((upper->time - lower->time) * chain.theta) * 0.5, j),
                                                chain.multistep_for_bounds());
    const double old_j = chain.locus_terms(chain.index(lower))[j];
    const double slack =
        (chain.nloci + 4) * 0x1p-50 * (std::fabs(branch_term) + std::fabs(old_j) + std::fabs(bound) + 1.0);
    return ((branch_term - old_j) + bound) + slack;
  }
};

// The new terms of the branches touching X, and the new terms of locus j on them.
struct NewHaplotypeTerms {
  double left = 0.0;
  double right = 0.0;
  double parent = 0.0;
  double left_j = 0.0;
  double right_j = 0.0;
  double parent_j = 0.0;
};

// The log ratio when X's allele at locus j makes the differences d_left, d_right and
// d_parent to its children and its parent, written once for the terms of `terms`
// (LocusScoredTerms: the ratio's logarithm; LocusBoundedTerms: an upper bound of it).
template <class Terms>
double haplotype_log_ratio(const Node* x, int j, int d_left, int d_right, int d_parent, const Terms& terms,
                           NewHaplotypeTerms& out) {
  out.left = terms.branch(x->left, x, x->term_left, j, d_left, out.left_j);
  out.right = terms.branch(x->right, x, x->term_right, j, d_right, out.right_j);
  double delta = (out.right - x->term_right) + (out.left - x->term_left);
  if (const Node* parent = x->parent; parent != nullptr) {
    out.parent = terms.branch(x, parent, parent->term_left, j, d_parent, out.parent_j);
    delta = (out.parent - parent->term_left) + delta;
  }
  return delta;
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
  // The acceptance uniform, drawn here on every call: nothing is drawn while the ratio
  // is formed, so it can come first.
  AcceptanceUniform u4(rng);
  u4();

  const int d_left = std::abs(x->left->hap[j] - v);
  const int d_right = std::abs(x->right->hap[j] - v);
  const int d_parent = parent != nullptr ? std::abs(v - parent->hap[j]) : 0;
  NewHaplotypeTerms terms;
  double delta = 0.0;
  const auto log_bound = [&] {
    NewHaplotypeTerms bounds;
    return haplotype_log_ratio(x, j, d_left, d_right, d_parent, LocusBoundedTerms{chain}, bounds);
  };
  const auto ratio = [&] {
    delta = haplotype_log_ratio(x, j, d_left, d_right, d_parent, LocusScoredTerms{chain}, terms);
    return std::exp(delta);
  };
  if (!accept_proposal(u4, early, log_bound, ratio)) return 0;

  chain.loglik += delta;
  x->term_left = terms.left;
  x->term_right = terms.right;
  chain.locus_terms(chain.index(x->left))[j] = terms.left_j;
  chain.locus_terms(chain.index(x->right))[j] = terms.right_j;
  set_allele(chain, x, j, v);
  if (parent != nullptr) {
    parent->term_left = terms.parent;
    chain.locus_terms(chain.index(x))[j] = terms.parent_j;
  }
  return 1;
}

}  // namespace

int update_haplotype(ChainState& chain, Rng& rng) { return haplotype_move(chain, rng, true); }

int update_haplotype_plain(ChainState& chain, Rng& rng) { return haplotype_move(chain, rng, false); }

}  // namespace stepco
