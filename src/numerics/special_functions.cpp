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

double bessel_in_given_i0(int n, double x, double i0_scaled) {
  if (x == 0.0) return 0.0;
  const double tox = 2.0 / std::fabs(x);
  double bi = 1.0;
  double bip = 0.0;
  double ans = 0.0;
  // The start index fixes the truncation of the recurrence and so the values the
  // likelihood sees. Computed in 64 bits so a large n cannot overflow.
  const long long start =
      2 * (static_cast<long long>(n) + static_cast<long long>(std::sqrt(40.0 * n)));
  for (long long j = start; j >= 1; --j) {
    const double bim = bip + (static_cast<double>(j) * bi) * tox;
    bip = bi;
    bi = bim;
    if (std::fabs(bi) > 1e10) {  // rescale before the downward recurrence overflows
      ans *= 1e-10;
      bi *= 1e-10;
      bip *= 1e-10;
    }
    if (j == n) ans = bip;
  }
  // bi now holds the unnormalised order-0 value.
  const double result = (i0_scaled / bi) * ans;
  return (x < 0.0 && n % 2 != 0) ? -result : result;
}

}  // namespace stepco
