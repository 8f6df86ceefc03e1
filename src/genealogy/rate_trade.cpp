// SPDX-License-Identifier: GPL-2.0-or-later
// Rescoring of the two loci whose rates the trade move changes: only their terms change,
// on every branch.
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "genealogy/genealogy.hpp"

namespace stepco {

// Each branch's two terms (chain_locus_term's bits at the new rates, as a whole rescoring
// forms them), the branch's sum over every locus in locus order (as branch_terms sums),
// and the total as tree_loglik sums. The replaced node terms go to the parameter moves'
// spare place (saved_terms), the replaced per-locus terms to their entries of the spare
// per-locus table.
double rescore_locus_pair(ChainState& chain, int i, int j, double ri, double rj) {
  const int nloci = chain.nloci;
  double* saved = chain.scratch.saved_terms.data();
  double* spare = chain.scratch.locus_terms.data();
  double total = 0.0;
  for (Node* c = chain.first; c != nullptr; c = c->next) {
    const int place = 2 * (chain.index(c) - chain.n);
    saved[place - 2] = c->term_left;
    saved[place - 1] = c->term_right;
    double sums[2];
    int side = 0;
    for (const Node* child : {c->left, c->right}) {
      const int lower = chain.index(child);
      const double x = branch_x(c->time - child->time, chain.theta);
      double* terms = chain.locus_terms(lower);
      double* kept = spare + static_cast<std::ptrdiff_t>(lower) * nloci;
      kept[i] = terms[i];
      kept[j] = terms[j];
      // A leaf's summed-out allele adds 0 at its locus whatever the rate.
      for (const auto& [l, r] : {std::pair{i, ri}, std::pair{j, rj}}) {
        terms[l] = summed_out(c->hap[l], child->hap[l]) ? 0.0 : chain_locus_term(chain, std::abs(c->hap[l] - child->hap[l]), r * x);
      }
      double sum = 0.0;
      for (int l = 1; l <= nloci; ++l) sum = sum + terms[l];
      sums[side++] = sum;
    }
    c->term_left = sums[0];
    c->term_right = sums[1];
    total = (c->term_right + c->term_left) + total;
  }
  return total;
}

void restore_locus_pair(ChainState& chain, int i, int j) {
  const double* saved = chain.scratch.saved_terms.data();
  const double* spare = chain.scratch.locus_terms.data();
  for (int v = chain.n + 1; v < 2 * chain.n; ++v) {
    Node* c = chain.node(v);
    c->term_left = saved[2 * (v - chain.n) - 2];
    c->term_right = saved[2 * (v - chain.n) - 1];
    for (const Node* child : {c->left, c->right}) {
      const int lower = chain.index(child);
      double* terms = chain.locus_terms(lower);
      const double* kept = spare + static_cast<std::ptrdiff_t>(lower) * chain.nloci;
      terms[i] = kept[i];
      terms[j] = kept[j];
    }
  }
}

}  // namespace stepco
