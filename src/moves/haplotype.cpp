// Haplotype move: one ancestral allele changed by one repeat unit.
#include <cmath>

#include "moves/moves.hpp"

namespace stepco {

// Proposal: a coalescence node X and a locus j, each uniform, and h[j] = X.hap[j] +/- 1
// with probability 1/2 each. The proposal is symmetric (Hastings term 0) and no time
// changes, so the ratio is exp(change of the two or three branches touching X).
// The acceptance uniform is drawn on every call, even when the ratio exceeds 1, so the
// move always consumes exactly four uniforms.
int update_haplotype(ChainState& chain, Rng& rng) {
  const int nloci = chain.nloci;
  const double theta = chain.theta;
  IVector h(1, nloci);

  const double u1 = uniform01(rng);
  const int k = static_cast<int>(u1 * (chain.n - 1));
  Node* x = chain.internal(k + 1);
  const double u2 = uniform01(rng);
  const int j = static_cast<int>(u2 * nloci) + 1;
  for (int i = 1; i <= nloci; ++i) h[i] = x->hap[i];
  const double u3 = uniform01(rng);
  if (u3 < 0.5) {
    h[j] = h[j] + 1;
  } else {
    h[j] = h[j] - 1;
  }

  const int* hp = h.base();
  Node* parent = x->parent;
  const double new_left =
      branch_loglik(x->left->hap, hp, x->time - x->left->time, theta, nloci);
  const double new_right =
      branch_loglik(x->right->hap, hp, x->time - x->right->time, theta, nloci);
  double new_parent = 0.0;
  double delta = 0.0;
  if (parent != nullptr) {
    // Left-of-parent orientation as in the node-time move; kept on rejection.
    if (parent->left != x) swap_children(parent);
    new_parent = branch_loglik(hp, parent->hap, parent->time - x->time, theta, nloci);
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
  for (int i = 1; i <= nloci; ++i) x->hap[i] = h[i];
  if (parent != nullptr) parent->term_left = new_parent;
  return 1;
}

}  // namespace stepco
