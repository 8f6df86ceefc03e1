// SPDX-License-Identifier: GPL-2.0-or-later
// The invariant checker: silent on sound chains (also along a long walk of node-time
// changes carried by differences), and naming each kind of corruption.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "helpers.hpp"

namespace stepco {
namespace {

ChainState sound_chain(const IntMatrix& data, int seed) {
  const double mu = 0.0007, N = 1500;
  return testing::scored_chain(data, seed, mu, N, 2 * mu * N);
}

TEST(CheckChain, NamesEachKindOfCorruption) {
  struct Case { const char* what; std::function<void(ChainState&)> spoil; const char* expect; };
  const std::vector<Case> cases = {
      {"leaf with no parent", [](ChainState& c) { c.node(1)->parent = nullptr; }, "no parent"},
      {"parent not holding the child", [](ChainState& c) { c.node(1)->parent = c.node(1)->parent == c.root ? c.first : c.root; }, "not a child of its parent"},
      {"leaf with a child", [](ChainState& c) { c.node(2)->left = c.node(3); }, "has children"},
      {"child with another parent", [](ChainState& c) { c.root->left->parent = c.root->right; }, "parent"},
      {"ancestor younger than a child", [](ChainState& c) { c.first->time = -1; }, "below child"},
      {"foreign allele vector", [](ChainState& c) { c.first->hap = c.node(1)->hap; }, "allele vector"},
      {"leaf alleles elsewhere", [](ChainState& c) { c.node(2)->hap = c.node(1)->hap; }, "leaf store"},
      {"leaf store resized", [](ChainState& c) { c.leaf_haps.push_back(0); }, "leaf allele store"},
      {"prev not the reverse of next", [](ChainState& c) { c.first->next->prev = c.sentinel(); }, "prev"},
      {"sentinel not at the head", [](ChainState& c) { c.sentinel()->next = c.first->next; }, "sentinel"},
      {"list out of time order",
       [](ChainState& c) {  // exchange the first two nodes of the list
         Node* a = c.first;
         Node* b = a->next;
         Node* rest = b->next;
         c.sentinel()->next = b;
         b->prev = c.sentinel();
         b->next = a;
         a->prev = b;
         a->next = rest;
         rest->prev = a;
         c.first = b;
       },
       "time order"},
      {"list cut short", [](ChainState& c) { c.root->prev->next = nullptr; }, "event list holds"},
      {"root not in the list's last place", [](ChainState& c) { c.root->prev->next = c.first; }, "twice"},
      {"cached term off", [](ChainState& c) { c.first->term_left *= 1 + 1e-6; }, "term_left"},
      {"cached right term off", [](ChainState& c) { c.root->term_right -= 1e-5; }, "term_right"},
      {"loglik off", [](ChainState& c) { c.loglik *= 1 + 1e-7; }, "loglik"},
      {"logprior_tree off", [](ChainState& c) { c.logprior_tree *= 1 + 1e-7; }, "logprior_tree"},
      {"tree_length off", [](ChainState& c) { c.tree_length *= 1 + 1e-7; }, "tree_length"},
      {"theta not 2 N mu", [](ChainState& c) { c.mu *= 1.01; }, "theta"},
      {"per-locus term off", [](ChainState& c) { c.locus_terms(c.index(c.first->left))[2] *= 1 + 1e-6; },
       "per-locus term at locus 2"},
      {"per-locus terms within the tolerance but not summing to the term",
       [](ChainState& c) { c.locus_terms(c.index(c.root->right))[1] *= 1 + 1e-12; }, "sum to"},
      {"per-locus table resized", [](ChainState& c) { c.caches.locus_terms.pop_back(); }, "per-locus term table"},
      {"distance off", [](ChainState& c) { c.caches.distances[static_cast<std::size_t>(2 * c.n + 5)] += 1; },
       "distance of node 1 and node 5"},
      {"distance table resized", [](ChainState& c) { c.caches.distances.clear(); }, "distance table"},
      {"event place stale", [](ChainState& c) { ++c.caches.event_rank[static_cast<std::size_t>(c.index(c.root))]; },
       "event place of"},
      {"event places resized", [](ChainState& c) { c.caches.event_rank.pop_back(); }, "event places"},
  };
  std::mt19937 gen(2);
  IntMatrix data = testing::random_data(gen, 9, 4, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainState chain = sound_chain(data, 5);
    ASSERT_EQ(check_chain(chain), "");
    c.spoil(chain);
    const std::string problem = check_chain(chain);
    EXPECT_NE(problem.find(c.expect), std::string::npos) << problem;
  }
}

TEST(CheckChain, AcceptsRoundingWithinTheTolerance) {
  std::mt19937 gen(3);
  IntMatrix data = testing::random_data(gen, 9, 4, 3);
  ChainState chain = sound_chain(data, 6);
  chain.loglik *= 1 + 1e-12;
  chain.logprior_tree *= 1 - 1e-12;
  chain.tree_length *= 1 + 1e-12;
  EXPECT_EQ(check_chain(chain), "");
  EXPECT_NE(check_chain(chain, 1e-14), "");
}

// A long walk of node-time changes, each carried forward by differences as the sampler
// does: the new time from coalescent_logprior_change's `after` via move_event, the prior by
// its change, the length by its difference. Every state must pass the checker.
TEST(CheckChain, HoldsAlongAWalkOfNodeTimeChanges) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  IntMatrix data = testing::random_data(gen, 20, 5, 3);
  ChainState chain = sound_chain(data, 8);
  int passes = 0, becomes_head = 0;
  for (int step = 0; step < 3000; ++step) {
    Node* x = chain.internal(std::uniform_int_distribution<int>(1, chain.n - 1)(gen));
    if (unit(gen) < 0.3) swap_children(x);
    const double lower = std::max(x->left->time, x->right->time);
    const double t = x->time;
    const double t_new = x->parent != nullptr ? lower + unit(gen) * (x->parent->time - lower)
                                              : lower - std::log(1 - unit(gen));
    double change = 0;
    Node* after = coalescent_logprior_change(change, chain.first, x, t_new, chain);
    if (after != x && after != x->prev) ++passes;
    if (after == chain.sentinel() && x != chain.first) ++becomes_head;
    chain.tree_length += (x->parent != nullptr ? 1.0 : 2.0) * (t_new - t);
    chain.logprior_tree += change;
    move_event(chain, after, x, t_new);
    chain.loglik = tree_loglik(chain, chain.theta);
    const std::string problem = check_chain(chain);
    ASSERT_EQ(problem, "") << "step " << step;
  }
  EXPECT_GT(passes, 300);
  EXPECT_GT(becomes_head, 20);
}

}  // namespace
}  // namespace stepco
