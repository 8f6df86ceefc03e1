// SPDX-License-Identifier: GPL-2.0-or-later
// The caches the moves keep current: per-locus branch terms and the distance table,
// with the parameter moves' rescoring that keeps the current terms aside.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "genealogy/genealogy.hpp"

namespace stepco {

namespace {

std::size_t nodes_of(const ChainState& chain) { return static_cast<std::size_t>(2 * chain.n); }

}  // namespace

void size_caches(ChainState& chain) {
  const std::size_t m = nodes_of(chain);
  const std::size_t nloci = static_cast<std::size_t>(chain.nloci);
  ChainCaches& c = chain.caches;
  MoveScratch& w = chain.scratch;
  // A chain sized for the first time (or for another shape) gets the distance table
  // where it fits; one whose table was dropped keeps going without.
  const bool resized = c.locus_terms.size() != m * nloci + 1;
  if (resized) c.locus_terms.assign(m * nloci + 1, 0.0);
  if (resized || c.event_rank.size() != m) number_events(chain);
  if (w.locus_terms.size() != m * nloci + 1) w.locus_terms.assign(m * nloci + 1, 0.0);
  if (w.hap.size() != nloci + 1) w.hap.assign(nloci + 1, 0);
  if (w.branch_terms.size() != 4 * nloci + 1) w.branch_terms.assign(4 * nloci + 1, 0.0);
  if (w.weights.size() != m + 1) w.weights.assign(m + 1, 0.0);
  if (w.candidates.size() != m + 1) w.candidates.assign(m + 1, 0);
  if (w.saved_terms.size() != m) w.saved_terms.assign(m, 0.0);
  if (w.branch_xs.size() != m + 1) w.branch_xs.assign(m + 1, 0.0);
  if (w.joint_margins.size() != nloci + 1) w.joint_margins.assign(nloci + 1, 0);
  if (w.low_orders.size() != m + 1) w.low_orders.assign(m + 1, BesselScaled01{});
  if (resized || (c.distances_kept && c.distances.size() != m * m)) {
    if (static_cast<unsigned long long>(m) * m * sizeof(int) <= kDistanceTableBytes) {
      c.distances.assign(m * m, 0);
      c.distances_kept = true;
      refresh_distances(chain);
    } else {
      drop_distance_table(chain);
    }
  }
}

void drop_distance_table(ChainState& chain) {
  chain.caches.distances_kept = false;
  std::vector<int>().swap(chain.caches.distances);
}

void refresh_distances(ChainState& chain) {
  if (!chain.caches.distances_kept) return;
  const int m = 2 * chain.n;
  for (int a = 1; a < m; ++a) {
    const int* ha = chain.node(a)->hap;
    if (ha == nullptr) continue;
    for (int b = a; b < m; ++b) {
      const int* hb = chain.node(b)->hap;
      if (hb == nullptr) continue;
      int d = 0;
      for (int j = 1; j <= chain.nloci; ++j) {
        if (summed_out(ha[j], hb[j])) continue;  // a missing allele is at no distance
        d += std::abs(ha[j] - hb[j]);
      }
      chain.caches.distances[static_cast<std::size_t>(a) * m + b] = d;
      chain.caches.distances[static_cast<std::size_t>(b) * m + a] = d;
    }
  }
}

void number_events(ChainState& chain) {
  chain.caches.event_rank.assign(nodes_of(chain), 0);
  int k = 0;
  for (const Node* c = chain.first; c != nullptr; c = c->next)
    chain.caches.event_rank[static_cast<std::size_t>(chain.index(c))] = ++k;
}

double refresh_caches(ChainState& chain) {
  size_caches(chain);
  refresh_distances(chain);
  number_events(chain);
  return tree_loglik(chain, chain.theta);
}

void copy_locus_terms(ChainState& chain, const Node* lower, const double* terms) {
  double* row = chain.locus_terms(chain.index(lower));
  for (int j = 1; j <= chain.nloci; ++j) row[j] = terms[j];
}

void set_allele(ChainState& chain, Node* node, int locus, int value) {
  const int old = node->hap[locus];
  if (old == value) return;
  node->hap[locus] = value;
  if (!chain.caches.distances_kept) return;
  const int m = 2 * chain.n;
  const int a = chain.index(node);
  int* row = chain.caches.distances.data() + static_cast<std::size_t>(a) * m;
  for (int b = 1; b < m; ++b) {
    if (b == a) continue;
    const int other = chain.node(b)->hap[locus];
    if (summed_out(other)) continue;
    const int d = row[b] + (std::abs(value - other) - std::abs(old - other));
    row[b] = d;
    chain.caches.distances[static_cast<std::size_t>(b) * m + a] = d;
  }
}

namespace {

// Node c's current terms into the parameter moves' spare place, for restore_terms.
void keep_aside(const ChainState& chain, const Node* c, double* saved) {
  const int i = chain.index(c);
  saved[2 * (i - chain.n) - 2] = c->term_left;
  saved[2 * (i - chain.n) - 1] = c->term_right;
}

}  // namespace

// The same branches, the same order and the same sums as tree_loglik (score_children on
// every node), with the Bessel functions of all the branches formed first, several at a
// time: their polynomials then overlap instead of waiting on one another.
double score_at_theta(ChainState& chain, double theta) {
  double* saved = chain.scratch.saved_terms.data();
  double* spare = chain.scratch.locus_terms.data();
  double* xs = chain.scratch.branch_xs.data();
  BesselScaled01* lows = chain.scratch.low_orders.data();
  const std::ptrdiff_t nloci = chain.nloci;
  if (chain.multistep != 0.0) {
    // The multi-step terms have no batched form: tree_loglik's branches, order and sums.
    double total = 0.0;
    for (Node* c = chain.first; c != nullptr; c = c->next) {
      keep_aside(chain, c, saved);
      score_children(c, theta, chain.nloci, spare + chain.index(c->left) * nloci, spare + chain.index(c->right) * nloci,
                     chain.rates(), chain.multistep);
      total = (c->term_right + c->term_left) + total;
    }
    return total;
  }
  if (const double* rates = chain.rates(); rates != nullptr) {
    // tree_loglik's branches and order, each locus at its own x, the logarithms put off
    // until the proposal is kept (most are not). Children of one time (two leaves) have
    // one x, so a locus with the same difference to both has one entry.
    double total = 0.0;
    for (Node* c = chain.first; c != nullptr; c = c->next) {
      keep_aside(chain, c, saved);
      double* left_row = spare + chain.index(c->left) * nloci;
      double* right_row = spare + chain.index(c->right) * nloci;
      const double left_x = branch_x(c->time - c->left->time, theta);
      c->term_left = rated_branch_factors(c->hap, c->left->hap, left_x, rates, chain.nloci, left_row);
      if (c->right->time == c->left->time) {
        c->term_right =
            rated_sibling_factors(c->hap, c->right->hap, c->left->hap, left_row, left_x, rates, chain.nloci, right_row);
      } else {
        c->term_right = rated_branch_factors(c->hap, c->right->hap, branch_x(c->time - c->right->time, theta), rates,
                                             chain.nloci, right_row);
      }
      total = (c->term_right + c->term_left) + total;
    }
    chain.scratch.scored_factors = true;
    chain.scratch.scored_theta = theta;
    return total;
  }
  // One x per node for children of one time (they share their terms), else two.
  int m = 0;
  for (const Node* c = chain.first; c != nullptr; c = c->next) {
    xs[m++] = branch_x(c->time - c->left->time, theta);
    if (!(c->right->time == c->left->time)) xs[m++] = branch_x(c->time - c->right->time, theta);
  }
  bessel_i01_scaled_batch(xs, lows, m);
  m = 0;
  double total = 0.0;
  for (Node* c = chain.first; c != nullptr; c = c->next) {
    keep_aside(chain, c, saved);
    double* left_terms = spare + chain.index(c->left) * nloci;
    double* right_terms = spare + chain.index(c->right) * nloci;
    LocusTerms left(xs[m], lows[m]);
    ++m;
    if (c->right->time == c->left->time) {
      score_children(c, left, nullptr, chain.nloci, left_terms, right_terms);
    } else {
      LocusTerms right(xs[m], lows[m]);
      ++m;
      score_children(c, left, &right, chain.nloci, left_terms, right_terms);
    }
    total = (c->term_right + c->term_left) + total;
  }
  return total;
}

void keep_scored_terms(ChainState& chain) {
  std::swap(chain.caches.locus_terms, chain.scratch.locus_terms);
  if (!chain.scratch.scored_factors) return;
  chain.scratch.scored_factors = false;
  const double theta = chain.scratch.scored_theta;
  for (Node* c = chain.first; c != nullptr; c = c->next) {
    if (c->right->time == c->left->time) {  // one x: the rows share the entries of equal differences
      c->term_left = bessel_finish_scaled_sibling_terms(branch_x(c->time - c->left->time, theta), chain.rates(),
                                                        chain.nloci, chain.locus_terms(chain.index(c->left)),
                                                        chain.locus_terms(chain.index(c->right)), c->term_right);
      continue;
    }
    c->term_left = finish_branch_factors(branch_x(c->time - c->left->time, theta), chain.rates(), chain.nloci,
                                         chain.locus_terms(chain.index(c->left)));
    c->term_right = finish_branch_factors(branch_x(c->time - c->right->time, theta), chain.rates(), chain.nloci,
                                          chain.locus_terms(chain.index(c->right)));
  }
}

void restore_terms(ChainState& chain) {
  chain.scratch.scored_factors = false;
  const double* saved = chain.scratch.saved_terms.data();
  for (int i = chain.n + 1; i < 2 * chain.n; ++i) {
    Node* c = chain.node(i);
    c->term_left = saved[2 * (i - chain.n) - 2];
    c->term_right = saved[2 * (i - chain.n) - 1];
  }
}

}  // namespace stepco
