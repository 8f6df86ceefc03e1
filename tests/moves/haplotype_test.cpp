// SPDX-License-Identifier: GPL-2.0-or-later
// Haplotype move: four uniforms on every call, the decision against the likelihood
// change computed from scratch, and exactly one ancestral allele changed by one unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;
using testing::naive_loglik;

struct Tally {
  int calls = 0, accepted = 0, above_one = 0;
};

void replay_haplotype(ChainState& chain, Rng& rng, int rounds, Tally& tally) {
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChainState before = clone_chain(chain);
    Rng replay = rng;
    const int k = static_cast<int>(uniform01(replay) * (chain.n - 1));
    const int j = static_cast<int>(uniform01(replay) * chain.nloci) + 1;
    const int step = uniform01(replay) < 0.5 ? 1 : -1;
    ChainState proposed = clone_chain(before);
    proposed.internal(k + 1)->hap[j] += step;
    const double delta = naive_loglik(proposed) - naive_loglik(before);
    const double u4 = uniform01(replay);
    const bool accept = u4 < std::exp(delta);

    const std::uint64_t outputs = rng.outputs;
    const int result = update_haplotype(chain, rng);
    ASSERT_EQ(rng.outputs, outputs + 4);  // accepted or not, ratio above 1 or not
    ASSERT_EQ(check_chain(chain), "");
    if (std::fabs(u4 - std::exp(delta)) < 1e-9) continue;  // a near tie
    ++tally.calls;
    tally.above_one += delta > 0.0;
    ASSERT_EQ(result, accept ? 1 : 0);
    if (result == 0) {
      ASSERT_EQ(diff_modulo_child_order(chain, before), "");
      continue;
    }
    ++tally.accepted;
    int changed = 0;
    for (int i = 1; i < 2 * chain.n; ++i) {
      for (int l = 1; l <= chain.nloci; ++l) {
        const int d = chain.node(i)->hap[l] - before.node(i)->hap[l];
        if (d == 0) continue;
        ++changed;
        EXPECT_EQ(i, chain.n + k + 1);
        EXPECT_EQ(l, j);
        EXPECT_EQ(d, step);
      }
      EXPECT_EQ(chain.node(i)->time, before.node(i)->time);
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(chain.logprior_tree, before.logprior_tree);
    EXPECT_EQ(chain.tree_length, before.tree_length);
  }
}

TEST(UpdateHaplotype, ReplaysAgainstFromScratchLikelihood) {
  IntMatrix data = testing::five_leaf_data();
  const IntMatrix original = data;
  ChainState chain = testing::five_leaf_chain(data);
  Rng rng;
  rng_seed(rng, 6);
  Tally tally;
  replay_haplotype(chain, rng, 1500, tally);
  EXPECT_GT(tally.accepted, 0);
  EXPECT_LT(tally.accepted, tally.calls);
  EXPECT_GT(tally.above_one, 0);  // the uniform is drawn even then
  for (int i = 1; i <= data.rows(); ++i)
    for (int l = 1; l <= data.cols(); ++l) EXPECT_EQ(chain.node(i)->hap[l], original[i][l]);
}

TEST(UpdateHaplotype, TwoHaplotypesOneLocus) {
  IntMatrix data(2, 1);
  data[1][1] = 3;
  data[2][1] = 6;
  ChainState chain = testing::two_leaf_chain(data, 0.6, {4}, 2.0);
  Rng rng;
  rng_seed(rng, 2);
  Tally tally;
  replay_haplotype(chain, rng, 300, tally);
  EXPECT_GT(tally.accepted, 0);
  EXPECT_LT(tally.accepted, tally.calls);
  EXPECT_EQ(chain.node(1)->hap[1], 3);
  EXPECT_EQ(chain.node(2)->hap[1], 6);
}

}  // namespace
}  // namespace stepco
