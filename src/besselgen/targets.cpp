// SPDX-License-Identifier: GPL-2.0-or-later
// High-precision values of I0 and I1 for the fits: power series where the terms stay
// positive (no cancellation) and the Hankel expansion for large arguments, where its
// smallest term lies far below quadruple precision.
#include <quadmath.h>

#include "besselgen.hpp"

namespace besselgen {

quad q(const char* decimal) { return strtoflt128(decimal, nullptr); }

std::string quad_text(quad v) {
  char buf[64];
  quadmath_snprintf(buf, sizeof buf, "%.6Qe", v);
  return buf;
}

namespace {

const quad kTiny = q("1e-40");

// sum over k of z^k / (k! (k + order)!)
quad series(int order, quad z) {
  quad term = 1;  // 1 / (0! order!) with order 0 or 1
  quad sum = term;
  for (int k = 1; k < 400; ++k) {
    term *= z / (quad(k) * quad(k + order));
    sum += term;
    if (term <= kTiny * sum) break;
  }
  return sum;
}

// sum over k of (-1)^k a_k(order) / a^k with the terms of the Hankel expansion,
// stopped at the first term below kTiny or once they start to grow.
quad hankel(int order, quad a) {
  const quad mu = 4 * order * order;
  quad term = 1, sum = 1;
  for (int k = 1; k < 400; ++k) {
    const quad odd = 2 * k - 1;
    const quad next = -term * (mu - odd * odd) / (8 * k * a);
    if (fabsq(next) >= fabsq(term)) break;
    term = next;
    sum += term;
    if (fabsq(term) <= kTiny * fabsq(sum)) break;
  }
  return sum;
}

}  // namespace

quad small_target(int order, quad y) {
  const quad z = 4 * y;  // a*a/4
  return order == 0 ? series(0, z) : series(1, z) / 2;
}

quad middle_target(int order, quad a) {
  const quad z = a * a / 4;
  return order == 0 ? series(0, z) : (a / 2) * series(1, z);
}

quad large_target(int order, quad s) {
  const quad pi = acosq(-1);
  if (s <= q("1.2")) {
    // a >= 50: the Hankel expansion's smallest term is near exp(-2a) < 1e-43.
    // 1/sqrt(2 pi a) / sqrt(s) = 1/sqrt(120 pi), so s never divides here.
    const quad lead = 1 / sqrtq(120 * pi);
    if (s == 0) return lead;
    return lead * hankel(order, 60 / s);
  }
  const quad a = 60 / s;
  const quad unscaled = order == 0 ? series(0, a * a / 4) : (a / 2) * series(1, a * a / 4);
  return expq(-a) * unscaled / sqrtq(s);
}

quad row_target(const RowSpec& row_spec, quad v) {
  switch (row_spec.kind) {
    case 0: return small_target(row_spec.order, row_spec.origin + v);
    case 1: return middle_target(row_spec.order, row_spec.origin + v);
    default: return large_target(row_spec.order, v);
  }
}

}  // namespace besselgen
