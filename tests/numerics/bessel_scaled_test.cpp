// SPDX-License-Identifier: GPL-2.0-or-later
// bessel_i0_scaled and bessel_i1_scaled against an independent extended-precision
// evaluation (power series and Hankel expansion in long double), on a dense grid over
// every range, row and join of the piecewise polynomials.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "numerics/numerics.hpp"

namespace {

using ld = long double;
static_assert(std::numeric_limits<ld>::digits >= 64, "the reference needs extended precision");

constexpr double kBound = 1e-15;
constexpr double kInf = std::numeric_limits<double>::infinity();

// exp(-a) I_nu(a) by the power series sum (a/2)^(2k+nu) / (k! (k+nu)!); every term is
// positive, so the long double sum is good to a few units of 1e-19.
ld series_scaled(int nu, ld a) {
  const ld z = a * a / 4;
  ld term = nu == 0 ? 1.0L : a / 2;
  ld sum = term;
  for (int k = 1; k < 500; ++k) {
    term *= z / (ld(k) * ld(k + nu));
    sum += term;
    if (term < sum * 1e-22L) break;
  }
  return std::exp(-a) * sum;
}

// exp(-a) I_nu(a) by the Hankel expansion, for a >= 35, where its smallest term lies
// below 1e-30 of the sum.
ld hankel_scaled(int nu, ld a) {
  const ld mu = 4.0L * nu * nu;
  ld term = 1, sum = 1;
  for (int k = 1; k < 500; ++k) {
    const ld odd = 2.0L * k - 1;
    const ld next = -term * (mu - odd * odd) / (8.0L * k * a);
    if (std::fabs(next) >= std::fabs(term)) break;
    term = next;
    sum += term;
    if (std::fabs(term) < 1e-22L * std::fabs(sum)) break;
  }
  const ld pi = 3.14159265358979323846264338327950288L;
  return sum / std::sqrt(2 * pi * a);
}

ld reference(int nu, double x) {
  const ld a = std::fabs(static_cast<ld>(x));
  const ld v = a < 35 ? series_scaled(nu, a) : hankel_scaled(nu, a);
  return nu == 1 && x < 0 ? -v : v;
}

double rel_error(double got, ld want) {
  return static_cast<double>(std::fabs((static_cast<ld>(got) - want) / want));
}

// Points spread over every range, dense where the rows meet.
std::vector<double> grid() {
  std::vector<double> xs;
  for (int i = 1; i <= 400000; ++i) xs.push_back(8.5 * i / 400000.0);     // small range
  for (int i = 0; i < 200000; ++i) xs.push_back(8.5 + 4.0 * i / 200000);  // middle range
  for (int i = 1; i <= 200000; ++i) xs.push_back(60.0 / (4.8 * i / 200000));  // large, even in s
  for (int i = 0; i <= 3000; ++i) xs.push_back(12.5 * std::pow(10.0, 300.0 * i / 3000));
  for (int i = 0; i <= 3000; ++i) xs.push_back(std::pow(10.0, -300.0 + 298.0 * i / 3000));
  // Joins: y = a*a/16 = 1..4, the range ends, integer a in the middle range, s = 60/a = 1..4.
  const double joins[] = {4.0, 4.0 * std::sqrt(2.0), 4.0 * std::sqrt(3.0), 8.0, 8.5, 9.0, 10.0,
                          11.0, 12.0, 12.5, 15.0, 20.0, 30.0, 60.0};
  for (double j : joins) {
    double up = j, down = j;
    xs.push_back(j);
    for (int k = 0; k < 200; ++k) {
      up = std::nextafter(up, kInf);
      down = std::nextafter(down, 0.0);
      xs.push_back(up);
      xs.push_back(down);
    }
    for (int k = -12; k <= -3; ++k) {
      xs.push_back(j * (1 + std::pow(10.0, k)));
      xs.push_back(j * (1 - std::pow(10.0, k)));
    }
  }
  return xs;
}

struct Worst {
  double err = 0, x = 0;
  void see(double e, double at) {
    if (e > err) {
      err = e;
      x = at;
    }
  }
};

int range_of(double a) { return a < 8.5 ? 0 : a < 12.5 ? 1 : 2; }

}  // namespace

