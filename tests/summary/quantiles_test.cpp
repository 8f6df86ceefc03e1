// SPDX-License-Identifier: GPL-2.0-or-later
// Quantiles, medians and HPD intervals on samples whose answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <boost/math/distributions/normal.hpp>

#include "summary/diagnostics/diagnostics.hpp"
#include "summary/diagnostics/quantiles.hpp"

namespace stepco::summary {
namespace {

std::vector<double> one_to(int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  std::iota(x.begin(), x.end(), 1.0);
  return x;
}

TEST(QuantileTest, InterpolatesBetweenOrderStatistics) {
  const std::vector<double> x = one_to(100);
  struct Case {
    double p, expected;
  };
  // h = 1 + 99 p, between x[floor h] and x[ceil h].
  for (const Case& c : {Case{0.0, 1.0}, Case{1.0, 100.0}, Case{0.5, 50.5}, Case{0.025, 3.475}, Case{0.975, 97.525},
                        Case{0.05, 5.95}})
    EXPECT_NEAR(quantile_sorted(x, c.p), c.expected, 1e-12) << "p " << c.p;
  EXPECT_EQ(quantile_sorted(std::vector<double>{7.0}, 0.3), 7.0);
  // Equal neighbours give that value exactly, with no rounding from the interpolation.
  EXPECT_EQ(quantile_sorted(std::vector<double>{0.1, 0.1, 0.1, 0.7}, 0.4), 0.1);
}

TEST(QuantileTest, MedianOfOddAndEvenSamples) {
  EXPECT_EQ(median_sorted(std::vector<double>{1, 2, 10}), 2.0);
  EXPECT_EQ(median_sorted(std::vector<double>{1, 2, 10, 11}), 6.0);
}

TEST(HpdTest, ShortestIntervalOnSmallSamples) {
  struct Case {
    std::vector<double> sorted;
    double prob, low, high;
  };
  std::vector<double> with_outlier = one_to(100);
  with_outlier.push_back(1000);  // 101 values, gap round(95.95) = 96
  const Case cases[] = {
      {with_outlier, 0.95, 1, 97},
      // Widths 3, 1, 1, 8: the first of the two shortest is taken.
      {{0, 3, 4, 5, 13}, 0.2, 3, 4},
      // Skewed: the dense left end wins over the central interval (gap round(2.8) = 3).
      {{0, 0.1, 0.2, 0.3, 1, 3, 9}, 0.4, 0, 0.3},
      // gap round(2.5) = 2: halves go to even, as in R.
      {{0, 1, 2, 10, 11}, 0.5, 0, 2},
      // A single value, and gaps kept within 1..n-1.
      {{2.5}, 0.95, 2.5, 2.5},
      {{1, 2}, 0.95, 1, 2},
  };
  for (const Case& c : cases) {
    const auto [low, high] = hpd_interval_sorted(c.sorted, c.prob);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
  }
}

// Quantile samples of a distribution: the HPD interval tends to the exact one.
std::vector<double> quantile_sample(int n, double (*inverse_cdf)(double)) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = inverse_cdf((i + 0.5) / n);
  return x;
}

TEST(HpdTest, ExactIntervalsOfExponentialAndNormal) {
  constexpr int n = 200000;
  // Exponential(1): the density falls from 0, so the HPD interval is [0, -ln 0.05].
  const auto exponential = quantile_sample(n, [](double u) { return -std::log1p(-u); });
  auto [low, high] = hpd_interval_sorted(exponential, 0.95);
  EXPECT_NEAR(low, 0.0, 1e-4);
  EXPECT_NEAR(high, std::log(20.0), 1e-3);
  // Standard normal: symmetric, so [-1.95996, 1.95996].
  const auto normal =
      quantile_sample(n, [](double u) { return boost::math::quantile(boost::math::normal(), u); });
  std::tie(low, high) = hpd_interval_sorted(normal, 0.95);
  EXPECT_NEAR(low, -1.959964, 1e-3);
  EXPECT_NEAR(high, 1.959964, 1e-3);
}

TEST(SummaryOrderStatisticsTest, PoolAllChains) {
  // 1..100 dealt to two chains in alternation; the pooled figures are those of 1..100.
  Chains chains(2);
  for (double v : one_to(100)) chains[static_cast<std::size_t>(v) % 2].push_back(v);
  const Summary s = summarise(chains);
  EXPECT_DOUBLE_EQ(s.mean, 50.5);
  EXPECT_DOUBLE_EQ(s.sd, std::sqrt(100.0 * 101.0 / 12.0));  // n (n + 1) / 12 for 1..n
  EXPECT_DOUBLE_EQ(s.median, 50.5);
  EXPECT_DOUBLE_EQ(s.q025, 3.475);
  EXPECT_DOUBLE_EQ(s.q975, 97.525);
  EXPECT_EQ(s.hpd_low, 1.0);  // equal widths everywhere: the lowest interval, gap 95
  EXPECT_EQ(s.hpd_high, 96.0);
}

}  // namespace
}  // namespace stepco::summary
