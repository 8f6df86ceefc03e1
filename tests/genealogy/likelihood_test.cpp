// SPDX-License-Identifier: GPL-2.0-or-later
// Branch and genealogy log-likelihoods: agreement with the plain per-locus sum and with
// the power series of the Bessel functions, symmetry, zero-length branches, and the
// cache refresh of tree_loglik.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "helpers.hpp"

// Counts heap allocations so the test can show that scoring a genealogy allocates nothing.
// The replacements pair malloc with free; GCC, seeing them inlined into a vector's
// destructor, still reports a mismatch, so that warning is off for this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<long> g_allocations{0};
}
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace stepco {
namespace {

// ln(e^-x I_d(x)) from the power series sum_k (x/2)^(2k+d) / (k! (k+d)!), for small x.
double log_transition_series(int d, double x) {
  double term = 1.0;
  for (int j = 1; j <= d; ++j) term *= (x / 2) / j;
  double sum = 0.0;
  for (int k = 0; k < 200; ++k) {
    sum += term;
    term *= (x / 2) * (x / 2) / ((k + 1.0) * (k + 1.0 + d));
  }
  return std::log(sum) - x;
}

IVector hap(std::initializer_list<int> alleles) {
  IVector v(1, static_cast<int>(alleles.size()));
  int i = 0;
  for (int a : alleles) v[++i] = a;
  return v;
}

TEST(BranchLoglik, AgreesWithPlainSumAndPowerSeries) {
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> nl(1, 20);
  std::uniform_int_distribution<int> step(-6, 6);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 3000; ++trial) {
    const int nloci = nl(gen);
    IVector a(1, nloci), b(1, nloci);
    for (int i = 1; i <= nloci; ++i) {
      a[i] = 10 + step(gen);
      // mostly 0 or 1 repeat apart, as in real genealogies
      b[i] = a[i] + (unit(gen) < 0.7 ? std::uniform_int_distribution<int>(-1, 1)(gen) : step(gen));
    }
    const double length = trial % 50 == 0 ? 0.0 : 4 * unit(gen);
    const double theta = 5 * unit(gen);
    const double fast = branch_loglik(a.base(), b.base(), length, theta, nloci);
    const double plain = branch_loglik_reference(a.base(), b.base(), length, theta, nloci);
    if (std::isinf(plain)) {
      EXPECT_EQ(fast, plain);
      continue;
    }
    ASSERT_NEAR(fast, plain, 1e-13 * (1 + std::fabs(plain))) << "trial " << trial;
    double series = 0.0;
    const double x = length * theta / 2;
    for (int i = 1; i <= nloci; ++i) series += log_transition_series(std::abs(a[i] - b[i]), x);
    ASSERT_NEAR(fast, series, 1e-11 * (1 + std::fabs(series))) << "trial " << trial;
  }
}

// A locus where either end's allele is summed out adds nothing: every form of the
// branch term equals the same term over the other loci alone (the sums skip it, so bit
// for bit), its per-locus term is 0, and the bound stays above the term.
TEST(BranchLoglik, SummedOutLociDropOut) {
  std::mt19937 gen(23);
  std::uniform_int_distribution<int> step(-3, 3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    const int nloci = 2 + trial % 15;
    const bool rated = trial % 2 == 1;
    IVector a(1, nloci), b(1, nloci);
    std::vector<int> kept_a(1), kept_b(1);
    std::vector<double> rates(static_cast<std::size_t>(nloci) + 1, 1.0), kept_rates(1);
    for (int i = 1; i <= nloci; ++i) {
      a[i] = 10 + step(gen);
      b[i] = a[i] + step(gen);
      rates[static_cast<std::size_t>(i)] = 0.2 + 3 * unit(gen);
      const double u = unit(gen);
      if (u < 0.2) {
        a[i] = kSummedOutAllele;
      } else if (u < 0.4) {
        b[i] = kSummedOutAllele;
      } else {
        kept_a.push_back(a[i]);
        kept_b.push_back(b[i]);
        kept_rates.push_back(rates[static_cast<std::size_t>(i)]);
      }
    }
    const int kept = static_cast<int>(kept_a.size()) - 1;
    const double* r = rated ? rates.data() : nullptr;
    const double* kr = rated ? kept_rates.data() : nullptr;
    const double length = -std::log(unit(gen)), theta = 0.5 + 6 * unit(gen);
    const double expected = branch_loglik(kept_a.data(), kept_b.data(), length, theta, kept, kr);
    EXPECT_EQ(branch_loglik(a.base(), b.base(), length, theta, nloci, r), expected);
    std::vector<double> terms(static_cast<std::size_t>(nloci) + 1, 1.0);
    EXPECT_EQ(branch_terms(a.base(), b.base(), length, theta, nloci, terms.data(), r), expected);
    for (int i = 1; i <= nloci; ++i)
      if (summed_out(a[i], b[i])) {
        EXPECT_EQ(terms[static_cast<std::size_t>(i)], 0.0);
      }
    EXPECT_NEAR(branch_loglik_reference(a.base(), b.base(), length, theta, nloci, r), expected,
                1e-12 * (1 + std::fabs(expected)));
    EXPECT_GE(branch_term_bound(a.base(), b.base(), length, theta, nloci, r), expected);
  }
}

TEST(BranchLoglik, SymmetricInItsEnds) {
  IVector a = hap({10, 12, 7, 30, 5}), b = hap({11, 12, 9, 24, 5});
  for (double length : {0.01, 0.7, 3.0, 40.0})
    EXPECT_EQ(branch_loglik(a.base(), b.base(), length, 1.3, 5),
              branch_loglik(b.base(), a.base(), length, 1.3, 5));
}

TEST(BranchLoglik, EqualAndOneStepVectors) {
  const double x = 0.8 * 1.5 / 2;
  IVector a = hap({10, 12, 7, 3}), same = hap({10, 12, 7, 3}), step = hap({11, 11, 8, 2});
  EXPECT_NEAR(branch_loglik(a.base(), same.base(), 0.8, 1.5, 4), 4 * std::log(bessel_i0_scaled(x)), 1e-14);
  EXPECT_NEAR(branch_loglik(a.base(), step.base(), 0.8, 1.5, 4), 4 * std::log(bessel_i1_scaled(x)), 1e-14);
}

TEST(BranchLoglik, ZeroLengthOrZeroTheta) {
  IVector a = hap({10, 12, 7}), same = hap({10, 12, 7}), other = hap({10, 13, 7}), far = hap({10, 12, 9});
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double length, theta; };
  for (Case c : {Case{0.0, 2.0}, Case{1.5, 0.0}, Case{0.0, 0.0}}) {
    EXPECT_EQ(branch_loglik(a.base(), same.base(), c.length, c.theta, 3), 0.0);
    EXPECT_EQ(branch_loglik(a.base(), other.base(), c.length, c.theta, 3), -inf);
    EXPECT_EQ(branch_loglik(a.base(), far.base(), c.length, c.theta, 3), -inf);
  }
  EXPECT_EQ(branch_loglik(a.base(), far.base(), 1.0, 1.0, 0), 0.0);  // no locus
}

