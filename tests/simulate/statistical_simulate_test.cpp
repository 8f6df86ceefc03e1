// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator's draws against exact distributions. Each check is a z-score or a
// chi-square statistic compared with the quantile of a stated false-alarm rate
// (two-sided 1e-6 per check), so a correct simulator fails about once in a million runs.
#include <cmath>
#include <map>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <gtest/gtest.h>

#include "simulate/simulate.hpp"

namespace stepco::simulate {
namespace {

constexpr double kZ = 4.89;  // two-sided normal quantile at false-alarm rate 1e-6

struct Moments {
  double n = 0, sum = 0, sum2 = 0;
  void add(double x) { n += 1; sum += x; sum2 += x * x; }
  double mean() const { return sum / n; }
  double sd_of_mean() const { return std::sqrt((sum2 / n - mean() * mean()) / (n - 1)); }
  double z(double expected) const { return (mean() - expected) / sd_of_mean(); }
};

SimSettings fixed(int n, int loci, double mu, double N) {
  SimSettings s;
  s.haplotypes = n;
  s.loci = loci;
  s.root_allele = 1000;
  s.mu.value = mu;
  s.N.value = N;
  return s;
}

// Tree height: a sum of independent exponentials of rates k(k-1)/2, k = n..2, so mean
// 2(1 - 1/n) and variance sum 4/(k(k-1))^2; total length: mean 2 sum_{k<n} 1/k, variance
// 4 sum_{k<n} 1/k^2. Height^2 and length^2 check the variances.
TEST(StatisticalSimulate, TreeHeightAndLengthMoments) {
  for (int n : {2, 3, 10}) {
    double h_mean = 0, h_var = 0, l_mean = 0, l_var = 0;
    for (int k = 2; k <= n; ++k) {
      const double r = k * (k - 1) / 2.0;
      h_mean += 1 / r;
      h_var += 1 / (r * r);
    }
    for (int k = 1; k < n; ++k) {
      l_mean += 2.0 / k;
      l_var += 4.0 / (double(k) * k);
    }
    Moments h, h2, l, l2;
    Rng rng;
    rng_seed(rng, 17 + n);
    for (int rep = 0; rep < 40000; ++rep) {
      const Genealogy g = draw_genealogy(rng, n);
      const double height = tree_height(g);
      const double length = total_branch_length(g);
      h.add(height);
      h2.add(height * height);
      l.add(length);
      l2.add(length * length);
    }
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_NEAR(h_mean, 2.0 * (1.0 - 1.0 / n), 1e-12);
    EXPECT_LT(std::abs(h.z(h_mean)), kZ);
    EXPECT_LT(std::abs(h2.z(h_var + h_mean * h_mean)), kZ);
    EXPECT_LT(std::abs(l.z(l_mean)), kZ);
    EXPECT_LT(std::abs(l2.z(l_var + l_mean * l_mean)), kZ);
  }
}

// Every pair is equally likely to coalesce first.
TEST(StatisticalSimulate, FirstPairIsUniform) {
  const int n = 5;
  const int reps = 100000;
  std::map<std::pair<int, int>, int> counts;
  Rng rng;
  rng_seed(rng, 5);
  for (int rep = 0; rep < reps; ++rep) {
    const Genealogy g = draw_genealogy(rng, n);
    const int a = g.left[n + 1];
    const int b = g.right[n + 1];
    ++counts[{std::min(a, b), std::max(a, b)}];
  }
  ASSERT_EQ(counts.size(), 10u);
  const double expected = reps / 10.0;
  double chi2 = 0;
  for (const auto& [pair, c] : counts) chi2 += (c - expected) * (c - expected) / expected;
  const boost::math::chi_squared law(9);
  EXPECT_LT(chi2, boost::math::quantile(boost::math::complement(law, 1e-6)));
}

// Two haplotypes: the difference at a locus after total branch length 2t is Skellam with
// P(d | t) = e^(-x) I_d(x), x = theta t; over t ~ Exp(1),
// P(d) = theta^|d| / (s (1 + theta + s)^|d|), s = sqrt(1 + 2 theta).
double pair_difference_probability(int d, double theta) {
  const double s = std::sqrt(1.0 + 2.0 * theta);
  return std::pow(theta / (1.0 + theta + s), std::abs(d)) / s;
}

TEST(StatisticalSimulate, PairDifferenceLawIsTheIntegratedBesselLaw) {
  // The closed form against the integral of e^(-t) e^(-x) I_d(x) by the trapezoid rule.
  for (double theta : {0.5, 4.0}) {
    for (int d : {0, 1, 3}) {
      double sum = 0;
      const double h = 1e-3;
      for (int i = 0; i <= 60000; ++i) {
        const double t = i * h;
        const double x = theta * t;
        const double p = d == 0 ? bessel_i0_scaled(x) : d == 1 ? bessel_i1_scaled(x) : bessel_in(d, x);
        sum += (i == 0 || i == 60000 ? 0.5 : 1.0) * h * std::exp(-t) * p;
      }
      EXPECT_NEAR(sum, pair_difference_probability(d, theta), 1e-6) << theta << " " << d;
    }
  }
}

TEST(StatisticalSimulate, PairDifferenceFollowsTheExactLaw) {
  for (double theta : {0.5, 4.0}) {
    const int reps = 60000;
    std::map<int, int> counts;
    Rng rng;
    rng_seed(rng, 11);
    for (int rep = 0; rep < reps; ++rep) {
      const Simulation sim = simulate(fixed(2, 1, theta / 2000.0, 1000.0), rng);  // theta = 2 N mu
      ++counts[sim.alleles[1][1] - sim.alleles[2][1]];
    }
    // Bins d = -K..K with the tails pooled, K where the expected count stays above 20.
    int K = 0;
    while (reps * pair_difference_probability(K + 1, theta) > 20) ++K;
    double chi2 = 0;
    double tail_expected = 1.0;
    int tail_count = reps;
    for (int d = -K; d <= K; ++d) {
      const double e = reps * pair_difference_probability(d, theta);
      const int c = counts.count(d) ? counts[d] : 0;
      chi2 += (c - e) * (c - e) / e;
      tail_expected -= pair_difference_probability(d, theta);
      tail_count -= c;
    }
    const double e = reps * tail_expected;
    chi2 += (tail_count - e) * (tail_count - e) / e;
    const boost::math::chi_squared law(2 * K + 1);
    EXPECT_LT(chi2, boost::math::quantile(boost::math::complement(law, 1e-6))) << "theta " << theta;
  }
}

// The multi-step model on one fixed pair of branches of length t each: the difference of
// the two leaves has the law P(d | theta t, P) of the branch term, whose values sum to 1.
TEST(StatisticalSimulate, MultistepPairDifferenceFollowsTheBranchLaw) {
  Genealogy tree;
  tree.n = 2;
  tree.left = IVector(1, 3);
  tree.right = IVector(1, 3);
  tree.parent = IVector(1, 3);
  tree.time = DVector(1, 3);
  tree.left[3] = 1;
  tree.right[3] = 2;
  tree.parent[1] = tree.parent[2] = 3;
  for (const double p : {0.1, 0.5}) {
    const double theta = 3.0, t = 0.8, x = theta * t;
    const int reps = 60000;
    std::map<int, int> counts;
    Rng rng;
    rng_seed(rng, 23);
    tree.time[3] = t;
    IntMatrix alleles(3, 1);
    for (int rep = 0; rep < reps; ++rep) {
      mutate(rng, tree, theta, p, 1000, alleles);
      ++counts[alleles[1][1] - alleles[2][1]];
    }
    const auto prob = [&](int d) { return std::exp(multistep_log_term(d, x, p)); };
    int K = 0;
    while (reps * prob(K + 1) > 20) ++K;
    double chi2 = 0, tail_expected = 1.0;
    int tail_count = reps;
    for (int d = -K; d <= K; ++d) {
      const double e = reps * prob(d);
      const int c = counts.count(d) ? counts[d] : 0;
      chi2 += (c - e) * (c - e) / e;
      tail_expected -= prob(d);
      tail_count -= c;
    }
    const double e = reps * tail_expected;
    chi2 += (tail_count - e) * (tail_count - e) / e;
    const boost::math::chi_squared law(2 * K + 1);
    EXPECT_LT(chi2, boost::math::quantile(boost::math::complement(law, 1e-6))) << "P " << p << " chi2 " << chi2;
  }
}

// Mutations: given the tree, Poisson with mean L theta/2 * length, so
// E = L theta/2 E[length], Var = L theta/2 E[length] + (L theta/2)^2 Var(length).
// Sample alleles: every pair coalesces after an Exp(1) time, so the mean squared
// difference per pair and locus is theta.
TEST(StatisticalSimulate, MutationCountsAndPairwiseDifferences) {
  const int n = 6;
  const int loci = 3;
  const double theta = 3.0;
  double l_mean = 0, l_var = 0;
  for (int k = 1; k < n; ++k) {
    l_mean += 2.0 / k;
    l_var += 4.0 / (double(k) * k);
  }
  const double a = loci * theta / 2;
  const double m_mean = a * l_mean;
  const double m_var = a * l_mean + a * a * l_var;
  Moments m, m2, sq;
  Rng rng;
  rng_seed(rng, 12);
  for (int rep = 0; rep < 30000; ++rep) {
    const Simulation sim = simulate(fixed(n, loci, 0.0015, 1000.0), rng);
    m.add(static_cast<double>(sim.mutations));
    m2.add(static_cast<double>(sim.mutations) * static_cast<double>(sim.mutations));
    double s = 0;
    for (int i = 1; i <= n; ++i) {
      for (int j = i + 1; j <= n; ++j) {
        for (int l = 1; l <= loci; ++l) {
          const double d = sim.alleles[i][l] - sim.alleles[j][l];
          s += d * d;
        }
      }
    }
    sq.add(s / (n * (n - 1) / 2 * loci));
  }
  EXPECT_LT(std::abs(m.z(m_mean)), kZ);
  EXPECT_LT(std::abs(m2.z(m_var + m_mean * m_mean)), kZ);
  EXPECT_LT(std::abs(sq.z(theta)), kZ);
}

// With relative rates r_l, every pair's squared difference at locus l has mean r_l theta.
TEST(StatisticalSimulate, PairwiseDifferencesFollowTheLocusRates) {
  const int n = 6;
  const double theta = 3.0;
  const double rates[] = {0.25, 1.0, 1.75};
  SimSettings settings = fixed(n, 3, 0.0015, 1000.0);
  settings.given_rates = DVector(1, 3);
  for (int l = 1; l <= 3; ++l) settings.given_rates[l] = rates[l - 1];
  Moments sq[3];
  Rng rng;
  rng_seed(rng, 13);
  for (int rep = 0; rep < 30000; ++rep) {
    const Simulation sim = simulate(settings, rng);
    for (int l = 1; l <= 3; ++l) {
      double s = 0;
      for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j) s += (sim.alleles[i][l] - sim.alleles[j][l]) * double(sim.alleles[i][l] - sim.alleles[j][l]);
      sq[l - 1].add(s / (n * (n - 1) / 2));
    }
  }
  for (int l = 0; l < 3; ++l) EXPECT_LT(std::abs(sq[l].z(rates[l] * theta)), kZ) << "locus " << l + 1;
}

// Rates drawn from their Dirichlet: q = r / L has mean w and variance w (1 - w) / (A L + 1).
TEST(StatisticalSimulate, DrawnRatesHaveTheDirichletMoments) {
  const double A = 1.5;
  DVector given(1, 4);
  const double values[] = {0.2, 0.6, 1.0, 2.2};
  for (int l = 1; l <= 4; ++l) given[l] = values[l - 1];
  Moments q[4], q2[4];
  Rng rng;
  rng_seed(rng, 14);
  for (int rep = 0; rep < 40000; ++rep) {
    const DVector r = draw_locus_rates(rng, A, given, 4);
    for (int l = 1; l <= 4; ++l) {
      q[l - 1].add(r[l] / 4);
      q2[l - 1].add(r[l] / 4 * (r[l] / 4));
    }
  }
  for (int l = 0; l < 4; ++l) {
    const double w = values[l] / 4;
    const double var = w * (1 - w) / (A * 4 + 1);
    EXPECT_LT(std::abs(q[l].z(w)), kZ) << l;
    EXPECT_LT(std::abs(q2[l].z(var + w * w)), kZ) << l;
  }
}

// Prior draws: the mean and the variance (of ln x for the lognormal).
TEST(StatisticalSimulate, PriorDrawMoments) {
  struct Case {
    Prior prior;
    double mean, var;
  };
  const Case cases[] = {
      {{kGamma, 0.5, 2.0}, 0.25, 0.125},
      {{kGamma, 4.0, 1600.0}, 4.0 / 1600, 4.0 / (1600.0 * 1600)},
      {{kGamma, 2.0, 0.001}, 2000.0, 2e6},
      {{kLognormal, -6.0, 0.5}, -6.0, 0.25},
  };
  for (const Case& c : cases) {
    Rng rng;
    rng_seed(rng, 3);
    Moments x, x2;
    for (int rep = 0; rep < 100000; ++rep) {
      double v = draw_from_prior(rng, c.prior);
      ASSERT_GT(v, 0.0);
      if (c.prior.type == kLognormal) v = std::log(v);
      x.add(v);
      x2.add(v * v);
    }
    SCOPED_TRACE("prior type " + std::to_string(c.prior.type) + " p1 " + std::to_string(c.prior.p1));
    EXPECT_LT(std::abs(x.z(c.mean)), kZ);
    EXPECT_LT(std::abs(x2.z(c.var + c.mean * c.mean)), kZ);
  }
}

}  // namespace
}  // namespace stepco::simulate
