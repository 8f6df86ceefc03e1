// SPDX-License-Identifier: GPL-2.0-or-later
// log_gamma, log_multi_beta, normal_cdf and bessel_in: the published values, and
// agreement with independent references over dense grids; the batch forms of bessel_in
// against the plain single-order recurrence, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/numerics.hpp"

namespace stepco {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kUlp = std::ldexp(1.0, -52);

DVector make_weights(const std::vector<double>& values) {
  DVector w(1, static_cast<int>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) w[static_cast<int>(i) + 1] = values[i];
  return w;
}

// exp(-x) I_n(x) by its power series in long double; every term is positive, so for the
// arguments used here the sum is good to far below double precision.
long double scaled_bessel_series(int n, long double x) {
  const long double h = x / 2;
  long double term = 1;
  for (int k = 1; k <= n; ++k) term *= h / k;
  long double sum = term;
  for (int k = 1; k < 1000; ++k) {
    term *= h * h / (static_cast<long double>(k) * (k + n));
    sum += term;
    if (term < sum * 1e-22L) break;
  }
  return sum * std::exp(-x);
}

TEST(LogGamma, PublishedValues) {
  EXPECT_NEAR(log_gamma(1.0), 0.0, 1e-15);
  EXPECT_NEAR(log_gamma(2.0), 0.0, 1e-15);
  // The series' own value, about 4e-14 above ln sqrt(pi) = 0.5723649429247001.
  EXPECT_NEAR(log_gamma(0.5), 0.572364942924743, 1e-15);
  EXPECT_EQ(log_gamma(0.0), kInf);
}

// The approximation's stated bound: absolute error of the logarithm below 2.2e-10 up to
// 10000, widened by the rounding of the reference value itself (a few units in its
// last place, up to 1.5e-11 at 10000).
TEST(LogGamma, AgreesWithLibraryLgammaUpToTenThousand) {
  double worst = 0.0;
  for (double x = 1e-3; x <= 1e4; x *= 1.0003) {
    const double reference = std::lgamma(x);
    const double tolerance = 2.2e-10 + 4.0 * kUlp * std::fabs(reference);
    const double error = std::fabs(log_gamma(x) - reference);
    ASSERT_LE(error, tolerance) << "x = " << x;
    worst = std::max(worst, error);
  }
  RecordProperty("worst_abs_error", std::to_string(worst));
}

TEST(LogMultiBeta, PublishedValuesAndEmptyVector) {
  for (double w : {0.3, 1.0, 2.5, 40.0}) EXPECT_EQ(log_multi_beta(make_weights({w}), 1), 0.0);
  EXPECT_NEAR(log_multi_beta(make_weights({2.0, 2.0}), 2), std::log(1.0 / 6.0), 1e-9);
  const DVector three = make_weights({0.5, 1.5, 3.0});
  EXPECT_NEAR(log_multi_beta(three, 3),
              std::lgamma(0.5) + std::lgamma(1.5) + std::lgamma(3.0) - std::lgamma(5.0), 1e-9);
  // Only the first m entries count.
  EXPECT_EQ(log_multi_beta(three, 2), log_multi_beta(make_weights({0.5, 1.5}), 2));
  EXPECT_EQ(log_multi_beta(three, 0), -kInf);
}

TEST(NormalCdf, PublishedValues) {
  EXPECT_EQ(normal_cdf(0.0, 0.0, 1.0), 0.5);
  EXPECT_NEAR(normal_cdf(1.959963984540054, 0.0, 1.0), 0.975, 1e-15);
  EXPECT_NEAR(normal_cdf(-6.0, 0.0, 1.0), 9.865876450377e-10, 1e-22);
  EXPECT_NEAR(normal_cdf(6.0, 0.0, 1.0), 0.9999999990134123, 1e-16);
  EXPECT_EQ(normal_cdf(-100.5, 0.0, 1.0), 0.0);
  EXPECT_EQ(normal_cdf(100.5, 0.0, 1.0), 1.0);
  EXPECT_EQ(normal_cdf(-40.0, 0.0, 1.0), 0.0);  // underflow of the tail
  // Location and scale enter only through (x - mean) / sd.
  EXPECT_EQ(normal_cdf(3.0, 1.0, 2.0), normal_cdf(1.0, 0.0, 1.0));
  EXPECT_EQ(normal_cdf(-1e308, 0.0, 1.0), 0.0);
  EXPECT_EQ(normal_cdf(1e308, 0.0, 1.0), 1.0);
}

// Relative error against the library's erfc over every range and both joins. The
// tolerance: a few units of 1e-15 from the rational approximations, plus the error
// u^2 * (2 d + 3 * 2^-53) that the rounding of u (constant 1/sqrt(2) off by d = 9e-17
// relative, one rounding in z * constant) and of u^2 carry into exp(-u^2).
TEST(NormalCdf, AgreesWithLibraryErfcAcrossAllRanges) {
  double worst = 0.0;
  for (double z = -37.5; z <= 37.5; z += 0.0003) {
    const double reference = 0.5 * std::erfc(-z / std::sqrt(2.0));
    const double u = std::fabs(z) / std::sqrt(2.0);
    const double tolerance = 4e-15 + u * u * 6e-16;
    const double error = std::fabs(normal_cdf(z, 0.0, 1.0) - reference) / reference;
    ASSERT_LE(error, tolerance) << "z = " << z;
    worst = std::max(worst, error);
  }
  RecordProperty("worst_rel_error", std::to_string(worst));
}

TEST(BesselIn, PublishedValues) {
  EXPECT_NEAR(bessel_in(2, 1.0), 0.04993877689422354, 1e-16);
  EXPECT_NEAR(bessel_in(3, 2.0), 0.0287912226394709, 1e-16);
  // The truncated recurrence's own value at a large argument.
  EXPECT_NEAR(bessel_in(2, 100.0), 0.0391689853, 1e-10);
  for (int n : {2, 3, 7}) EXPECT_EQ(bessel_in(n, 0.0), 0.0);
  EXPECT_LT(bessel_in(3, -1.0), 0.0);
  EXPECT_GT(bessel_in(2, -1.0), 0.0);
  for (double x : {0.01, 1.0, 9.3, 40.0}) {
    EXPECT_EQ(bessel_in(2, -x), bessel_in(2, x));
    EXPECT_EQ(bessel_in(3, -x), -bessel_in(3, x));
  }
}

// Up to x = 10 every start index is well past x, so the recurrence matches the function.
// Small x exercises the rescaling on nearly every step; each rescale after the order-n
// step rounds the kept value and the running one once more, hence a tolerance growing
// with n.
TEST(BesselIn, AgreesWithLongDoubleSeriesForSmallAndModerateArguments) {
  double worst = 0.0;
  for (int n = 2; n <= 20; ++n) {
    const double tolerance = (n + 4) * kUlp;
    for (double x = 1e-6; x <= 10.0; x *= 1.01) {
      const long double reference = scaled_bessel_series(n, x);
      const double error =
          static_cast<double>(std::fabs((static_cast<long double>(bessel_in(n, x)) - reference) /
                                        reference));
      ASSERT_LE(error, tolerance) << "n = " << n << ", x = " << x;
      worst = std::max(worst, error);
    }
  }
  RecordProperty("worst_rel_error", std::to_string(worst));
}

// The start index 2 (n + int(sqrt(40 n))) fixes how far the truncated recurrence departs
// from the function at large x; for n = 2 (start 20) the departure is 1.4e-5 relative at
// 50 and 5e-4 at 100. A start of 22 or 18 would move these by large factors.
TEST(BesselIn, TruncationDepartureAtLargeArguments) {
  struct Case {
    double x;
    double departure;
  };
  for (const Case& c : {Case{50.0, 1.39e-5}, Case{100.0, 4.98e-4}}) {
    const long double reference = scaled_bessel_series(2, c.x);
    const double departure = static_cast<double>(
        std::fabs((static_cast<long double>(bessel_in(2, c.x)) - reference) / reference));
    EXPECT_NEAR(departure, c.departure, 0.01 * c.departure) << "x = " << c.x;
  }
}

// The single-order recurrence as first written, one order at a time: the values the
// sampler's output has always been computed from.
double miller_reference(int n, double x, double i0_scaled) {
  if (x == 0.0) return 0.0;
  const double tox = 2.0 / std::fabs(x);
  double bi = 1.0;
  double bip = 0.0;
  double ans = 0.0;
  const long long start =
      2 * (static_cast<long long>(n) + static_cast<long long>(std::sqrt(40.0 * n)));
  for (long long j = start; j >= 1; --j) {
    const double bim = bip + (static_cast<double>(j) * bi) * tox;
    bip = bi;
    bi = bim;
    if (std::fabs(bi) > 1e10) {
      ans *= 1e-10;
      bi *= 1e-10;
      bip *= 1e-10;
    }
    if (j == n) ans = bip;
  }
  const double result = (i0_scaled / bi) * ans;
  return (x < 0.0 && n % 2 != 0) ? -result : result;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Arguments from the subnormal range (where 2 / |x| overflows) through the rescaling
// regime of tiny x to far past every start index, both signs, zero and the non-finite.
std::vector<double> bessel_grid() {
  std::vector<double> grid = {0.0, -0.0, 4e-320, 1e-300, 1e-100, kInf, -kInf,
                              std::numeric_limits<double>::quiet_NaN()};
  for (double x = 1e-12; x <= 300.0; x *= 1.37) {
    grid.push_back(x);
    grid.push_back(-x);
  }
  for (double x : {0.5, 1.0, 2.0, 7.25, 8.5, 12.5, 40.0}) {
    grid.push_back(x);
    grid.push_back(-x);
  }
  return grid;
}

// Every order of every batch size: the lanes are grouped by the batch's top order, so
// every top order from 2 to past the remainders, and the large tables the joint node
// moves fill.
TEST(BesselIn, BatchFormsGiveTheSingleOrderBits) {
  constexpr double kUntouched = -12345.0;
  std::vector<int> tops;
  for (int top = 1; top <= 13; ++top) tops.push_back(top);
  for (int top : {37, 78, 79, 80, 81}) tops.push_back(top);
  for (double x : bessel_grid()) {
    const double i0 = bessel_i0_scaled(x);
    for (int top : tops) {
      std::vector<double> given(static_cast<std::size_t>(top) + 2, kUntouched);
      std::vector<double> scaled(static_cast<std::size_t>(top) + 2, kUntouched);
      bessel_in_orders(x, i0, top, given.data());
      bessel_scaled_orders(x, top, scaled.data());
      ASSERT_EQ(bits(given[0]), bits(kUntouched));
      ASSERT_EQ(bits(given[1]), bits(kUntouched));
      ASSERT_EQ(bits(given[top + 1]), bits(kUntouched)) << "x = " << x << ", top = " << top;
      ASSERT_EQ(bits(scaled[top + 1]), bits(kUntouched)) << "x = " << x << ", top = " << top;
      ASSERT_EQ(bits(scaled[0]), bits(i0)) << "x = " << x;
      if (top >= 1) {
        ASSERT_EQ(bits(scaled[1]), bits(bessel_i1_scaled(x))) << "x = " << x;
      }
      for (int n = 2; n <= top; ++n) {
        const double reference = miller_reference(n, x, i0);
        ASSERT_EQ(bits(given[n]), bits(reference)) << "x = " << x << ", n = " << n << ", top = " << top;
        ASSERT_EQ(bits(scaled[n]), bits(reference)) << "x = " << x << ", n = " << n << ", top = " << top;
        if (top == 81) {
          ASSERT_EQ(bits(bessel_in(n, x)), bits(reference)) << "x = " << x << ", n = " << n;
          ASSERT_EQ(bits(bessel_in_given_i0(n, x, 0.75)), bits(miller_reference(n, x, 0.75)))
              << "x = " << x << ", n = " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace stepco
