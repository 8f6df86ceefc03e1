// SPDX-License-Identifier: GPL-2.0-or-later
// The coalescent log density and its change for one moved node, checked against a
// direct recomputation on many random event lists with and without tied times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "helpers.hpp"

namespace stepco {
namespace {

using testing::event_order;
using testing::expected_order;
using testing::list_chain;
using testing::list_problem;

TEST(CoalescentIntervalTerm, ExactValues) {
  EXPECT_EQ(coalescent_interval_term(2, 1.0, 3.5), -2.5);
  EXPECT_EQ(coalescent_interval_term(4, 1.0, 3.0), -12.0);
  EXPECT_EQ(coalescent_interval_term(7, 2.0, 2.0), 0.0);
  EXPECT_EQ(coalescent_interval_term(1, 0.0, 9.0), 0.0);
  EXPECT_EQ(coalescent_interval_term(3, 4.0, 1.0), 9.0);  // a negative interval is not refused
}

TEST(CoalescentLogprior, ExactValues) {
  // n = 4: -(6 * 1 + 3 * 1 + 1 * 1)
  EXPECT_EQ(coalescent_logprior(list_chain({1, 2, 3})), -10.0);
  // tied times: the middle interval is empty
  EXPECT_EQ(coalescent_logprior(list_chain({0.5, 0.5, 2.5})), -(6 * 0.5 + 0 + 1 * 2.0));
  EXPECT_EQ(coalescent_logprior(list_chain({1.25})), -1.25);
  ChainState none;
  none.n = 1;
  EXPECT_EQ(coalescent_logprior(none), 0.0);
}

TEST(CoalescentLogpriorChange, EmptyMoveGivesZeroAndKeepsThePlace) {
  ChainState chain = list_chain({1, 2, 3, 4});
  for (int r = 6; r <= 9; ++r) {
    double change = 1;
    Node* node = chain.node(r);
    EXPECT_EQ(coalescent_logprior_change(change, chain.first, node, node->time, chain), node);
    EXPECT_EQ(change, 0.0);
  }
}

TEST(CoalescentLogpriorChange, AgreesWithRecomputationOnRandomLists) {
  std::mt19937 gen(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::map<std::string, int> seen;
  for (int trial = 0; trial < 20000; ++trial) {
    const int n = std::uniform_int_distribution<int>(2, 30)(gen);
    const bool grid = unit(gen) < 0.5;  // coarse grid: many tied times
    std::vector<double> times;
    for (int j = 1; j < n; ++j)
      times.push_back(grid ? 0.5 * std::uniform_int_distribution<int>(1, 8)(gen) : 0.01 + 5 * unit(gen));
    ChainState chain = list_chain(times);
    const int r = std::uniform_int_distribution<int>(n + 1, 2 * n - 1)(gen);
    Node* node = chain.node(r);
    const double t = node->time;
    const double new_time = testing::random_new_time(gen, chain, t);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", n " + std::to_string(n) + ", node " +
                 std::to_string(r) + ", time " + std::to_string(t) + " -> " + std::to_string(new_time));

    const std::vector<int> order = event_order(chain);
    std::vector<double> old_times;
    for (int i = 0; i < 2 * n; ++i) old_times.push_back(chain.node(i)->time);
    const double before = coalescent_logprior(chain);

    // A copy that keeps the event places finds the same place and the same change, bit
    // for bit, and move_event keeps its places those of a fresh count.
    ChainState ranked = clone_chain(chain);
    number_events(ranked);
    double ranked_change = 0;
    Node* ranked_after = coalescent_logprior_change(ranked_change, ranked.first, ranked.node(r), new_time, ranked);

    double change = 0;
    Node* after = coalescent_logprior_change(change, chain.first, node, new_time, chain);
    ASSERT_EQ(ranked.index(ranked_after), chain.index(after));
    ASSERT_EQ(std::memcmp(&ranked_change, &change, sizeof change), 0);
    move_event(ranked, ranked_after, ranked.node(r), new_time);
    const std::vector<int> kept = ranked.caches.event_rank;
    number_events(ranked);
    ASSERT_EQ(kept, ranked.caches.event_rank);

    // Nothing is changed by the evaluation.
    ASSERT_EQ(event_order(chain), order);
    ASSERT_EQ(list_problem(chain), "");
    for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(chain.node(i)->time, old_times[static_cast<std::size_t>(i)]);

    std::size_t insert_at = 0;
    const std::vector<int> new_order = expected_order(order, chain, r, new_time, insert_at);
    const Node* expected_after;
    if (new_order == order) {
      expected_after = new_time >= t ? node : node->prev;
      seen[new_time >= t ? "keeps place, older" : "keeps place, younger"]++;
    } else {
      expected_after = insert_at == 0 ? chain.sentinel() : chain.node(new_order[insert_at - 1]);
      if (insert_at == 0) seen["becomes head"]++;
      if (insert_at == order.size() - 1) seen["passes root"]++;
      if (r == order.back()) seen["root moves down"]++;
      seen[new_time >= t ? "moves up" : "moves down"]++;
    }
    if (new_time == t) seen["same time"]++;
    ASSERT_EQ(after, expected_after);

    move_event(chain, after, node, new_time);
    chain.root = chain.node(new_order.back());
    ASSERT_EQ(event_order(chain), new_order);
    ASSERT_EQ(list_problem(chain), "");
    ASSERT_EQ(chain.root->next, nullptr);
    ASSERT_EQ(node->time, new_time);

    const double after_value = coalescent_logprior(chain);
    const double tol = 1e-11 * (1.0 + std::fabs(before) + std::fabs(after_value));
    ASSERT_NEAR(change, after_value - before, tol);
  }
  // Every kind of move was exercised many times.
  for (const char* kind : {"keeps place, older", "keeps place, younger", "becomes head", "passes root",
                           "root moves down", "moves up", "moves down", "same time"}) {
    EXPECT_GT(seen[kind], 200) << kind;
  }
}

}  // namespace
}  // namespace stepco
