// SPDX-License-Identifier: GPL-2.0-or-later
// The multi-step mutation term: against an independent 50-digit evaluation of its
// integral over a shifted circle, over a table of x, P and d out to values near 1e-300;
// the law's total and second moment; the one-step term's bits at P = 0; the table form
// against the single term, bit for bit; the range it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <vector>

#include "numerics/numerics.hpp"

#ifdef STEPCO_HAVE_BOOST_MULTIPRECISION
#include <boost/math/constants/constants.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>
#endif

namespace stepco {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// P = 0 returns the one-step Bessel term, tested with the Bessel functions; it is not
// held to 1e-13 here: the truncation of bessel_in's recurrence, kept because the
// sampler's outputs are computed from it, departs from I_d(x) by more than that from
// x = 13 at d = 2 (BesselIn.TruncationDepartureAtLargeArguments pins it). The tables
// here are those of the series.
const double kXs[] = {1e-12, 1e-6, 0.01, 0.3, 1, 3, 10, 30, 100, 300, 1000};
const double kPs[] = {1e-6, 0.01, 0.1, 0.3, 0.5, 0.9};

// The largest d with a term above log(1e-300) (the terms fall with d), by doubling and
// bisection.
int largest_d_above_1e300(double x, double p) {
  const double floor = std::log(1e-300);
  if (multistep_log_term(1, x, p) < floor) return 0;
  int lo = 1, hi = 2;
  while (multistep_log_term(hi, x, p) >= floor) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (multistep_log_term(mid, x, p) >= floor ? lo : hi) = mid;
  }
  return lo;
}

#ifdef STEPCO_HAVE_BOOST_MULTIPRECISION

using Real = boost::multiprecision::cpp_bin_float_50;

// The comparison with the reference also goes out to the ends of the range taken.
const double kXsToEnd[] = {1e-12, 1e-6, 0.01, 0.3, 1, 3, 10, 30, 100, 300, 1000, 3000, kMultistepMaxX};
const double kPsToEnd[] = {1e-300, 1e-20, 1e-6, 0.01, 0.1, 0.3, 0.5, 0.9, kMultistepMaxP};

// Orders to test at (x, p): the first few and a spread out to the last above 1e-300, of 4
// orders, or of 12 with STEPCO_MULTISTEP_FULL=1 set (the 50-digit evaluations of the
// large orders take most of the test's time).
std::vector<int> test_orders(double x, double p) {
  static const int spread = std::getenv("STEPCO_MULTISTEP_FULL") != nullptr ? 12 : 4;
  const int last = largest_d_above_1e300(x, p);
  std::vector<int> ds = {0, 1, 2, 3, 7, 20, 64, 65};
  for (int k = 1; k <= spread; ++k) ds.push_back(static_cast<int>(std::lround(last * std::pow(double(k) / spread, 1.5))));
  std::sort(ds.begin(), ds.end());
  ds.erase(std::unique(ds.begin(), ds.end()), ds.end());
  ds.erase(std::remove_if(ds.begin(), ds.end(), [last](int d) { return d > last; }), ds.end());
  return ds;
}

// P(d | x, p) is the coefficient of z^d in F(z) = exp(x (G(z) - 1)), G(z) = (1 - p)/2
// (z / (1 - p z) + 1 / (z - p)) the steps' generating function, a Laurent series on
// p < |z| < 1/p. So it is the mean of F(z) z^-d over any circle |z| = r in there, and the
// trapezoid rule with N nodes on that circle gives exactly sum_j P(d + jN) r^(jN): every
// error term is positive. The circle passes through the saddle point of F(z) z^-d on the
// real axis, where the integrand is largest and the terms cancel least; when that lies
// so near the pole 1/p (tiny x) that (p r)^-d > e^25, the circle stays where it is e^25,
// trading some cancellation for fewer nodes. N doubles until the doubling changes the sum
// by less than 1e-20 of it. Nodes where |F z^-d| is below e^-150 of its largest value are
// left out (it falls with |w| on the circle, as Re G(r e^iw) does with cos w). Returns NaN
// where that does not converge or the sum is below 1e-27 of the largest term (fewer than
// 20 of the 50 digits left), so the reference cannot pass off a wrong value.
struct Circle {
  double x, p;
  int d;
  double r;

