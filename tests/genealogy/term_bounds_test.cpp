// SPDX-License-Identifier: GPL-2.0-or-later
// Upper bounds of the branch terms: above the terms the likelihood computes everywhere
// the table reaches (range edges, the insides of ranges, tiny x, large differences),
// close enough to reject with, and absent beyond the table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "genealogy/genealogy.hpp"

namespace stepco {
namespace {

// x over the whole table: every range edge (2^e (1 + k/32)), a point inside each range
// and log-uniform draws, from below the first range up to just under 32.
std::vector<double> table_points() {
  std::vector<double> xs = {0.0, 0x1p-40, 0x1p-31, std::nextafter(32.0, 0.0)};
  for (int e = -30; e < 5; ++e) {
    for (int k = 0; k < 32; ++k) {
      const double edge = std::ldexp(1.0 + k / 32.0, e);
      xs.push_back(edge);
      xs.push_back(std::nextafter(edge, 0.0));
      xs.push_back(std::ldexp(1.0 + (k + 0.37) / 32.0, e));
    }
  }
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> log_x(std::log(1e-9), std::log(32.0));
  for (int i = 0; i < 3000; ++i) {
    const double x = std::exp(log_x(gen));
    if (x < 32.0) xs.push_back(x);
  }
  return xs;
}

TEST(TermBounds, LocusBoundIsAboveTheTermAndClose) {
  const std::vector<double> xs = table_points();
  double worst_slack = 0.0;
  for (int d : {0, 1, 2, 3, 4, 5, 7, 10, 14, 15, 16, 20, 30, 45}) {
    for (double x : xs) {
      const double term = locus_term(d, x);
      // A large difference over a vanishing branch underflows the recurrence into NaN,
      // which every ratio treats as a rejection, bound or no bound.
      if (std::isnan(term)) continue;
      const double bound = locus_term_bound(d, x);
      ASSERT_LE(term, bound) << "d " << d << " x " << x;
      // Within the tabulated differences and away from x = 0 (where the terms of d >= 1
      // fall without limit), the bound stays within about d log(33/32) of the term, plus
      // the fall of f_0 over one range.
      if (d < 16 && x > 1e-6) {
        const double slack = bound - term;
        ASSERT_LE(slack, 0.031 * d + 0.025) << "d " << d << " x " << x;
        worst_slack = std::max(worst_slack, slack);
      }
    }
  }
  EXPECT_GT(worst_slack, 0.0);
}

// The multi-step model's table at a fixed P: above the terms the likelihood computes,
// within a range's fall of them (f_d(b) - f_d(x) plus b - a), none for differences beyond
// its columns, and none at all for an estimated P (passed as -1).
TEST(TermBounds, MultistepBoundIsAboveTheTermAndClose) {
  const std::vector<double> xs = table_points();
  for (const double p : {0.05, 0.3, 0.8}) {
    double worst_slack = 0.0;
    for (int d : {0, 1, 2, 3, 5, 9, 15}) {
      for (double x : xs) {
        const double term = model_locus_term(d, x, p);
        const double bound = locus_term_bound(d, x, p);
        ASSERT_LE(term, bound) << "p " << p << " d " << d << " x " << x;
        if (x > 1e-6) {
          const double slack = bound - term;
          ASSERT_LE(slack, 0.032 * std::max(d, 1) + x / 31.0 + 0.025) << "p " << p << " d " << d << " x " << x;
          worst_slack = std::max(worst_slack, slack);
        }
      }
    }
    EXPECT_GT(worst_slack, 0.0);
    EXPECT_EQ(locus_term_bound(16, 1.0, p), HUGE_VAL);
    EXPECT_EQ(locus_term_bound(3, 32.0, p), HUGE_VAL);
  }
  EXPECT_EQ(locus_term_bound(0, 1.0, -1.0), HUGE_VAL);
  const int a[] = {0, 10, 12}, b[] = {0, 11, 12};
  EXPECT_EQ(branch_term_bound(a, b, 0.5, 2.0, 2, nullptr, -1.0), HUGE_VAL);
  EXPECT_LT(branch_term_bound(a, b, 0.5, 2.0, 2, nullptr, 0.3), 0.0);
  // The one-step table is still the one of P = 0 after another P's table was formed.
  EXPECT_EQ(locus_term_bound(2, 0.7, 0.0), locus_term_bound(2, 0.7));
}

TEST(TermBounds, NoneBeyondTheTable) {
  const double none = HUGE_VAL;
  for (double x : {32.0, 1e3, -1e-300, -1.0, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL}) {
    EXPECT_EQ(locus_term_bound(0, x), none) << x;
    EXPECT_EQ(locus_term_bound(3, x), none) << x;
  }
  EXPECT_LT(locus_term_bound(3, std::nextafter(32.0, 0.0)), 0.0);
  // At x = 0 the term of a difference is -inf and that of none 0: both below their bound.
  EXPECT_GE(locus_term_bound(0, 0.0), 0.0);
  EXPECT_LT(locus_term_bound(2, 0.0), 0.0);
}

TEST(TermBounds, BranchBoundIsAboveBranchTerms) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> log_length(std::log(1e-7), std::log(20.0));
  std::uniform_real_distribution<double> theta_of(0.1, 12.0);
  std::vector<double> terms(41);
  int bounded = 0;
  for (int nloci : {1, 5, 20, 40}) {
    for (int round = 0; round < 500; ++round) {
      const int spread = 1 + round % 25;  // differences up to 24, beyond the table's columns
      std::uniform_int_distribution<int> allele(10, 10 + spread);
      std::vector<int> a(static_cast<std::size_t>(nloci) + 1), b(a.size());
      for (int i = 1; i <= nloci; ++i) {
        a[static_cast<std::size_t>(i)] = allele(gen);
        b[static_cast<std::size_t>(i)] = allele(gen);
      }
      const double length = std::exp(log_length(gen));
      const double theta = theta_of(gen);
      const double exact = branch_terms(a.data(), b.data(), length, theta, nloci, terms.data());
      const double bound = branch_term_bound(a.data(), b.data(), length, theta, nloci);
      ASSERT_LE(exact, bound) << "nloci " << nloci << " length " << length << " theta " << theta;
      if (branch_x(length, theta) < 32.0) {
        ASSERT_LT(bound, HUGE_VAL);
        ++bounded;
      } else {
        ASSERT_EQ(bound, HUGE_VAL);
      }
    }
  }
  EXPECT_GT(bounded, 1500);
}

// With relative rates of the loci: every locus's term is rated_locus_term at its own x,
// the sums are the per-locus ones bit for bit, the plain reference agrees, the
// early-rejection bound stays above, and rates of 1 give the shared-rate terms wherever
// those are accurate (x below 12).
TEST(TermBounds, LocusRatesTermsAgreeWithPlainSumAndStayBelowTheBound) {
  std::mt19937 gen(23);
  std::uniform_real_distribution<double> log_length(std::log(1e-6), std::log(10.0));
  std::uniform_real_distribution<double> log_rate(std::log(0.05), std::log(8.0));
  for (int round = 0; round < 400; ++round) {
    const int nloci = 1 + round % 12;
    IVector a(1, nloci), b(1, nloci);
    DVector rates(1, nloci), ones(1, nloci);
    std::uniform_int_distribution<int> allele(10, 10 + 1 + round % 20);
    for (int i = 1; i <= nloci; ++i) {
      a[i] = allele(gen);
      b[i] = allele(gen);
      rates[i] = std::exp(log_rate(gen));
      ones[i] = 1.0;
    }
    const double length = std::exp(log_length(gen));
    const double theta = 0.2 + (round % 7);
    std::vector<double> terms(static_cast<std::size_t>(nloci) + 1);
    const double sum = branch_terms(a.base(), b.base(), length, theta, nloci, terms.data(), rates.base());
    double plain = 0.0;
    for (int i = 1; i <= nloci; ++i) {
      const double expected = rated_locus_term(std::abs(a[i] - b[i]), rates[i] * branch_x(length, theta));
      ASSERT_EQ(terms[static_cast<std::size_t>(i)], expected) << "round " << round << " locus " << i;
      plain = plain + expected;
    }
    ASSERT_EQ(sum, plain);
    const double reference = branch_loglik_reference(a.base(), b.base(), length, theta, nloci, rates.base());
    ASSERT_NEAR(sum, reference, 1e-12 * (1.0 + std::fabs(reference)));
    ASSERT_EQ(sum, branch_loglik(a.base(), b.base(), length, theta, nloci, rates.base()));
    ASSERT_LE(sum, branch_term_bound(a.base(), b.base(), length, theta, nloci, rates.base()));
    if (branch_x(length, theta) < 12.0) {
      const double shared = branch_loglik(a.base(), b.base(), length, theta, nloci);
      ASSERT_NEAR(branch_loglik(a.base(), b.base(), length, theta, nloci, ones.base()), shared,
                  1e-12 * (1.0 + std::fabs(shared)));
    }
  }
}

}  // namespace
}  // namespace stepco
