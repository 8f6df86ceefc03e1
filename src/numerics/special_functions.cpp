// SPDX-License-Identifier: GPL-2.0-or-later
// Log-gamma, the log multivariate beta function, the normal distribution function and
// the scaled modified Bessel functions of order two and above. The coefficient values
// and the order of every operation are fixed: the sampler's output depends on the bits.
#include <array>
#include <cmath>
#include <cstddef>

#include "numerics/numerics.hpp"

namespace stepco {

namespace {

// Horner's rule with the coefficients listed from the constant term upward.
template <std::size_t N>
double polynomial(const std::array<double, N>& coefficients, double v) {
  double value = coefficients[N - 1];
  for (std::size_t k = N - 1; k-- > 0;) value = value * v + coefficients[k];
  return value;
}

// Rational approximations of erf (u < 0.46875, in u^2), of erfc (0.46875 <= u < 4, in u)
// and of the tail of erfc (u >= 4, in 1 / u^2).
constexpr std::array<double, 4> kErfNum = {242.66795523053176, 21.979261618294153,
                                           6.996383488619135, -0.035609843701815386};
constexpr std::array<double, 4> kErfDen = {215.0588758698612, 91.1649054045149,
                                           15.082797630407788, 1.0};
constexpr std::array<double, 8> kErfcNum = {
    300.4592610201616, 451.9189537118729, 339.3208167343437,  152.9892850469404,
    43.162227222056735, 7.2117582508830935, 0.564195517478974, -1.368648573827167e-07};
constexpr std::array<double, 8> kErfcDen = {
    300.4592609569833,  790.9509253278981, 931.3540948506096,  638.9802644656312,
    277.58544474398764, 77.00015293522948, 12.782727319629423, 1.0};
constexpr std::array<double, 5> kTailNum = {-0.002996107077035422, -0.04947309106232507,
                                            -0.22695659353968692, -0.2786613086096478,
                                            -0.02231924597341847};
constexpr std::array<double, 5> kTailDen = {0.010620923052846792, 0.19130892610782985,
                                            1.051675107067932, 1.9873320181713525, 1.0};

}  // namespace

double log_gamma(double x) {
  // Six-term Lanczos series with gamma = 5.
  static constexpr std::array<double, 6> kLanczos = {
      76.18009172947146,     -86.50532032941678,    24.01409824083091,
      -1.231739572450155,    0.001208650973866179, -5.395239384953e-06};
  const double tmp = (x + 5.5) - (x + 0.5) * std::log(x + 5.5);
  double ser = 1.000000000190015;
  double y = x;
  for (double c : kLanczos) {
    y = y + 1.0;
    ser = ser + c / y;
  }
  // One unit in the last place above the double nearest sqrt(2 pi), as the series expects.
  return std::log(2.5066282746310007 * ser / x) - tmp;
}

double log_multi_beta(const DVector& weights, int m) {
  double sum = 0.0;
  double total = 0.0;
  for (int i = 1; i <= m; ++i) {
    sum = sum + weights[i];
    total = total + log_gamma(weights[i]);
  }
  return total - log_gamma(sum);
}

double normal_cdf(double x, double mean, double sd) {
  const double z = (x - mean) / sd;
  if (z < -100.0) return 0.0;
  if (z > 100.0) return 1.0;
  const double t = z * 0.7071067811865475;
  const bool positive = t >= 0.0;
  const double u = std::fabs(t);
  if (u < 0.46875) {
    const double s = u * u;
    const double h = u * polynomial(kErfNum, s) / polynomial(kErfDen, s);
    return positive ? 0.5 * (1.0 + h) : 0.5 - 0.5 * h;
  }
  double h = 0.0;
  if (u < 4.0) {
    h = std::exp(-u * u) * polynomial(kErfcNum, u) / polynomial(kErfcDen, u);
  } else {
    const double w = 1.0 / (u * u);
    h = (std::exp(-u * u) / u) *
        (0.5641895835477563 + w * polynomial(kTailNum, w) / polynomial(kTailDen, w));
  }
  return positive ? 1.0 - 0.5 * h : 0.5 * h;
}

double bessel_in(int n, double x) {
  if (x == 0.0) return 0.0;
  return bessel_in_given_i0(n, x, bessel_i0_scaled(x));
}

namespace {

// The start index of the order-n recurrence. It fixes the truncation and so the values
// the likelihood sees. Computed in 64 bits so a large n cannot overflow.
long long miller_start(int n) {
  return 2 * (static_cast<long long>(n) + static_cast<long long>(std::sqrt(40.0 * n)));
}

// The state of one order's downward recurrence and one step of it at index j.
struct MillerLane {
  double bi = 1.0;
  double bip = 0.0;
  double ans = 0.0;

