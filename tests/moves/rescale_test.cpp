// SPDX-License-Identifier: GPL-2.0-or-later
// Tree-scale and ridge moves: the decision against the posterior computed from scratch
// (Jacobian included), the deviates drawn, the state after acceptance and after
// rejection; and their Hastings ratios checked by invariance: exact draws from the
// target stay draws from the target after the move.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;
using testing::naive_loglik;
using testing::naive_logprior;

void set_parameters(ChainState& chain, double mu, double N) {
  chain.mu = mu;
  chain.N = N;
  chain.theta = 2.0 * mu * N;
  chain.loglik = tree_loglik(chain, chain.theta);
}

double log_posterior(const ChainState& chain) {
  return naive_loglik(chain) + naive_logprior(chain) + log_prior_density(chain.mu, chain.mu_prior) +
         log_prior_density(chain.N, chain.N_prior);
}

enum class Move { kTreeScale, kRidge };

// The proposal of each move written out on a clone, and its log Jacobian.
ChainState propose(const ChainState& chain, Move move, double log_c, double& log_jacobian) {
  const double c = std::exp(log_c);
  ChainState moved = clone_chain(chain);
  if (move == Move::kTreeScale) {
    for (int i = 1; i < moved.n; ++i) moved.internal(i)->time *= c;
    moved.N = chain.N / c;
    moved.theta = 2.0 * moved.N * moved.mu;
    log_jacobian = (moved.n - 1) * log_c - log_c;  // n - 1 times x c, N x 1/c
  } else {
    moved.mu = chain.mu * c;
    moved.N = chain.N / c;
    log_jacobian = log_c - log_c;  // mu x c, N x 1/c
  }
  return moved;
}

struct Tally {
  int calls = 0, accepted = 0;
};

void replay(ChainState& chain, Move move, double step, int calls, Rng& rng, Tally& tally) {
  for (int call = 0; call < calls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ChainState before = clone_chain(chain);
    Rng predicted = rng;
    const double log_c = step * (2.0 * uniform01(predicted) - 1.0);
    double log_jacobian = 0.0;
    const ChainState moved = propose(before, move, log_c, log_jacobian);
    // The likelihood does not change: theta x (branch length) is the same.
    ASSERT_NEAR(naive_loglik(moved), naive_loglik(before), 1e-9 * std::fabs(naive_loglik(before)));
    const double ratio = std::exp(log_posterior(moved) - log_posterior(before) + log_jacobian);
    const double u = uniform01(predicted);

    const int result = move == Move::kTreeScale ? update_tree_scale(chain, step, rng) : update_ridge(chain, step, rng);
    ASSERT_EQ(check_chain(chain), "");
    ASSERT_EQ(rng.outputs, predicted.outputs);  // two uniforms, whatever the outcome
    if (std::fabs(u - ratio) < 1e-9) continue;  // a near tie
    ++tally.calls;
    ASSERT_EQ(result, u < ratio ? 1 : 0);
    if (result == 0) {
      ASSERT_EQ(diff_modulo_child_order(chain, before), "");
      continue;
    }
    ++tally.accepted;
    for (int i = 1; i < chain.n; ++i)
      EXPECT_NEAR(chain.internal(i)->time, moved.internal(i)->time, 1e-14 * moved.internal(i)->time);
    EXPECT_DOUBLE_EQ(chain.mu, moved.mu);
    EXPECT_DOUBLE_EQ(chain.N, moved.N);
    EXPECT_EQ(chain.loglik, before.loglik);  // no branch term is recomputed
    EXPECT_NEAR(chain.logprior_tree, naive_logprior(moved), 1e-12);
  }
}