// The reference itself: its two methods agree where both are good, and it matches
// values computed elsewhere to 25 digits.
TEST(BesselScaledReference, IsAccurate) {
  for (int nu = 0; nu <= 1; ++nu) {
    for (ld a = 35; a <= 45; a += 0.25L) {
      const ld s = series_scaled(nu, a), h = hankel_scaled(nu, a);
      EXPECT_LT(std::fabs(s - h) / h, 1e-17L) << "nu " << nu << " a " << static_cast<double>(a);
    }
  }
  struct Known {
    int nu;
    double x;
    ld value;
  };
  const Known known[] = {
      {0, 1, 0.4657596075936404365019015L},  {1, 1, 0.2079104153497084488693547L},
      {0, 8.5, 0.1390018430548475968152951L}, {1, 12.5, 0.109361430990650890537717L},
      {0, 30, 0.07314594648223729392892342L}, {1, 40, 0.06248222907444206074765276L},
      {0, 100, 0.03994437929909668264755871L}, {1, 1000, 0.01261093025692862947023756L},
  };
  for (const Known& k : known) {
    EXPECT_LT(std::fabs(reference(k.nu, k.x) - k.value) / k.value, 1e-18L)
        << "nu " << k.nu << " x " << k.x;
  }
}

TEST(BesselScaled, AgreesWithReferenceOnDenseGridAndIsSymmetric) {
  const char* range_name[] = {"a < 8.5", "8.5 <= a < 12.5", "a >= 12.5"};
  Worst w0[3], w1[3];
  int asymmetric = 0;
  for (double x : grid()) {
    const double i0 = stepco::bessel_i0_scaled(x), i1 = stepco::bessel_i1_scaled(x);
    const int r = range_of(x);
    w0[r].see(rel_error(i0, reference(0, x)), x);
    w1[r].see(rel_error(i1, reference(1, x)), x);
    // exact symmetry, bit for bit
    if (stepco::bessel_i0_scaled(-x) != i0 || stepco::bessel_i1_scaled(-x) != -i1) ++asymmetric;
    // The pair that shares its exponential gives the bits of the two calls.
    for (double sx : {x, -x}) {
      const stepco::BesselScaled01 both = stepco::bessel_i01_scaled(sx);
      ASSERT_EQ(both.i0, stepco::bessel_i0_scaled(sx)) << sx;
      ASSERT_EQ(both.i1, stepco::bessel_i1_scaled(sx)) << sx;
    }
  }
  for (int r = 0; r < 3; ++r) {
    std::printf("worst relative error, %-16s  i0 %.3e at x = %.17g   i1 %.3e at x = %.17g\n",
                range_name[r], w0[r].err, w0[r].x, w1[r].err, w1[r].x);
    EXPECT_LE(w0[r].err, kBound) << "bessel_i0_scaled, " << range_name[r] << ", x = " << w0[r].x;
    EXPECT_LE(w1[r].err, kBound) << "bessel_i1_scaled, " << range_name[r] << ", x = " << w1[r].x;
  }
  EXPECT_EQ(asymmetric, 0);
}

