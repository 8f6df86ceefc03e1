// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the move tests: hand-built chains, a from-scratch log posterior and a
// comparison of two chains that ignores the order of children.
#pragma once

#include <string>
#include <vector>

#include "genealogy/genealogy.hpp"
#include "input/input.hpp"

namespace stepco::testing {

// One coalescence node of a hand-built genealogy: children by record number
// (1..n leaves, n+1.. coalescence nodes), its time and its alleles.
struct Coalescence {
  int left;
  int right;
  double time;
  std::vector<int> hap;
};

// Builds a complete chain over the rows of `data` (copied into the chain): links, event
// list in time order, caches at theta, totals. N is 1 and mu theta / 2, so
// theta = 2 N mu holds exactly.
ChainState make_chain(const IntMatrix& data, const std::vector<Coalescence>& internals, double theta);

// A five-leaf, two-locus genealogy ((1,2),3),(4,5)) with distinct alleles.
IntMatrix five_leaf_data();
ChainState five_leaf_chain(const IntMatrix& data, double theta = 1.5);
// Two leaves under one root.
ChainState two_leaf_chain(const IntMatrix& data, double root_time, std::vector<int> root_hap,
                          double theta);

// Log-likelihood from scratch (reference branch terms, every branch) plus the coalescent
// log density from the sorted times; reads no cached value and no event-list link.
double naive_loglik(const ChainState& chain);
double naive_logprior(const ChainState& chain);

int index_of(const ChainState& chain, const Node* node);

// "" when a and b hold the same genealogy, alleles, times, event list, caches and totals
// (bitwise), the two children of a node being compared as an unordered pair together
// with their cached terms, and the per-locus terms and distance table by record number;
// otherwise the first difference.
std::string diff_modulo_child_order(const ChainState& a, const ChainState& b);

// Mean of a series and its Monte Carlo standard error by batch means, which accounts
// for the autocorrelation of a chain's output.
struct McEstimate {
  double mean;
  double se;
};
McEstimate batch_means(const std::vector<double>& series, int batches = 50);

// Heap allocations made so far by the test program (allocation_counter.cpp).
long allocation_count();

}  // namespace stepco::testing
