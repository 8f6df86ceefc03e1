// SPDX-License-Identifier: GPL-2.0-or-later
// The one-step terms of loci with their own rates (bessel_terms.cpp): against a 50-digit
// evaluation of the power series out to values near 1e-300; the probabilities' total; the
// tables, the batch and the single term bit for bit; the plain reference; the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "numerics/numerics.hpp"

#ifdef STEPCO_HAVE_BOOST_MULTIPRECISION
#include <boost/multiprecision/cpp_bin_float.hpp>
#endif

namespace stepco {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Both sides of the tiers (x = 1, 4: y = 1/4, 4) and of the series' end (x = 8), small and
// large x.
const double kXs[] = {0.0,    1e-300, 1e-30, 1e-12, 1e-6, 0.001, 0.01,   0.1,  0.3,  0.5,   0.9999999,
                      1.0,    1.0000001, 1.7,  3.0,   3.9999999, 4.0, 4.0000001, 5.5, 7.9999999, 8.0,
                      8.0000001, 9.0,  12.5, 13.0,  20.0,  32.0,  50.0,  100.0, 300.0, 1000.0, 1e4};

// The largest d whose probability is above 1e-300 (the terms fall with d).
int largest_d_above_1e300(double x) {
  const double floor = std::log(1e-300);
  if (!(bessel_log_term(1, x) >= floor)) return 0;
  int lo = 1, hi = 2;
  while (bessel_log_term(hi, x) >= floor) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (bessel_log_term(mid, x) >= floor ? lo : hi) = mid;
  }
  return lo;
}

std::vector<int> orders(double x) {
  const int last = largest_d_above_1e300(x);
  std::vector<int> ds = {0, 1, 2, 3, 4, 7, 12, 30, 63, 64, 65, 100};
  for (int k = 1; k <= 6; ++k) ds.push_back(static_cast<int>(std::lround(last * std::pow(k / 6.0, 1.5))));
  std::sort(ds.begin(), ds.end());
  ds.erase(std::unique(ds.begin(), ds.end()), ds.end());
  ds.erase(std::remove_if(ds.begin(), ds.end(), [last](int d) { return d > last; }), ds.end());
  return ds;
}

#ifdef STEPCO_HAVE_BOOST_MULTIPRECISION

using Real = boost::multiprecision::cpp_bin_float_50;

// exp(-x) I_d(x) = exp(-x) sum_k (x/2)^(2k+d) / (k! (k+d)!), all terms positive, summed in
// 50 digits until past the largest term they fall below 1e-60 of the sum.
Real reference_probability(int d, double x) {
  const Real h = Real(x) / 2, y = h * h;
  Real term = 1;
  for (int k = 1; k <= d; ++k) term *= h / k;
  Real sum = term;
  for (int k = 1;; ++k) {
    term *= y / (Real(k) * (k + d));
    sum += term;
    if (Real(k) * (k + d) > y && term < sum * Real(1e-60)) break;
  }
  return exp(-Real(x)) * sum;
}

// The worst relative error of the probability is printed, of bessel_log_term and of the
// plain reference. (The term is a double logarithm: its rounding alone is up to 7.7e-14
// of the probability near 1e-300, where the logarithm is near -690.)
TEST(BesselTerms, AgreesWithFiftyDigitReference) {
  double worst = 0, worst_reference = 0, worst_x = 0;
  int worst_d = 0;
  for (double x : kXs) {
    if (x == 0.0) continue;
    for (int d : orders(x)) {
      const Real want = reference_probability(d, x);
      if (want < Real(1e-300)) continue;
      const double got = bessel_log_term(d, x);
      const double error = std::isnan(got) ? kInf : static_cast<double>(abs(exp(Real(got) - log(want)) - 1));
      EXPECT_LE(error, 1e-13) << "d " << d << " x " << x << " log term " << got;
      if (error > worst) worst = error, worst_x = x, worst_d = d;
      const double plain = bessel_log_term_reference(d, x);
      const double plain_error = std::isnan(plain) ? kInf : static_cast<double>(abs(exp(Real(plain) - log(want)) - 1));
      EXPECT_LE(plain_error, 1e-12) << "reference, d " << d << " x " << x << " log term " << plain;
      worst_reference = std::max(worst_reference, plain_error);
    }
  }
  std::printf("worst relative error %.2e at x = %g, d = %d; of the plain reference %.2e\n", worst, worst_x, worst_d,
              worst_reference);
}

#else

TEST(BesselTerms, AgreesWithFiftyDigitReference) {
  GTEST_SKIP() << "Boost.Multiprecision is missing: the comparison with a 50-digit evaluation is left out";
}

#endif

