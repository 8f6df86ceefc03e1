// SPDX-License-Identifier: GPL-2.0-or-later
// ESS, MCSE and R-hat on chains whose answer is known: independent draws and AR(1)
// chains. Each check averages independent replicates and allows four standard errors of
// that average, the standard error estimated from the replicates themselves. The chains
// are long enough (tau/n below 0.2%) that the estimators' own O(tau/n) bias is far
// inside that allowance.
#include <gtest/gtest.h>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/owens_t.hpp>
#include <cmath>
#include <vector>

#include "helpers.hpp"
#include "summary/diagnostics/diagnostics.hpp"

namespace stepco::summary {
namespace {

using testing::ar1_chains;

constexpr std::size_t kChains = 4;
constexpr std::size_t kLength = 20000;
constexpr int kReplicates = 20;

struct MeanAndError {
  double mean;
  double error;  // standard error of the mean
};

MeanAndError mean_and_error(const std::vector<double>& x) {
  double m = 0;
  for (double v : x) m += v;
  m /= static_cast<double>(x.size());
  double ss = 0;
  for (double v : x) ss += (v - m) * (v - m);
  const double sd = std::sqrt(ss / static_cast<double>(x.size() - 1));
  return {m, sd / std::sqrt(static_cast<double>(x.size()))};
}

void expect_ratio_near_one(const std::vector<double>& ratios, const char* what, double rho) {
  const MeanAndError r = mean_and_error(ratios);
  EXPECT_NEAR(r.mean, 1.0, 4 * r.error) << what << " / truth, rho " << rho << " (standard error " << r.error << ")";
}

// Integrated autocorrelation time of the indicator X <= q of a stationary Gaussian AR(1)
// chain: P(X0 <= q, Xk <= q) is the bivariate normal probability with correlation
// rho^k, Phi(q) - 2 T(q, sqrt((1 - r) / (1 + r))) by Owen's T function.
double indicator_tau(double rho, double p) {
  const double q = boost::math::quantile(boost::math::normal(), p);
  const double var = p * (1 - p);
  double tau = 1;
  double r = rho;
  for (int k = 1; k < 5000 && std::abs(r) > 1e-17; ++k, r *= rho) {
    const double joint = p - 2 * boost::math::owens_t(q, std::sqrt((1 - r) / (1 + r)));
    tau += 2 * (joint - p * p) / var;
  }
  return tau;
}

class Ar1Test : public ::testing::TestWithParam<double> {};

TEST_P(Ar1Test, EssAndMcseMatchTheAr1Values) {
  const double rho = GetParam();
  const double draws = static_cast<double>(kChains * kLength);
  const double true_ess = draws * (1 - rho) / (1 + rho);
  const double true_mcse = std::sqrt(1.0 / (1 - rho * rho) / true_ess);  // stationary variance / ESS
  const double true_quantile_ess = draws / indicator_tau(rho, 0.05);

  std::vector<double> mean_ess, bulk_ess, mcse, quantile_ess;
  for (int rep = 0; rep < kReplicates; ++rep) {
    const Chains chains = ar1_chains(kChains, kLength, rho, 1000 + rep);
    const Summary s = summarise(chains);
    mean_ess.push_back(s.ess_mean / true_ess);
    // Normal scores of the ranks of a Gaussian chain are the chain itself up to O(1/n).
    bulk_ess.push_back(s.ess_bulk / true_ess);
    mcse.push_back(s.mcse_mean / true_mcse);
    quantile_ess.push_back(ess_quantile(chains, 0.05) / true_quantile_ess);
  }
  expect_ratio_near_one(mean_ess, "ESS of the mean", rho);
  expect_ratio_near_one(bulk_ess, "bulk-ESS", rho);
  expect_ratio_near_one(mcse, "MCSE of the mean", rho);
  expect_ratio_near_one(quantile_ess, "ESS of the 5% quantile indicator", rho);
}

// Independent draws, positive correlation of two strengths, and an antithetic chain
// whose ESS exceeds the number of draws.
INSTANTIATE_TEST_SUITE_P(Rho, Ar1Test, ::testing::Values(0.0, 0.5, 0.9, -0.3));

TEST(Ar1Test, IndicatorTauOfIndependentDrawsIsOne) {
  // Guards the reference itself: with rho 0 the joint probability is p^2.
  EXPECT_NEAR(indicator_tau(0.0, 0.05), 1.0, 1e-12);
}

// Under independent normal draws n' var(means) / W of the 2m split chains of n' draws
// is F(2m - 1, 2m (n' - 1)); R-hat^2 = (F + n' - 1) / n'. A bound at the 1 - 1e-6
// quantile fails by chance with probability about 2e-6 per R-hat.
double null_rhat_bound(std::size_t chains, std::size_t length) {
  const double split_chains = 2.0 * static_cast<double>(chains);
  const double half = static_cast<double>(length / 2);
  boost::math::fisher_f f(split_chains - 1, split_chains * (half - 1));
  return std::sqrt((boost::math::quantile(f, 1 - 1e-6) + half - 1) / half);
}

constexpr std::size_t kRhatLength = 2000;

TEST(RhatTest, IndependentChainsStayBelowTheNullBound) {
  const double bound = null_rhat_bound(kChains, kRhatLength);
  for (int rep = 0; rep < kReplicates; ++rep) {
    const Chains chains = ar1_chains(kChains, kRhatLength, 0.0, 2000 + rep);
    const double r = rhat(chains);
    EXPECT_LT(r, bound) << "replicate " << rep;
    EXPECT_GT(r, 1.0 / bound) << "replicate " << rep;
  }
}

TEST(RhatTest, AChainWithAnotherMeanIsDetected) {
  // Two of eight split chains shifted by 0.5 sd: expected R-hat about 1.026.
  const double bound = null_rhat_bound(kChains, kRhatLength);
  Chains chains = ar1_chains(kChains, kRhatLength, 0.0, 3000);
  for (double& v : chains[3]) v += 0.5;
  EXPECT_GT(rhat(chains), bound);
  EXPECT_GT(rhat(chains), 1.01);
}

TEST(RhatTest, AChainWithAnotherSpreadIsDetectedOnlyByFolding) {
  // Same mean, three times the spread: the chain means agree, so R-hat of the raw split
  // chains stays null-like; the distances from the median do not agree.
  const double bound = null_rhat_bound(kChains, kRhatLength);
  Chains chains = ar1_chains(kChains, kRhatLength, 0.0, 4000);
  for (double& v : chains[3]) v *= 3;
  EXPECT_LT(rhat_basic(split_chains(chains)), bound);
  EXPECT_GT(rhat(chains), bound);
}

TEST(RhatTest, OneChainComparesItsHalves) {
  Chains chains = ar1_chains(1, kRhatLength, 0.0, 5000);
  EXPECT_LT(rhat(chains), null_rhat_bound(1, kRhatLength));
  for (std::size_t i = kRhatLength / 2; i < kRhatLength; ++i) chains[0][i] += 1.0;
  EXPECT_GT(rhat(chains), 1.1);  // halves one sd apart: about sqrt(1 + n'/2 / n') = 1.22
}

TEST(DiagnosticsTest, ConstantOrTooShortChainsHaveNoEssOrRhat) {
  const Chains constant(2, std::vector<double>(50, 3.5));
  const Summary s = summarise(constant);
  EXPECT_TRUE(std::isnan(s.ess_bulk));
  EXPECT_TRUE(std::isnan(s.ess_tail));
  EXPECT_TRUE(std::isnan(s.rhat));
  EXPECT_DOUBLE_EQ(s.mean, 3.5);
  EXPECT_DOUBLE_EQ(s.sd, 0.0);
  // Split halves of two draws: below the three the ESS needs.
  EXPECT_TRUE(std::isnan(ess_bulk(Chains{{1.0, 2.0, 3.0, 5.0}})));
}

TEST(DiagnosticsTest, NonFiniteDrawsLeaveTheQuantityUnsummarised) {
  Chains chains = ar1_chains(2, 100, 0.0, 6000);
  chains[1][7] = INFINITY;
  chains[0][3] = NAN;
  const Summary s = summarise(chains);
  EXPECT_EQ(s.nonfinite, 2u);
  EXPECT_TRUE(std::isnan(s.mean));
  EXPECT_TRUE(std::isnan(s.rhat));
}

TEST(DiagnosticsTest, SplitDropsTheMiddleDrawOfAnOddChain) {
  const Chains split = split_chains(Chains{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
  const Chains expected = {{1, 2}, {4, 5}, {6, 7}, {9, 10}};
  EXPECT_EQ(split, expected);
}

}  // namespace
}  // namespace stepco::summary