TEST(RescaleMoves, ReplayAgainstFromScratchPosterior) {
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
    for (Move move : {Move::kTreeScale, Move::kRidge}) {
      SCOPED_TRACE(std::string(c.name) + (move == Move::kTreeScale ? ", tree scale" : ", ridge"));
      IntMatrix data = testing::five_leaf_data();
      ChainState chain = testing::five_leaf_chain(data);
      chain.mu_prior = c.mu_prior;
      chain.N_prior = c.N_prior;
      set_parameters(chain, 0.00075, 1000.0);
      Rng rng;
      rng_seed(rng, 21);
      Tally tally;
      replay(chain, move, 0.8, 300, rng, tally);
      // Both outcomes occurred, except where the ratio is always 1 (the ridge under
      // uniform priors).
      EXPECT_GT(tally.accepted, 0);
      if (!(move == Move::kRidge && c.mu_prior.type == kUniform)) {
        EXPECT_LT(tally.accepted, tally.calls);
      }
    }
  }
}

// Exact draws from the target of a chain without loci (flat likelihood): coalescence
// times from the coalescent of n leaves, mu and N from their gamma priors. A move that
// leaves this target invariant keeps every moment of it after any number of
// applications; a wrong Jacobian (c^(n-1) for the tree scale, c for the ridge, say)
// shifts the height and the log parameters by many standard errors at this size. Each
// replicate is independent, so the standard errors are plain sample ones; 4 of them.
TEST(RescaleMoves, ExactDrawsStayExactDraws) {
  const int n = 4;
  const double a_mu = 3.0, b_mu = 1500.0, a_N = 2.0, b_N = 0.001;
  const int replicates = 200000;
  Rng rng;
  rng_seed(rng, 5);
  IntMatrix data(n, 0);
  std::vector<double> height, log_mu, log_N;
  for (int r = 0; r < replicates; ++r) {
    // Kingman times: with k lineages the next coalescence after Exp(k(k-1)/2).
    std::vector<testing::Coalescence> joins;
    double t = 0.0;
    for (int k = n; k >= 2; --k) {
      t += -std::log(uniform01(rng)) / (k * (k - 1) / 2.0);
      const int older = n + (n - k);  // the previous coalescence (or leaf 2 first)
      joins.push_back({k == n ? 1 : older, n - k + 2, t, {}});
    }
    ChainState chain = testing::make_chain(data, joins, 1.0);
    chain.mu_prior = {kGamma, a_mu, b_mu};
    chain.N_prior = {kGamma, a_N, b_N};
    // Gamma(a, rate b) with integer shape: a sum of exponentials.
    double mu = 0.0, N = 0.0;
    for (int i = 0; i < a_mu; ++i) mu += -std::log(uniform01(rng)) / b_mu;
    for (int i = 0; i < a_N; ++i) N += -std::log(uniform01(rng)) / b_N;
    set_parameters(chain, mu, N);
    chain.logprior_tree = coalescent_logprior(chain);
    for (int m = 0; m < 3; ++m) {
      update_tree_scale(chain, 1.0, rng);
      update_ridge(chain, 1.5, rng);
    }
    ASSERT_EQ(check_chain(chain), "");
    height.push_back(chain.root->time);
    log_mu.push_back(std::log(chain.mu));
    log_N.push_back(std::log(chain.N));
  }
  // E height = sum_k 2 / (k (k - 1)); E log X = digamma(a) - log b for X ~ Gamma(a, b).
  double exact_height = 0.0;
  for (int k = 2; k <= n; ++k) exact_height += 2.0 / (k * (k - 1.0));
  const double digamma3 = 1.5 - 0.5772156649015329, digamma2 = 1.0 - 0.5772156649015329;
  struct Check {
    const char* name;
    const std::vector<double>& values;
    double exact;
  };
  for (const Check& c : {Check{"height", height, exact_height}, Check{"log mu", log_mu, digamma3 - std::log(b_mu)},
                         Check{"log N", log_N, digamma2 - std::log(b_N)}}) {
    double mean = 0.0, ss = 0.0;
    for (double v : c.values) mean += v;
    mean /= replicates;
    for (double v : c.values) ss += (v - mean) * (v - mean);
    const double se = std::sqrt(ss / (replicates - 1) / replicates);
    EXPECT_NEAR(mean, c.exact, 4.0 * se) << c.name << ", z = " << (mean - c.exact) / se;
  }
}

}  // namespace
}  // namespace stepco