// The batch gives the pair's bits for every argument, whatever its neighbours in a group
// of four: the grid's arguments in order and interleaved with their negatives (groups
// that mix the ranges), an odd count (the remainder), and the special values.
TEST(BesselScaled, BatchGivesThePairsBits) {
  std::vector<double> xs;
  for (double x : grid()) {
    xs.push_back(x);
    xs.push_back(-x * 1.37);
    xs.push_back(x * 0.5);
  }
  for (double x : {0.0, -0.0, 8.5, 12.5, 1e300, HUGE_VAL, std::numeric_limits<double>::quiet_NaN(), 4e-320})
    xs.push_back(x);
  for (std::size_t offset : {0, 1, 3}) {
    const int count = static_cast<int>(xs.size() - offset);
    std::vector<stepco::BesselScaled01> out(xs.size());
    stepco::bessel_i01_scaled_batch(xs.data() + offset, out.data(), count);
    for (int i = 0; i < count; ++i) {
      const double x = xs[offset + static_cast<std::size_t>(i)];
      const stepco::BesselScaled01 one = stepco::bessel_i01_scaled(x);
      const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
      ASSERT_TRUE(same(out[static_cast<std::size_t>(i)].i0, one.i0) && same(out[static_cast<std::size_t>(i)].i1, one.i1))
          << "x " << x << " offset " << offset;
    }
  }
}

TEST(BesselScaled, ExampleValues) {
  EXPECT_EQ(stepco::bessel_i0_scaled(0.0), 1.0);
  EXPECT_EQ(stepco::bessel_i0_scaled(-0.0), 1.0);
  EXPECT_EQ(stepco::bessel_i1_scaled(0.0), 0.0);
  EXPECT_EQ(stepco::bessel_i1_scaled(-0.0), 0.0);
  struct Case {
    int nu;
    double x, expected;
  };
  const Case cases[] = {
      {0, 1, 0.4657596075936405},     {1, 1, 0.20791041534970847},
      {0, -1, 0.4657596075936405},    {1, -1, -0.20791041534970847},
      {0, 8.5, 0.13900184305484758},  {0, 12.5, 0.11402192946228888},
      {0, 100, 0.03994437929909669},
  };
  for (const Case& c : cases) {
    const double got = c.nu == 0 ? stepco::bessel_i0_scaled(c.x) : stepco::bessel_i1_scaled(c.x);
    EXPECT_NEAR(got, c.expected, kBound * std::fabs(c.expected)) << "nu " << c.nu << " x " << c.x;
  }
}

TEST(BesselScaled, HugeInfiniteAndNanArguments) {
  const double huge[] = {1e300, std::numeric_limits<double>::max(), 1e16, 1e100};
  for (double x : huge) {
    for (double sx : {x, -x}) {
      const double i0 = stepco::bessel_i0_scaled(sx), i1 = stepco::bessel_i1_scaled(sx);
      ASSERT_TRUE(std::isfinite(i0) && std::isfinite(i1)) << sx;
      EXPECT_LE(rel_error(i0, reference(0, sx)), kBound) << sx;
      EXPECT_LE(rel_error(i1, reference(1, sx)), kBound) << sx;
    }
  }
  EXPECT_EQ(stepco::bessel_i0_scaled(kInf), 0.0);
  EXPECT_EQ(stepco::bessel_i0_scaled(-kInf), 0.0);
  EXPECT_EQ(stepco::bessel_i1_scaled(kInf), 0.0);
  EXPECT_EQ(stepco::bessel_i1_scaled(-kInf), 0.0);
  EXPECT_TRUE(std::signbit(stepco::bessel_i1_scaled(-kInf)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(stepco::bessel_i0_scaled(nan)));
  EXPECT_TRUE(std::isnan(stepco::bessel_i1_scaled(nan)));
}

// Below the normal range I1 is x/2, which only the nearest subnormal can represent.
TEST(BesselScaled, SubnormalArguments) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  for (double x : {tiny, 3 * tiny, 12345 * tiny, std::numeric_limits<double>::min()}) {
    EXPECT_EQ(stepco::bessel_i0_scaled(x), 1.0);
    EXPECT_LE(std::fabs(stepco::bessel_i1_scaled(x) - x / 2), tiny) << x;
    EXPECT_EQ(stepco::bessel_i1_scaled(-x), -stepco::bessel_i1_scaled(x));
  }
}
