// SPDX-License-Identifier: GPL-2.0-or-later
// Child exchange, the re-linking of the event list in every position, and the release
// and deep copy of a chain.
#include <gtest/gtest.h>

#include <functional>

#include "helpers.hpp"

namespace stepco {
namespace {

using testing::event_order;
using testing::list_chain;
using testing::list_problem;

TEST(SwapChildren, ExchangesChildrenWithTheirTermsAndTwiceRestores) {
  Node a, b, v;
  v.left = &a;
  v.right = &b;
  v.term_left = -1.5;
  v.term_right = -2.5;
  v.time = 3.0;
  swap_children(&v);
  EXPECT_EQ(v.left, &b);
  EXPECT_EQ(v.right, &a);
  EXPECT_EQ(v.term_left, -2.5);
  EXPECT_EQ(v.term_right, -1.5);
  swap_children(&v);
  EXPECT_EQ(v.left, &a);
  EXPECT_EQ(v.right, &b);
  EXPECT_EQ(v.term_left, -1.5);
  EXPECT_EQ(v.term_right, -2.5);
  EXPECT_EQ(v.time, 3.0);
}

// Four coalescences at times 1, 2, 3, 4: records 6, 7, 8, 9; leaf 5 is the sentinel.
struct MoveCase {
  const char* what;
  int node;
  double new_time;
  int after;
  std::vector<int> order;
};

TEST(MoveEvent, EveryPlaceInTheList) {
  const std::vector<MoveCase> cases = {
      {"head older, keeps its place", 6, 1.5, 6, {6, 7, 8, 9}},
      {"head younger, keeps its place", 6, 0.5, 5, {6, 7, 8, 9}},
      {"head passes its successor", 6, 2.5, 7, {7, 6, 8, 9}},
      {"head passes everything", 6, 9.0, 9, {7, 8, 9, 6}},
      {"inner node in front of the head", 8, 0.5, 5, {8, 6, 7, 9}},
      {"inner node past the root", 7, 5.0, 9, {6, 8, 9, 7}},
      {"inner node younger, keeps its place", 8, 2.5, 7, {6, 7, 8, 9}},
      {"inner node older, keeps its place", 7, 2.9, 7, {6, 7, 8, 9}},
      {"last node to a younger place", 9, 1.5, 6, {6, 9, 7, 8}},
      {"last node to the head", 9, 0.25, 5, {9, 6, 7, 8}},
      {"last node older", 9, 7.0, 9, {6, 7, 8, 9}},
      {"unchanged time", 7, 2.0, 7, {6, 7, 8, 9}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    ChainState chain = list_chain({1, 2, 3, 4});
    Node* node = chain.node(c.node);
    // The place comes from the prior change, as in the moves.
    double change = 0;
    Node* after = coalescent_logprior_change(change, chain.first, node, c.new_time, chain);
    ASSERT_EQ(after, chain.node(c.after));
    move_event(chain, after, node, c.new_time);
    EXPECT_EQ(node->time, c.new_time);
    EXPECT_EQ(event_order(chain), c.order);
    EXPECT_EQ(chain.first, chain.node(c.order.front()));
    EXPECT_EQ(chain.node(c.order.back())->next, nullptr);
    EXPECT_EQ(list_problem(chain), "");
  }
}

TEST(MoveEvent, TwoHaplotypesSingleNodeIsHeadAndRoot) {
  for (double new_time : {0.3, 2.0}) {
    ChainState chain = list_chain({1.0});
    Node* node = chain.node(3);
    double change = 0;
    Node* after = coalescent_logprior_change(change, chain.first, node, new_time, chain);
    EXPECT_EQ(after, new_time >= 1.0 ? node : chain.node(2));
    EXPECT_DOUBLE_EQ(change, -(new_time - 1.0));
    move_event(chain, after, node, new_time);
    EXPECT_EQ(chain.first, node);
    EXPECT_EQ(node->prev, chain.node(2));
    EXPECT_EQ(chain.node(2)->next, node);
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->time, new_time);
  }
}

TEST(MoveEvent, ChangesNoTreeLinkOrCache) {
  ChainState chain = list_chain({1, 2, 3});
  Node* node = chain.node(6);
  Node other;
  node->left = node->right = node->parent = &other;
  node->term_left = -1;
  node->term_right = -2;
  double change = 0;
  Node* after = coalescent_logprior_change(change, chain.first, node, 0.5, chain);
  move_event(chain, after, node, 0.5);
  EXPECT_EQ(node->left, &other);
  EXPECT_EQ(node->right, &other);
  EXPECT_EQ(node->parent, &other);
  EXPECT_EQ(node->term_left, -1);
  EXPECT_EQ(node->term_right, -2);
}

ChainState built_chain(const IntMatrix& data, int seed) {
  const double mu = 0.001, N = 1000;
  return testing::scored_chain(data, seed, mu, N, 2 * mu * N);
}

TEST(CloneChain, IsAnIndependentValidCopy) {
  std::mt19937 gen(9);
  IntMatrix data = testing::random_data(gen, 7, 3, 4);
  ChainState chain = built_chain(data, 11);
  ChainState copy = clone_chain(chain);
  ASSERT_EQ(check_chain(copy), "");
  EXPECT_EQ(event_order(copy), event_order(chain));
  EXPECT_EQ(copy.root - copy.nodes.data(), chain.root - chain.nodes.data());

  const Node* lo = chain.nodes.data();
  const Node* hi = lo + chain.nodes.size();
  std::less<const Node*> less;
  auto inside_original = [&](const Node* p) { return p != nullptr && !less(p, lo) && less(p, hi); };
  for (int i = 1; i < 2 * copy.n; ++i) {
    const Node* v = copy.node(i);
    for (const Node* p : {v->left, v->right, v->parent, v->next, v->prev}) EXPECT_FALSE(inside_original(p));
    EXPECT_NE(v->hap, chain.node(i)->hap);  // leaves included: each chain owns its alleles
    for (int c = 1; c <= copy.nloci; ++c) EXPECT_EQ(v->hap[c], chain.node(i)->hap[c]);
  }
  // Changing the copy leaves the original alone.
  copy.internal(1)->hap[1] += 5;
  copy.root->time += 1.0;
  EXPECT_EQ(check_chain(chain), "");
  EXPECT_NE(chain.internal(1)->hap[1], copy.internal(1)->hap[1]);
}

}  // namespace
}  // namespace stepco
