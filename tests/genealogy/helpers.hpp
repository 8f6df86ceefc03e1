// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the genealogy tests: event lists built from given times (the helpers
// several folders share are in support/sampler.hpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace stepco::testing
