// SPDX-License-Identifier: GPL-2.0-or-later
// The tests' own effective sample size (support/chain_ess.hpp, used by the sampler and
// calibration tests) against AR(1) chains of known ESS, and against the summary's
// FFT-based estimator, of which it is the plain reference.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helpers.hpp"
#include "summary/diagnostics/diagnostics.hpp"
#include "support/chain_ess.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::chain_ess;
using stepco::testing::ChainEss;

class ChainEssAr1 : public ::testing::TestWithParam<double> {};

// x[t] = rho x[t-1] + e[t] has iact (1 + rho) / (1 - rho), so ESS = n (1 - rho) / (1 + rho).
// The estimate's mean over 40 chains is held to its standard error from the same chains
// (4.89 of them: a false alarm once in a million). On each chain the summary's figure
// differs from the plain one only in how it cuts and ends the sum: its autocorrelations
// are those of a variance with divisor n - 1, lower by 1/(n - 1) at every lag summed, and
// it adds the even autocorrelation of the first negative pair and may stop a pair
// earlier or later. The first moves tau by at most 2 (lags + 4) / (n - 1); the rest are
// each an autocorrelation at a lag where only noise is left, whose sd for AR(1) is
// sqrt((1 + rho^2) / ((1 - rho^2) n)) (Bartlett), allowed 4 times.
TEST_P(ChainEssAr1, MatchesTheKnownEssAndTheSummarysEstimate) {
  const double rho = GetParam();
  constexpr std::size_t kLength = 20000;
  constexpr int kChains = 40;
  const double n = static_cast<double>(kLength);
  const double true_ess = n * (1 - rho) / (1 + rho);
  const double noise_sd = std::sqrt((1 + rho * rho) / ((1 - rho * rho) * n));
  const Chains chains = testing::ar1_chains(kChains, kLength, rho, 21);
  double sum = 0, sum2 = 0;
  for (const std::vector<double>& x : chains) {
    const ChainEss e = chain_ess(x);
    ASSERT_TRUE(e.died_out) << "rho " << rho;
    const double ratio = e.ess / true_ess;
    sum += ratio;
    sum2 += ratio * ratio;
    const double summary_tau = n / ess_geyer(Chains{x});
    const double allowed = 2 * (static_cast<double>(e.lags) + 4) / (n - 1) + 4 * noise_sd;
    EXPECT_NEAR(summary_tau, e.iact, allowed) << "rho " << rho << ", " << e.lags << " lags";
  }
  const double mean = sum / kChains;
  const double se = std::sqrt((sum2 / kChains - mean * mean) / (kChains - 1));
  EXPECT_LT(std::abs(mean - 1.0), 4.89 * se) << "rho " << rho << ": mean ratio " << mean << ", se " << se;
}

// Independent draws, positive correlation of two strengths, and an antithetic chain
// whose ESS exceeds the number of draws.
INSTANTIATE_TEST_SUITE_P(Rho, ChainEssAr1, ::testing::Values(0.0, 0.5, 0.9, -0.3));

// The cases it takes as independent draws, and by hand a step whose pair sums are
// still positive at half its length: centred draws -/+1/2, g(k) = (8 - 3k) / 32 for
// k < 4, pairs G(0) = 13/32 and G(1) = 1/32, iact = (-8 + 2 (13 + 1)) / 8 = 5/2.
TEST(ChainEss, ShortConstantAndUndyingSeries) {
  const ChainEss constant = chain_ess(std::vector<double>(50, 2.5));
  EXPECT_EQ(constant.ess, 50);
  EXPECT_EQ(constant.mcse, 0);
  EXPECT_EQ(constant.mean, 2.5);
  const ChainEss three = chain_ess(std::vector<double>{1, 2, 4});
  EXPECT_EQ(three.ess, 3);
  EXPECT_NEAR(three.mcse, std::sqrt((14.0 / 9) / 3), 1e-15);  // g(0) = 14/9 for 1, 2, 4
  const ChainEss step = chain_ess(std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1});
  EXPECT_FALSE(step.died_out);
  EXPECT_EQ(step.lags, 4u);
  EXPECT_DOUBLE_EQ(step.iact, 2.5);
  EXPECT_DOUBLE_EQ(step.ess, 3.2);
  EXPECT_DOUBLE_EQ(step.mcse, std::sqrt(2.5 * 0.25 / 8));
}

}  // namespace
}  // namespace stepco::summary