  // x Re G(r e^{iw}) in double: the part of the integrand's modulus that depends on w.
  double log_modulus(double w) const {
    const double c = std::cos(w), pr = p * r, pq = p / r;
    return x * (1 - p) / 2 *
           ((r * c - p * r * r) / (1 - 2 * pr * c + pr * pr) + (c / r - p / (r * r)) / (1 - 2 * pq * c + pq * pq));
  }
};

double saddle_radius(double x, double p, int d) {
  if (d == 0) return 1.0;
  // (For a tiny p the pole is out of reach and the one-step saddle point will do.)
  if (p < 1e-12) return (d + std::sqrt(double(d) * d + x * x)) / x;
  // x r G'(r) = d, rising from -d at r = 1 to infinity at the pole; bisection in
  // t = 1 - p r, the distance from the pole, kept where (p r)^-d <= e^25.
  const auto excess = [&](double t) {
    const double r = (1 - t) / p;
    return x * r * (1 - p) / 2 * (1 / (t * t) - 1 / ((r - p) * (r - p))) - d;
  };
  const double tmin = std::min(-std::expm1(-25.0 / d), (1 - p) / 2);
  if (excess(tmin) <= 0) return (1 - tmin) / p;
  double lo = tmin, hi = 1 - p;  // excess(lo) > 0 >= excess(hi)
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (excess(mid) > 0 ? lo : hi) = mid;
  }
  return (1 - hi) / p;
}

