// SPDX-License-Identifier: GPL-2.0-or-later
// exp(-|x|) I0(x) and exp(-|x|) I1(x) from piecewise polynomials.
//
// Three ranges of a = |x|, each split into five rows:
//   a < 8.5          polynomial in t = y - i, y = a*a/16, row i = int(y), times exp(-a)
//                    (and a for I1); y - i is exact, and the shift keeps Horner's rule
//                    from piling up rounding errors near the top of the range, where in
//                    powers of y itself the error reached 1.09e-15;
//   8.5 <= a < 12.5  expansion of the unscaled function about n = int(a) in f = a - n,
//                    times exp(-a);
//   a >= 12.5        sqrt(s) times a polynomial in s = 60/a (row int(s)); no exponential
//                    is formed, so nothing overflows however large a is.
// The coefficients are fitted by src/besselgen and stored highest power first.
#include <cmath>

#include "numerics/numerics.hpp"

namespace stepco {
namespace {

#include "numerics/bessel_tables.inc"

// r[d] + v*(r[d-1] + v*( ... + v*r[0]))
template <int N>
double horner(const double (&row)[N], double v) {
  double p = row[0];
  for (int k = 1; k < N; ++k) p = row[k] + v * p;
  return p;
}

}  // namespace

namespace {

// The two functions from a = |x| and e = exp(-a), which only a < 12.5 uses: a caller
// that needs both forms the exponential once.
double i0_from(double a, double e) {
  if (a < 8.5) {
    const double y = a * a * 0.0625;
    const int i = static_cast<int>(y);
    return e * horner(kI0Small[i], y - i);
  }
  if (a < 12.5) {
    const int n = static_cast<int>(a);
    return e * horner(kI0Middle[n - 8], a - n);
  }
  if (std::isnan(a)) return a;  // int(s) below would be undefined
  const double s = 60.0 / a;
  return std::sqrt(s) * horner(kI0Large[static_cast<int>(s)], s);
}

double i1_from(double x, double a, double e) {
  double r;
  if (a < 8.5) {
    const double y = a * a * 0.0625;
    const int i = static_cast<int>(y);
    r = e * a * horner(kI1Small[i], y - i);
  } else if (a < 12.5) {
    const int n = static_cast<int>(a);
    r = e * horner(kI1Middle[n - 8], a - n);
  } else {
    if (std::isnan(a)) return x;
    const double s = 60.0 / a;
    r = std::sqrt(s) * horner(kI1Large[static_cast<int>(s)], s);
  }
  return x < 0 ? -r : r;
}

double exp_below_large(double a) { return a < 12.5 ? std::exp(-a) : 0.0; }

}  // namespace

double bessel_i0_scaled(double x) {
  const double a = std::fabs(x);
  return i0_from(a, exp_below_large(a));
}

double bessel_i1_scaled(double x) {
  const double a = std::fabs(x);
  return i1_from(x, a, exp_below_large(a));
}

BesselScaled01 bessel_i01_scaled(double x) {
  const double a = std::fabs(x);
  const double e = exp_below_large(a);
  return {i0_from(a, e), i1_from(x, a, e)};
}

}  // namespace stepco