ChainState scored_chain(const IntMatrix& data, int seed, double theta) {
  return testing::scored_chain(data, seed, theta / 2000, 1000, theta);
}

TEST(TreeLoglik, SumsEveryBranchOnceAndRefreshesTheCaches) {
  std::mt19937 gen(3);
  IntMatrix data = testing::random_data(gen, 12, 6, 3);
  ChainState chain = scored_chain(data, 4, 1.7);
  double sum = 0.0;
  for (int i = 1; i < chain.n; ++i) {
    const Node* v = chain.internal(i);
    EXPECT_EQ(v->term_left, branch_loglik(v->hap, v->left->hap, v->time - v->left->time, 1.7, 6));
    EXPECT_EQ(v->term_right, branch_loglik(v->hap, v->right->hap, v->time - v->right->time, 1.7, 6));
    sum += v->term_left + v->term_right;
  }
  EXPECT_NEAR(chain.loglik, sum, 1e-12 * std::fabs(sum));
  EXPECT_EQ(check_chain(chain), "");

  // Another theta, then the chain's own: every cache is back bit for bit.
  std::vector<std::pair<double, double>> terms;
  for (int i = 1; i < chain.n; ++i) terms.emplace_back(chain.internal(i)->term_left, chain.internal(i)->term_right);
  const double other = tree_loglik(chain, 0.2);
  EXPECT_NE(other, chain.loglik);
  EXPECT_EQ(tree_loglik(chain, chain.theta), chain.loglik);
  for (int i = 1; i < chain.n; ++i) {
    EXPECT_EQ(chain.internal(i)->term_left, terms[static_cast<std::size_t>(i - 1)].first);
    EXPECT_EQ(chain.internal(i)->term_right, terms[static_cast<std::size_t>(i - 1)].second);
  }
}

TEST(TreeLoglik, AllocatesNothing) {
  std::mt19937 gen(8);
  IntMatrix data = testing::random_data(gen, 60, 15, 4);
  ChainState chain = scored_chain(data, 2, 3.0);
  const long before = g_allocations.load();
  double total = tree_loglik(chain, 2.5);
  total += branch_loglik(chain.root->hap, chain.root->left->hap, 1.0, 2.5, 15);
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_TRUE(std::isfinite(total));
}

TEST(TreeLoglik, TwoHaplotypesAndNoLoci) {
  IntMatrix two(2, 3);
  for (int c = 1; c <= 3; ++c) {
    two[1][c] = 10 + c;
    two[2][c] = 12 - c;
  }
  ChainState chain = scored_chain(two, 6, 2.0);
  const Node* root = chain.root;
  EXPECT_EQ(chain.loglik, branch_loglik(root->hap, two.row(2), root->time, 2.0, 3) +
                              branch_loglik(root->hap, two.row(1), root->time, 2.0, 3));
  EXPECT_EQ(check_chain(chain), "");

  IntMatrix empty(5, 0);
  ChainState bare = scored_chain(empty, 6, 2.0);
  EXPECT_EQ(bare.loglik, 0.0);
  EXPECT_EQ(check_chain(bare), "");
}

}  // namespace
}  // namespace stepco