// p_0 + 2 (p_1 + p_2 + ...) = 1 (the difference over a branch is certain to take some
// value), summed from the smallest.
TEST(BesselTerms, ProbabilitiesSumToOne) {
  for (double x : kXs) {
    const int last = std::max(largest_d_above_1e300(x), 1);
    long double total = 0;
    for (int d = last; d >= 1; --d) total += 2 * std::exp(static_cast<long double>(bessel_log_term(d, x)));
    total += std::exp(static_cast<long double>(bessel_log_term(0, x)));
    EXPECT_NEAR(static_cast<double>(total), 1.0, 2e-15) << "x " << x;
  }
}

// The tables hold the very factors whose logarithms less the shift are the terms (above
// -500); where a factor underflows to 0 the term is below 1e-300 (and up to x = 8 finite
// but at x = 0); nothing is written past the top order.
TEST(BesselTerms, TablesHoldTheTermsFactors) {
  constexpr double kUntouched = -12345.0;
  for (double x : kXs) {
    for (int top : {0, 1, 2, 5, 9, 40, 63, 64, 200, 700}) {
      std::vector<double> q(static_cast<std::size_t>(top) + 2, kUntouched);
      const double shift = bessel_factors(x, top, q.data());
      ASSERT_EQ(bits(shift), bits(bessel_shift(x))) << "x " << x;
      ASSERT_EQ(bits(q[static_cast<std::size_t>(top) + 1]), bits(kUntouched));
      for (int d = 0; d <= top; ++d) {
        const double term = bessel_log_term(d, x);
        const double f = q[static_cast<std::size_t>(d)];
        if (f > 0.0 && std::log(f) - shift > -500.0) {
          ASSERT_EQ(bits(term), bits(std::log(f) - shift)) << "x " << x << " d " << d;
        } else if (f > 0.0) {
          // A probability below 1e-217: the term's one rounding against the two.
          ASSERT_NEAR(term, std::log(f) - shift, 3e-13) << "x " << x << " d " << d;
        } else {
          ASSERT_EQ(f, 0.0) << "x " << x << " d " << d;
          ASSERT_LT(term, std::log(1e-300)) << "x " << x << " d " << d;
          ASSERT_TRUE(x == 0.0 || x > 8.0 || std::isfinite(term)) << "x " << x << " d " << d;
        }
      }
    }
  }
}

// The tables with the orders side by side are the plain order-by-order ones bit for bit,
// on the tiers' edges and random x, for every count of orders (groups of four and what
// is left, the coefficient table's end) and NaN or infinite x.
TEST(BesselTerms, FactorsAreThePlainFactors) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> log_x(std::log(1e-20), std::log(3000.0));
  std::vector<double> xs(std::begin(kXs), std::end(kXs));
  for (int i = 0; i < 400; ++i) xs.push_back(std::exp(log_x(gen)));
  xs.push_back(kInf);
  xs.push_back(std::nan(""));
  for (double x : xs) {
    for (int top : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 60, 61, 62, 63, 64, 65, 66, 67, 70, 200}) {
      std::vector<double> fast(static_cast<std::size_t>(top) + 1), plain(fast.size());
      const double fast_shift = bessel_factors(x, top, fast.data());
      const double plain_shift = bessel_factors_plain(x, top, plain.data());
      ASSERT_EQ(bits(fast_shift), bits(plain_shift)) << "x " << x;
      for (std::size_t d = 0; d < fast.size(); ++d) ASSERT_EQ(bits(fast[d]), bits(plain[d])) << "x " << x << " d " << d;
    }
  }
}

// The batch is the single term bit for bit: over random x on every range and orders, and
// where nearly every term is a common one (d of 0 or 1, x below 1), in every pairing of
// neighbours (runs of two and four), with the edges of that case (x of 0, 1, near the
// least normal factor, NaN and infinity); and the baseline build of the batch is the one
// this machine runs (its AVX2 clone where it has AVX2).
TEST(BesselTerms, BatchIsTheSingleTerm) {
  struct Case {
    double log_lo, log_hi;  // log x uniform between
    int order_top;          // orders uniform in 0..order_top, else geometric(0.3)
  };
  const Case cases[] = {{std::log(1e-20), std::log(3000.0), -1}, {std::log(1e-6), std::log(1.2), 2}};
  const double edges[] = {0.0, 1.0, std::nextafter(1.0, 0.0), 0x1p-1020, std::nextafter(0x1p-1020, 0.0), 1e-310,
                          std::nan(""), kInf};
  std::mt19937 gen(5);
  std::vector<int> d(257);
  std::vector<double> x(257), out(257), factors(257), baseline(257);
  for (const Case& c : cases) {
    std::uniform_real_distribution<double> log_x(c.log_lo, c.log_hi);
    std::geometric_distribution<int> geometric(0.3);
    std::uniform_int_distribution<int> uniform(0, std::max(c.order_top, 0));
    for (int round = 0; round < 40; ++round) {
      const int count = 1 + round * 6;
      for (int i = 0; i < count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        d[k] = c.order_top >= 0 ? uniform(gen) : i % 17 == 0 ? 300 + i : geometric(gen);
        x[k] = i % 11 == 0 ? edges[static_cast<std::size_t>(round) % std::size(edges)] : std::exp(log_x(gen));
      }
      bessel_log_terms(d.data(), x.data(), count, out.data());
      bessel_terms_or_factors(d.data(), x.data(), count, factors.data());
      bessel_terms_or_factors_baseline(d.data(), x.data(), count, baseline.data());
      for (int i = 0; i < count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        ASSERT_EQ(bits(out[k]), bits(bessel_log_term(d[k], x[k]))) << "d " << d[k] << " x " << x[k];
        ASSERT_EQ(bits(factors[k]), bits(bessel_term_or_factor(d[k], x[k]))) << "d " << d[k] << " x " << x[k];
        ASSERT_EQ(bits(baseline[k]), bits(factors[k])) << "d " << d[k] << " x " << x[k];
      }
    }
  }
}

