// SPDX-License-Identifier: GPL-2.0-or-later
// Node-time move: each call replayed from a copy of the generator and checked against
// the ratio computed from scratch, the draws it consumes, and what it may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;
using testing::naive_loglik;
using testing::naive_logprior;

struct Tally {
  int calls = 0, accepted = 0, no_draw = 0, root_calls = 0, root_younger = 0;
};

void replay_node_time(ChainState& chain, Rng& rng, int rounds, Tally& tally) {
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChainState before = clone_chain(chain);
    Rng replay = rng;

    // Node, then time: uniform below the parent, or lower + Exp(1) at the root.
    const int k = static_cast<int>(uniform01(replay) * (chain.n - 1));
    const Node* x = before.internal(k + 1);
    const double lower = std::max(x->left->time, x->right->time);
    const double u2 = uniform01(replay);
    double new_time = 0.0;
    double hastings = 0.0;
    if (x->parent != nullptr) {
      new_time = lower + u2 * (x->parent->time - lower);
    } else {
      new_time = lower - std::log(u2);
      hastings = new_time - x->time;
      ++tally.root_calls;
      tally.root_younger += new_time < x->time;
    }
    ChainState proposed = clone_chain(before);
    proposed.internal(k + 1)->time = new_time;
    const double log_ratio = naive_loglik(proposed) + naive_logprior(proposed) -
                             naive_loglik(before) - naive_logprior(before) + hastings;
    const double ratio = std::exp(log_ratio);
    bool accept = ratio > 1.0;
    double u3 = 2.0;
    if (!accept) {
      u3 = uniform01(replay);
      accept = u3 < ratio;
    }

    const int result = update_node_time(chain, rng);
    ASSERT_EQ(check_chain(chain), "");
    if (std::fabs(log_ratio) < 1e-9 || std::fabs(u3 - ratio) < 1e-9) continue;  // a near tie
    ++tally.calls;
    tally.no_draw += ratio > 1.0;
    ASSERT_EQ(result, accept ? 1 : 0);
    ASSERT_EQ(rng.outputs, replay.outputs);
    if (result == 0) {
      ASSERT_EQ(diff_modulo_child_order(chain, before), "");
      continue;
    }
    ++tally.accepted;
    // Only X's time changed: same links and alleles everywhere.
    for (int i = 1; i < 2 * chain.n; ++i) {
      const Node* a = chain.node(i);
      const Node* b = before.node(i);
      EXPECT_EQ(a->time, i == chain.n + k + 1 ? new_time : b->time) << "node " << i;
      EXPECT_EQ(testing::index_of(chain, a->parent), testing::index_of(before, b->parent));
      for (int j = 1; j <= chain.nloci; ++j) EXPECT_EQ(a->hap[j], b->hap[j]);
    }
  }
}

TEST(UpdateNodeTime, ReplaysAgainstFromScratchRatio) {
  IntMatrix data = testing::five_leaf_data();
  ChainState chain = testing::five_leaf_chain(data);
  Rng rng;
  rng_seed(rng, 4);
  Tally tally;
  replay_node_time(chain, rng, 1500, tally);
  // Both acceptance paths, rejections, and root moves in both directions occurred.
  EXPECT_GT(tally.no_draw, 0);
  EXPECT_LT(tally.no_draw, tally.calls);
  EXPECT_GT(tally.accepted, 0);
  EXPECT_LT(tally.accepted, tally.calls);
  EXPECT_GT(tally.root_younger, 0);
  EXPECT_LT(tally.root_younger, tally.root_calls);
}

TEST(UpdateNodeTime, TwoHaplotypesMoveOnlyTheRoot) {
  IntMatrix data(2, 1);
  data[1][1] = 7;
  data[2][1] = 9;
  ChainState chain = testing::two_leaf_chain(data, 0.4, {8}, 3.0);
  Rng rng;
  rng_seed(rng, 8);
  Tally tally;
  replay_node_time(chain, rng, 300, tally);
  EXPECT_EQ(tally.root_calls, 300);
  EXPECT_GT(tally.accepted, 0);
  EXPECT_LT(tally.accepted, tally.calls);
}

}  // namespace
}  // namespace stepco
