// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the genealogy tests: event lists built from given times (the helpers
// several folders share are in support/sampler.hpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "genealogy/genealogy.hpp"
#include "support/sampler.hpp"

namespace stepco::testing {

// A chain holding only an event list: coalescence records n+1.. get the given times
// (sorted ascending) in list order; tree links are left empty. Enough for the event
// list and coalescent prior operations.
inline ChainState list_chain(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  ChainState chain;
  chain.n = static_cast<int>(times.size()) + 1;
  const int n = chain.n;
  chain.nodes.resize(static_cast<std::size_t>(2 * n));
  Node* prev = chain.node(n);
  for (int j = n + 1; j <= 2 * n - 1; ++j) {
    Node* v = chain.node(j);
    v->time = times[static_cast<std::size_t>(j - n - 1)];
    v->prev = prev;
    prev->next = v;
    prev = v;
  }
  chain.first = chain.node(n + 1);
  chain.root = chain.node(2 * n - 1);
  return chain;
}

// Record numbers of the event list from the head.
inline std::vector<int> event_order(const ChainState& chain) {
  std::vector<int> order;
  for (const Node* v = chain.first; v != nullptr && order.size() < chain.nodes.size(); v = v->next)
    order.push_back(static_cast<int>(v - chain.nodes.data()));
  return order;
}

// The list's own consistency: sentinel, prev/next symmetry, time order. "" when sound.
inline std::string list_problem(ChainState& chain) {
  const Node* sentinel = chain.sentinel();
  if (sentinel->next != chain.first) return "sentinel does not point at the head";
  if (chain.first->prev != sentinel) return "head's prev is not the sentinel";
  int count = 0;
  for (const Node* v = chain.first; v != nullptr; v = v->next) {
    if (++count > chain.n - 1) return "list too long";
    if (v->next != nullptr && v->next->prev != v) return "prev is not the reverse of next";
    if (v->next != nullptr && v->next->time < v->time) return "times out of order";
  }
  if (count != chain.n - 1) return "list has the wrong length";
  return "";
}

// The list with `node` taken out and put back behind the last other node whose time is
// at most new_time (or at the head), as record numbers; insert_at is its new place - 1.
inline std::vector<int> expected_order(const std::vector<int>& order, const ChainState& chain, int node,
                                       double new_time, std::size_t& insert_at) {
  std::vector<int> others;
  for (int r : order)
    if (r != node) others.push_back(r);
  insert_at = 0;
  while (insert_at < others.size() && chain.node(others[insert_at])->time <= new_time) ++insert_at;
  std::vector<int> result(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(insert_at));
  result.push_back(node);
  result.insert(result.end(), others.begin() + static_cast<std::ptrdiff_t>(insert_at), others.end());
  return result;
}

// A new time for a node at time t of the list, of every kind in turn: anywhere up to past
// the root, onto another node's time, its own time, beyond the root, near 0.
inline double random_new_time(std::mt19937& gen, const ChainState& chain, double t) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int n = chain.n;
  const double max_time = chain.root->time;
  switch (std::uniform_int_distribution<int>(0, 4)(gen)) {
    case 0: return 0.001 + 1.3 * max_time * unit(gen);
    case 1: return chain.node(std::uniform_int_distribution<int>(n + 1, 2 * n - 1)(gen))->time;
    case 2: return t;
    case 3: return max_time + 0.1 + unit(gen);
    default: return 0.001 * unit(gen) + 1e-6;
  }
}

}  // namespace stepco::testing