Real reference_probability(int d, double x, double p) {
  const Real pi = boost::math::constants::pi<Real>();
  Circle circle{x, p, d, saddle_radius(x, p, d)};
  const Real r = circle.r, P = p, X = x, half = (1 - P) / 2, log_r = log(r);
  // The last w that matters: the modulus falls with w.
  const double peak = circle.log_modulus(0);
  double cut = M_PI;
  if (circle.log_modulus(M_PI) < peak - 150) {
    double lo = 0, hi = M_PI;
    for (int i = 0; i < 100; ++i) {
      const double mid = (lo + hi) / 2;
      (circle.log_modulus(mid) < peak - 150 ? hi : lo) = mid;
    }
    cut = hi;
  }
  // Re F(r e^{iw}) (r e^{iw})^-d
  // Re F(r e^{iw}) (r e^{iw})^-d, given cos w and sin w
  const auto f = [&](const Real& w, const Real& c, const Real& s) -> Real {
    const Real zr = r * c, zi = r * s;
    const Real ar = 1 - P * zr, ai = -P * zi;  // 1 - p z
    const Real br = zr - P, bi = zi;           // z - p
    const Real na = ar * ar + ai * ai, nb = br * br + bi * bi;
    const Real gr = half * ((zr * ar + zi * ai) / na + br / nb);
    const Real gi = half * ((zi * ar - zr * ai) / na - bi / nb);
    return exp(X * (gr - 1) - d * log_r) * cos(X * gi - d * w);
  };
  // Sum over the nodes 2 pi k / N, k = 0..N-1 (those with odd k when `odd`), w in [0, pi]
  // counted twice but for 0 and pi. cos w and sin w by rotation from the first node:
  // some N roundings of 1e-50, far below what is asked of the sum.
  const auto nodes = [&](long n, bool odd) {
    const Real angle = 2 * pi / n, step = odd ? 2 * angle : angle;
    const Real rc = cos(step), rs = sin(step);
    Real c = odd ? cos(angle) : Real(1), s = odd ? sin(angle) : Real(0);
    Real sum = 0;
    for (long k = odd ? 1 : 0; 2 * k <= n; k += odd ? 2 : 1) {
      if (2 * M_PI * double(k) / double(n) > cut) break;
      const Real value = f(angle * k, c, s);
      sum += (k == 0 || 2 * k == n) ? value : 2 * value;
      const Real next_c = c * rc - s * rs;
      s = s * rc + c * rs;
      c = next_c;
    }
    return sum;
  };
  const Real largest = exp(Real(peak) - X - d * log_r);
  long n = 64;
  Real total = nodes(n, false);
  for (; n <= (1L << 22); n *= 2) {
    const Real doubled = total + nodes(2 * n, true);
    const Real before = total / n, after = doubled / (2 * n);
    total = doubled;
    if (abs(after - before) <= 1e-20 * after) {
      if (after < 1e-27 * largest) return std::numeric_limits<double>::quiet_NaN();
      return after;
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// The reference against closed forms: at p = 0 the series of exp(-x) I_d(x) in 50
// digits; to first order in a tiny x, P(0 | x) = 1 - x and P(d | x) = x (1 - p) p^(d-1) / 2
// (one mutation of d steps; two mutations add a share below x (1 + d / p)).
Real bessel_series(int d, double x) {
  const Real h = Real(x) / 2;
  Real term = 1;
  for (int k = 1; k <= d; ++k) term *= h / k;
  Real sum = term;
  for (int k = 1; k < 100000; ++k) {
    term *= h * h / (Real(k) * (k + d));
    sum += term;
    if (term < sum * 1e-45) break;
  }
  return sum * exp(-Real(x));
}

TEST(MultistepReference, MatchesClosedForms) {
  for (double x : {0.5, 7.0, 60.0}) {
    for (int d : {0, 1, 4, 30}) {
      const Real want = bessel_series(d, x), got = reference_probability(d, x, 0.0);
      EXPECT_LT(abs(got - want) / want, 1e-22) << "x " << x << " d " << d;
    }
  }
  const double x = 1e-12;
  for (double p : {0.1, 0.5, 0.9}) {
    for (int d : {1, 5, 40}) {
      const Real want = Real(x) * (1 - Real(p)) * pow(Real(p), d - 1) / 2;
      EXPECT_LT(abs(reference_probability(d, x, p) / want - 1), x * (1 + d / p)) << "p " << p << " d " << d;
    }
    EXPECT_LT(abs(reference_probability(0, x, p) - (1 - Real(x))), 1e-22) << "p " << p;
  }
}

// The worst relative error of the term's probability at each P is printed. (The term is
// a double logarithm: its rounding alone is up to 5.7e-14 of the probability near
// 1e-300, where the logarithm is near -690.)
TEST(MultistepTerm, AgreesWithFiftyDigitReference) {
  double worst = 0;
  for (double p : kPsToEnd) {
    double worst_p = 0, worst_x = 0, worst_log = 0;
    int worst_d = 0;
    for (double x : kXsToEnd) {
      for (int d : test_orders(x, p)) {
        const Real want = reference_probability(d, x, p);
        ASSERT_FALSE(isnan(want)) << "reference failed at d " << d << " x " << x << " p " << p;
        const double got = multistep_log_term(d, x, p);
        const double error = std::isnan(got) ? kInf : static_cast<double>(abs(exp(Real(got) - log(want)) - 1));
        if (error > worst_p) worst_p = error, worst_x = x, worst_d = d, worst_log = got;
        EXPECT_LE(error, 1e-13) << "d " << d << " x " << x << " p " << p << " log term " << got;
      }
    }
    std::printf("P = %-6g worst relative error %.2e at x = %g, d = %d (log term %.1f)\n", p, worst_p, worst_x, worst_d,
                worst_log);
    worst = std::max(worst, worst_p);
  }
  std::printf("worst relative error over the table %.2e\n", worst);
}

#else

TEST(MultistepTerm, AgreesWithFiftyDigitReference) {
  GTEST_SKIP() << "Boost.Multiprecision is missing: the comparison with a 50-digit evaluation is left out";
}

#endif

// The probabilities sum to 1 over all d and their second moment is x E[s^2],
// E[s^2] = (1 + p) / (1 - p)^2. (Up to x = 1000 and P = 0.9: beyond, the tables of every
// order out to 1e-300 take minutes.)
TEST(MultistepTerm, TotalAndSecondMoment) {
  for (double p : kPs) {
    for (double x : kXs) {
      const int dmax = largest_d_above_1e300(x, p);
      std::vector<double> terms(static_cast<std::size_t>(dmax) + 1);
      multistep_log_terms(x, p, dmax, terms.data());
      long double total = 0, moment = 0;
      for (int d = dmax; d >= 1; --d) {
        const long double q = std::exp(static_cast<long double>(terms[static_cast<std::size_t>(d)]));
        total += 2 * q;
        moment += 2 * q * d * d;
      }
      total += std::exp(static_cast<long double>(terms[0]));
      const double second = x * (1 + p) / ((1 - p) * (1 - p));
      EXPECT_NEAR(static_cast<double>(total), 1.0, 1e-14) << "x " << x << " p " << p;
      EXPECT_NEAR(static_cast<double>(moment) / second, 1.0, 1e-13) << "x " << x << " p " << p;
    }
  }
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// P = 0 is the one-step model: the Bessel term's own bits (NaN included), single and
// table; and the table gives the single term's bits at every P, for the orders it
// reaches from u_0 and for those (beyond 64) it starts from direct sums.
TEST(MultistepTerm, OneStepBitsAndTableBits) {
  for (double x : {0.0, 1e-12, 0.3, 8.5, 12.5, 40.0, 1000.0}) {
    std::vector<double> table(41);
    multistep_log_terms(x, 0.0, 40, table.data());
    for (int d = 0; d <= 40; ++d) {
      const double bessel = d == 0   ? std::log(bessel_i0_scaled(x))
                            : d == 1 ? std::log(bessel_i1_scaled(x))
                                     : std::log(bessel_in(d, x));
      ASSERT_TRUE(same_bits(multistep_log_term(d, x, 0.0), bessel)) << "d " << d << " x " << x;
      ASSERT_TRUE(same_bits(multistep_log_term(-d, x, 0.0), bessel)) << "d " << -d << " x " << x;
      ASSERT_TRUE(same_bits(table[static_cast<std::size_t>(d)], bessel)) << "d " << d << " x " << x;
    }
  }
  for (double p : kPs) {
    for (double x : {0.0, 1e-12, 0.3, 10.0, 1000.0}) {
      const int dmax = std::max(200, largest_d_above_1e300(x, p) / 3);
      std::vector<double> table(static_cast<std::size_t>(dmax) + 1);
      multistep_log_terms(x, p, dmax, table.data());
      for (int d = 0; d <= dmax; d += 1 + d / 20) {
        ASSERT_EQ(table[static_cast<std::size_t>(d)], multistep_log_term(d, x, p)) << "d " << d << " x " << x << " p " << p;
        ASSERT_EQ(multistep_log_term(-d, x, p), multistep_log_term(d, x, p)) << "d " << d << " x " << x << " p " << p;
      }
    }
  }
}

TEST(MultistepTerm, EdgesAndRefusals) {
  // No mutation on a branch of length 0.
  EXPECT_EQ(multistep_log_term(0, 0.0, 0.5), 0.0);
  EXPECT_EQ(multistep_log_term(3, 0.0, 0.5), -kInf);
  // Far below the double range the logarithm stays finite: one mutation of d steps.
  const double x = 1e-12, p = 0.5;
  const int d = 2000;
  const double one_jump = std::log(x * (1 - p) / 2) + (d - 1) * std::log(p);
  EXPECT_NEAR(multistep_log_term(d, x, p), one_jump, 1e-9);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad_p : {-1e-300, kMultistepMaxP * (1 + 1e-15), 1.0, nan}) {
    EXPECT_THROW(multistep_log_term(0, 1.0, bad_p), FatalError) << bad_p;
  }
  for (double bad_x : {-1e-300, kMultistepMaxX * (1 + 1e-15), kInf, nan}) {
    EXPECT_THROW(multistep_log_term(0, bad_x, 0.3), FatalError) << bad_x;
    double out[2];
    EXPECT_THROW(multistep_log_terms(bad_x, 0.3, 1, out), FatalError) << bad_x;
  }
  // The ends of the range are taken.
  EXPECT_TRUE(std::isfinite(multistep_log_term(5, kMultistepMaxX, kMultistepMaxP)));
}

}  // namespace
}  // namespace stepco