// Two rows finished at once are each row finished alone, bit for bit: where the rows'
// entries have the same bits and where they differ, at +0 and -0 (which compare equal
// and are not), at terms that are not factors (negative) and at NaN.
TEST(BesselTerms, SiblingRowsFinishAsEachAlone) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> log_x(std::log(1e-3), std::log(20.0));
  std::geometric_distribution<int> order(0.4);
  const int count = 60;
  std::vector<double> scale(count + 1), v(count + 1), w(count + 1);
  const double x = 0.7;
  for (int i = 1; i <= count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    scale[k] = std::exp(log_x(gen)) / x;
    v[k] = bessel_term_or_factor(order(gen), scale[k] * x);
    w[k] = i % 3 == 0 ? v[k] : bessel_term_or_factor(order(gen), scale[k] * x);
  }
  v[7] = 0.0, w[7] = -0.0;  // equal, with other bits
  v[8] = -0.0, w[8] = -0.0;
  v[9] = -3.5, w[9] = -3.5;  // a term itself
  v[10] = std::nan(""), w[10] = std::nan("");
  std::vector<double> v_alone = v, w_alone = w;
  const double v_sum_alone = bessel_finish_scaled_terms(x, scale.data(), count, v_alone.data());
  const double w_sum_alone = bessel_finish_scaled_terms(x, scale.data(), count, w_alone.data());
  double w_sum = 0.0;
  const double v_sum = bessel_finish_scaled_sibling_terms(x, scale.data(), count, v.data(), w.data(), w_sum);
  EXPECT_EQ(bits(v_sum), bits(v_sum_alone));
  EXPECT_EQ(bits(w_sum), bits(w_sum_alone));
  for (std::size_t k = 1; k <= static_cast<std::size_t>(count); ++k) {
    ASSERT_EQ(bits(v[k]), bits(v_alone[k])) << k;
    ASSERT_EQ(bits(w[k]), bits(w_alone[k])) << k;
  }
}

// The optimised term against the plain one over random (d, x): within the errors of two
// accurate evaluations (both are held to the 50-digit values above).
TEST(BesselTerms, AgreesWithPlainReference) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> log_x(std::log(1e-9), std::log(2000.0));
  std::geometric_distribution<int> order(0.2);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::exp(log_x(gen));
    const int d = order(gen);
    const double term = bessel_log_term(d, x);
    if (term < std::log(1e-300)) continue;
    const double plain = bessel_log_term_reference(d, x);
    ASSERT_NEAR(term, plain, 1e-13 * std::max(1.0, std::fabs(plain))) << "d " << d << " x " << x;
  }
}

TEST(BesselTerms, Edges) {
  EXPECT_EQ(bessel_log_term(0, 0.0), 0.0);
  EXPECT_EQ(bessel_log_term(1, 0.0), -kInf);
  EXPECT_EQ(bessel_log_term(5, 0.0), -kInf);
  EXPECT_TRUE(std::isnan(bessel_log_term(0, std::nan(""))));
  EXPECT_TRUE(std::isnan(bessel_log_term(3, std::nan(""))));
  // Tiny x, large d: far below 1e-300 but finite, and falling with d.
  EXPECT_TRUE(std::isfinite(bessel_log_term(40, 1e-12)));
  EXPECT_LT(bessel_log_term(41, 1e-12), bessel_log_term(40, 1e-12));
  // exp(-x) (x/2)^d / d! to first order in y: d = 40 at 1e-12.
  EXPECT_NEAR(bessel_log_term(40, 1e-12), 40 * std::log(0.5e-12) - std::lgamma(41.0), 1e-12 * 1200);
}

}  // namespace
}  // namespace stepco
