// SPDX-License-Identifier: GPL-2.0-or-later
// Relative-error least-squares fits of one row, with rounding to double.
#include <quadmath.h>

#include <cmath>
#include <vector>

#include "besselgen.hpp"

namespace besselgen {
namespace {

// Chebyshev-Lobatto points of [lo, hi], ends included, so the fit sees both joins.
std::vector<quad> nodes(quad lo, quad hi, int count) {
  const quad pi = acosq(-1);
  std::vector<quad> v(count);
  for (int j = 0; j < count; ++j) {
    const quad t = cosq(pi * j / (count - 1));
    v[j] = (lo + hi) / 2 + (hi - lo) / 2 * t;
  }
  return v;
}

// Least-squares solution of A c = b (rows x cols, row-major) by Householder QR, which
// is backward stable: the fitted values are accurate even where the monomial basis
// makes the coefficients themselves ill-determined.
std::vector<quad> least_squares(std::vector<quad> A, std::vector<quad> b, int rows, int cols) {
  for (int k = 0; k < cols; ++k) {
    quad norm = 0;
    for (int i = k; i < rows; ++i) norm += A[i * cols + k] * A[i * cols + k];
    norm = sqrtq(norm);
    if (A[k * cols + k] > 0) norm = -norm;
    // v = x - norm e1, stored in column k
    A[k * cols + k] -= norm;
    quad vnorm2 = 0;
    for (int i = k; i < rows; ++i) vnorm2 += A[i * cols + k] * A[i * cols + k];
    for (int j = k + 1; j < cols; ++j) {
      quad dot = 0;
      for (int i = k; i < rows; ++i) dot += A[i * cols + k] * A[i * cols + j];
      const quad f = 2 * dot / vnorm2;
      for (int i = k; i < rows; ++i) A[i * cols + j] -= f * A[i * cols + k];
    }
    quad dot = 0;
    for (int i = k; i < rows; ++i) dot += A[i * cols + k] * b[i];
    const quad f = 2 * dot / vnorm2;
    for (int i = k; i < rows; ++i) b[i] -= f * A[i * cols + k];
    A[k * cols + k] = norm;  // diagonal of R
  }
  std::vector<quad> c(cols);
  for (int k = cols - 1; k >= 0; --k) {
    quad sum = b[k];
    for (int j = k + 1; j < cols; ++j) sum -= A[k * cols + j] * c[j];
    c[k] = sum / A[k * cols + k];
  }
  return c;
}

struct Samples {
  std::vector<quad> v, g;
};

Samples samples(const RowSpec& row_spec) {
  Samples s;
  s.v = nodes(row_spec.lo, row_spec.hi, 12 * (row_spec.degree + 1));
  for (quad v : s.v) s.g.push_back(row_target(row_spec, v));
  return s;
}

// Fits coefficients first..degree with those below `first` held at c[0..first-1],
// minimising the relative error at the sample points.
void refit(const RowSpec& row_spec, const Samples& s, std::vector<quad>& c, int first) {
  const int rows = static_cast<int>(s.v.size());
  const int cols = row_spec.degree + 1 - first;
  const quad scale = fmaxq(fabsq(row_spec.lo), fabsq(row_spec.hi));
  std::vector<quad> A(rows * cols), b(rows);
  for (int i = 0; i < rows; ++i) {
    const quad v = s.v[i], w = 1 / s.g[i];
    quad fixed = 0, p = 1;
    for (int k = 0; k < first; ++k, p *= v) fixed += c[k] * p;
    b[i] = (s.g[i] - fixed) * w;
    quad t = powq(v / scale, first);
    for (int k = 0; k < cols; ++k, t *= v / scale) A[i * cols + k] = t * w;
  }
  const std::vector<quad> x = least_squares(A, b, rows, cols);
  for (int k = 0; k < cols; ++k) c[first + k] = x[k] / powq(scale, first + k);
}

quad eval(const std::vector<quad>& c, quad v) {
  quad p = 0;
  for (int k = static_cast<int>(c.size()) - 1; k >= 0; --k) p = c[k] + v * p;
  return p;
}

// Evenly spaced doubles over [lo, hi], ends included.
std::vector<double> check_points(const RowSpec& row_spec) {
  const int count = 20001;
  const double lo = static_cast<double>(row_spec.lo), hi = static_cast<double>(row_spec.hi);
  std::vector<double> v;
  for (int j = 0; j < count; ++j) v.push_back(lo + (hi - lo) * j / (count - 1));
  return v;
}

quad row_fit_error_quad(const RowSpec& row_spec);

}  // namespace

std::vector<double> fit_row(const RowSpec& row_spec) {
  const Samples s = samples(row_spec);
  std::vector<quad> c(row_spec.degree + 1, 0);
  int first = 0;
  if (row_spec.fixed_constant) {
    c[0] = static_cast<double>(row_target(row_spec, 0));
    first = 1;
  }
  for (int k = first; k <= row_spec.degree; ++k) {
    refit(row_spec, s, c, k);
    c[k] = static_cast<double>(c[k]);
  }
  return std::vector<double>(c.begin(), c.end());
}

namespace {

quad row_fit_error_quad(const RowSpec& row_spec) {
  const Samples s = samples(row_spec);
  std::vector<quad> c(row_spec.degree + 1, 0);
  int first = 0;
  if (row_spec.fixed_constant) {
    c[0] = row_target(row_spec, 0);
    first = 1;
  }
  refit(row_spec, s, c, first);
  quad worst = 0;
  for (double v : check_points(row_spec)) {
    const quad g = row_target(row_spec, v);
    worst = fmaxq(worst, fabsq(eval(c, v) - g) / g);
  }
  return worst;
}

}  // namespace

double row_fit_error(const RowSpec& row_spec) { return static_cast<double>(row_fit_error_quad(row_spec)); }

double row_double_error(const RowSpec& row_spec, const std::vector<double>& coeffs) {
  double worst = 0;
  for (double v : check_points(row_spec)) {
    double p = coeffs.back();
    for (int k = row_spec.degree - 1; k >= 0; --k) p = coeffs[k] + v * p;
    const quad g = row_target(row_spec, v);
    worst = std::fmax(worst, static_cast<double>(fabsq(quad(p) - g) / g));
  }
  return worst;
}

}  // namespace besselgen
