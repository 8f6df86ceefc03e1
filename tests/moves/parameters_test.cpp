// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter moves: the decision against the posterior computed from scratch, the
// deviates drawn, the state after acceptance and after rejection, and the reflection.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;
using testing::naive_loglik;

// Theta is set before the likelihood because tree_loglik is evaluated at it; setting mu or N alone
// would leave both derived values stale. The tree prior and tree length are left alone, as they do
// not depend on mu or N.
void set_parameters(ChainState& chain, double mu, double N) {
  chain.mu = mu;
  chain.N = N;
  chain.theta = 2.0 * mu * N;
  chain.loglik = tree_loglik(chain, chain.theta);
}

struct Tally {
  // no_draw counts the calls whose ratio exceeds 1, which are accepted without consuming a
  // uniform.
  int calls = 0, accepted = 0, no_draw = 0;
};

// Alternates update_mu and update_N as the driver does.
void replay_parameters(ChainState& chain, Rng& rng, double step_mu, double step_N, int rounds,
                       Tally& tally) {
  for (int round = 0; round < 2 * rounds; ++round) {
    SCOPED_TRACE("call " + std::to_string(round));
    const bool is_mu = round % 2 == 0;
    ChainState before = clone_chain(chain);
    // The copy has to be taken before the move runs, so that it yields the same deviates and its
    // output count can be compared afterwards.
    Rng replay = rng;
    const double z = normal01(replay);
    const double value = is_mu ? before.mu : before.N;
    // The absolute value reflects a step past zero: from mu = 0.00075 with step 0.0004, z = -3
    // gives -0.00045, hence 0.00045. The reflected normal step is symmetric, so the ratio below
    // needs no Hastings term.
    const double proposed = std::fabs(value + (is_mu ? step_mu : step_N) * z);
    const Prior prior = is_mu ? before.mu_prior : before.N_prior;
    ChainState moved = clone_chain(before);
    (is_mu ? moved.mu : moved.N) = proposed;
    moved.theta = 2.0 * moved.mu * moved.N;
    // The tree prior is left out because no node time moves, so it would cancel.
    const double log_ratio = naive_loglik(moved) + log_prior_density(proposed, prior) -
                             naive_loglik(before) - log_prior_density(value, prior);
    const double ratio = std::exp(log_ratio);
    bool accept = ratio > 1.0;
    // 2.0 lies outside the range of a uniform and marks that none was drawn.
    double u = 2.0;
    if (!accept) {
      u = uniform01(replay);
      accept = u < ratio;
    }

    const int result = is_mu ? update_mu(chain, step_mu, rng) : update_N(chain, step_N, rng);
    ASSERT_EQ(check_chain(chain), "");
    // Within rounding of the threshold the two computations may decide differently, so the outcome
    // is not checked. The chain keeps whatever state it reached, and the next round clones it
    // afresh.
    if (std::fabs(log_ratio) < 1e-9 || std::fabs(u - ratio) < 1e-9) continue;  // a near tie
    ++tally.calls;
    tally.no_draw += ratio > 1.0;
    ASSERT_EQ(result, accept ? 1 : 0);
    ASSERT_EQ(rng.outputs, replay.outputs);
    if (result == 0) {
      // Everything bitwise as before, the recomputed caches included.
      ASSERT_EQ(diff_modulo_child_order(chain, before), "");
      continue;
    }
    ++tally.accepted;
    EXPECT_EQ(is_mu ? chain.mu : chain.N, proposed);
    EXPECT_EQ(is_mu ? chain.N : chain.mu, is_mu ? before.N : before.mu);
    EXPECT_EQ(chain.theta, moved.theta);
    // A tolerance is needed here, since the from-scratch sum may round differently from the cached
    // value.
    EXPECT_NEAR(chain.loglik, naive_loglik(moved), 1e-9);
    EXPECT_EQ(chain.logprior_tree, before.logprior_tree);
    EXPECT_EQ(chain.tree_length, before.tree_length);
  }
}

TEST(ParameterMoves, ReplayAgainstFromScratchPosterior) {
  struct Case {
    const char* name;
    Prior mu_prior, N_prior;
  };
  const Case cases[] = {
      {"uniform", {kUniform, 0, 0}, {kUniform, 0, 0}},
      {"gamma", {kGamma, 2.0, 2000.0}, {kGamma, 2.0, 0.002}},
      {"lognormal", {kLognormal, std::log(0.001), 1.0}, {kLognormal, std::log(1000.0), 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntMatrix data = testing::five_leaf_data();
    ChainState chain = testing::five_leaf_chain(data);
    chain.mu_prior = c.mu_prior;
    chain.N_prior = c.N_prior;
    set_parameters(chain, 0.00075, 1000.0);
    Rng rng;
    rng_seed(rng, 13);
    Tally tally;
    replay_parameters(chain, rng, 0.0004, 400.0, 400, tally);
    EXPECT_GT(tally.no_draw, 0);
    // Every tallied call without a draw was accepted, so the excess shows that some acceptances
    // came from a uniform below the ratio.
    EXPECT_GT(tally.accepted, tally.no_draw);
    EXPECT_LT(tally.accepted, tally.calls);
  }
}

// With no loci the likelihood is flat and under uniform priors the ratio is exactly 1:
// the uniform is still drawn (only a ratio above 1 skips it) and the move accepted.
TEST(ParameterMoves, NegativeProposalIsReflected) {
  IntMatrix data(2, 0);
  ChainState chain = testing::two_leaf_chain(data, 0.5, {}, 1.0);
  set_parameters(chain, 0.5, 1.0);
  Rng rng;
  rng_seed(rng, 1);
  Rng replay = rng;
  const double z = normal01(replay);
  uniform01(replay);
  // Dividing by the predicted z makes the increment exactly the wanted one whatever the sign of z:
  // 0.5 - 0.8 = -0.3, reflected to 0.3.
  ASSERT_EQ(update_mu(chain, -0.8 / z, rng), 1);
  EXPECT_NEAR(chain.mu, 0.3, 1e-12);
  EXPECT_EQ(chain.theta, 2.0 * chain.mu * chain.N);
  EXPECT_EQ(rng.outputs, replay.outputs);

  replay = rng;
  const double z2 = normal01(replay);
  uniform01(replay);
  // Here 1.0 - 3.0 = -2.0 is reflected to 2.0.
  ASSERT_EQ(update_N(chain, -3.0 / z2, rng), 1);
  EXPECT_NEAR(chain.N, 2.0, 1e-12);
  EXPECT_EQ(rng.outputs, replay.outputs);
}

}  // namespace
}  // namespace stepco
