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

namespace {

constexpr int kLanes = 4;

// The two polynomials of i0_from and i1_from below 8.5 for four arguments at once, by
// Horner's rule. Each of the eight chains makes exactly its own operations in its own
// order, so its bits are those of horner(); the independent chains overlap where one
// alone would wait on each multiply-add.
struct SmallRows {
  const double* i0[kLanes];
  const double* i1[kLanes];
};
void small_polynomials(const SmallRows& r, const double* t, double* p0, double* p1) {
  constexpr int n0 = 13;
  constexpr int n1 = 12;
  static_assert(sizeof kI0Small[0] / sizeof(double) == n0 && sizeof kI1Small[0] / sizeof(double) == n1);
  double a0 = r.i0[0][0], b0 = r.i0[1][0], c0 = r.i0[2][0], d0 = r.i0[3][0];
  a0 = r.i0[0][1] + t[0] * a0;
  b0 = r.i0[1][1] + t[1] * b0;
  c0 = r.i0[2][1] + t[2] * c0;
  d0 = r.i0[3][1] + t[3] * d0;
  double a1 = r.i1[0][0], b1 = r.i1[1][0], c1 = r.i1[2][0], d1 = r.i1[3][0];
  for (int k = 1; k < n1; ++k) {
    a0 = r.i0[0][k + 1] + t[0] * a0;
    b0 = r.i0[1][k + 1] + t[1] * b0;
    c0 = r.i0[2][k + 1] + t[2] * c0;
    d0 = r.i0[3][k + 1] + t[3] * d0;
    a1 = r.i1[0][k] + t[0] * a1;
    b1 = r.i1[1][k] + t[1] * b1;
    c1 = r.i1[2][k] + t[2] * c1;
    d1 = r.i1[3][k] + t[3] * d1;
  }
  p0[0] = a0, p0[1] = b0, p0[2] = c0, p0[3] = d0;
  p1[0] = a1, p1[1] = b1, p1[2] = c1, p1[3] = d1;
}

}  // namespace

void bessel_i01_scaled_batch(const double* x, BesselScaled01* out, int count) {
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    double a[kLanes], e[kLanes], t[kLanes], p0[kLanes], p1[kLanes];
    bool small = true;
    for (int l = 0; l < kLanes; ++l) {
      a[l] = std::fabs(x[i + l]);
      small = small && a[l] < 8.5;
    }
    for (int l = 0; l < kLanes; ++l) e[l] = exp_below_large(a[l]);
    if (!small) {
      for (int l = 0; l < kLanes; ++l) out[i + l] = {i0_from(a[l], e[l]), i1_from(x[i + l], a[l], e[l])};
      continue;
    }
    // i0_from and i1_from below 8.5, lane by lane.
    SmallRows rows;
    for (int l = 0; l < kLanes; ++l) {
      const double y = a[l] * a[l] * 0.0625;
      const int row = static_cast<int>(y);
      t[l] = y - row;
      rows.i0[l] = kI0Small[row];
      rows.i1[l] = kI1Small[row];
    }
    small_polynomials(rows, t, p0, p1);
    for (int l = 0; l < kLanes; ++l) {
      const double r = e[l] * a[l] * p1[l];
      out[i + l] = {e[l] * p0[l], x[i + l] < 0 ? -r : r};
    }
  }
  for (; i < count; ++i) out[i] = bessel_i01_scaled(x[i]);
}

}  // namespace stepco
