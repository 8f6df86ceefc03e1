// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-besselgen: fits the piecewise-polynomial tables of the scaled Bessel
// functions I0 and I1 in quadruple precision and writes them as a C++ include file.
#pragma once

#include <string>
#include <vector>

namespace besselgen {

using quad = __float128;

quad q(const char* decimal);  // exact-as-possible quad constant from text
std::string quad_text(quad v);

// High-precision values of the functions each table approximates.
//   small:  I0(a) and I1(a)/a as functions of y = a*a/16
//   middle: I0(a) and I1(a), unscaled, at a = n + f
//   large:  exp(-a) I(a) / sqrt(s) at a = 60/s (s = 0 gives the limit 1/sqrt(120 pi))
quad small_target(int order, quad y);
quad middle_target(int order, quad a);
quad large_target(int order, quad s);

// One table row: a polynomial of the given degree in v over [lo, hi].
struct RowSpec {
  int order = 0;       // 0 for I0, 1 for I1
  int kind = 0;        // 0 small, 1 middle, 2 large
  int degree = 0;
  quad lo = 0, hi = 0;
  quad origin = 0;     // small rows: i (v = y - i); middle rows: n (v = a - n)
  bool fixed_constant = false;  // the constant term is pinned to the exact value at v = 0
};

quad row_target(const RowSpec& row_spec, quad v);

// Weighted (relative-error) least-squares fit, then the coefficients are rounded to
// double one at a time from the constant term up, refitting the remaining ones after
// each rounding so that they absorb its error. Result: constant term first.
std::vector<double> fit_row(const RowSpec& row_spec);

// Largest relative error of the row evaluated in double by Horner's rule, over a
// dense set of double arguments in [lo, hi], against the high-precision target.
double row_double_error(const RowSpec& row_spec, const std::vector<double>& coeffs);
// Largest relative error of the unrounded quad fit.
double row_fit_error(const RowSpec& row_spec);

}  // namespace besselgen