  void step(double j, double tox, bool capture) {
    const double bim = bip + (j * bi) * tox;
    bip = bi;
    bi = bim;
    if (std::fabs(bi) > 1e10) {  // rescale before the downward recurrence overflows
      ans *= 1e-10;
      bi *= 1e-10;
      bip *= 1e-10;
    }
    if (capture) ans = bip;
  }

  // bi holds the unnormalised order-0 value at the end.
  double result(int n, double x, double i0_scaled) const {
    const double value = (i0_scaled / bi) * ans;
    return (x < 0.0 && n % 2 != 0) ? -value : value;
  }
};

// Orders n0..n0+K-1 in lockstep over j: a step of one lane does not wait for another's,
// so the lanes' multiply-adds overlap. Each lane does its own order's steps in its own
// order, so its bits are those of the single-order recurrence. The start grows with the
// order, so the lanes join one by one, the highest first.
template <int K>
void miller_lanes(int n0, double x, double tox, double i0_scaled, double* out) {
  MillerLane lane[K];
  long long start[K];
  for (int k = 0; k < K; ++k) start[k] = miller_start(n0 + k);
  for (int first = K - 1; first >= 1; --first) {
    for (long long j = start[first]; j > start[first - 1]; --j) {
      const double jd = static_cast<double>(j);
      for (int k = first; k < K; ++k) lane[k].step(jd, tox, j == n0 + k);
    }
  }
  for (long long j = start[0]; j >= 1; --j) {
    const double jd = static_cast<double>(j);
    for (int k = 0; k < K; ++k) lane[k].step(jd, tox, j == n0 + k);
  }
  for (int k = 0; k < K; ++k) out[n0 + k] = lane[k].result(n0 + k, x, i0_scaled);
}

}  // namespace

double bessel_in_given_i0(int n, double x, double i0_scaled) {
  if (x == 0.0) return 0.0;
  const double tox = 2.0 / std::fabs(x);
  MillerLane lane;
  for (long long j = miller_start(n); j >= 1; --j) lane.step(static_cast<double>(j), tox, j == n);
  return lane.result(n, x, i0_scaled);
}

void bessel_in_orders(double x, double i0_scaled, int dmax, double* out) {
  if (x == 0.0) {
    for (int n = 2; n <= dmax; ++n) out[n] = 0.0;
    return;
  }
  const double tox = 2.0 / std::fabs(x);
  // Four lanes at a time (more gained nothing on the tables of the joint node moves,
  // mostly ten orders or fewer), the last group taking what is left.
  int n = 2;
  for (; n + 3 <= dmax; n += 4) miller_lanes<4>(n, x, tox, i0_scaled, out);
  switch (dmax - n + 1) {
    case 3: miller_lanes<3>(n, x, tox, i0_scaled, out); break;
    case 2: miller_lanes<2>(n, x, tox, i0_scaled, out); break;
    case 1: miller_lanes<1>(n, x, tox, i0_scaled, out); break;
    default: break;
  }
}

void bessel_scaled_orders(double x, int dmax, double* out) {
  const BesselScaled01 low = bessel_i01_scaled(x);
  out[0] = low.i0;
  if (dmax >= 1) out[1] = low.i1;
  bessel_in_orders(x, low.i0, dmax, out);
}

}  // namespace stepco
