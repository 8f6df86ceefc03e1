// exp(-|x|) I0(x) and exp(-|x|) I1(x).
//
// Interim version: extended-precision power series below 25 and the asymptotic
// expansion above, both rounded once to double at the end.
#include <cmath>

#include "numerics/numerics.hpp"

namespace stepco {
namespace {

// exp(-a) * sum over k of (a/2)^(2k+nu) / (k! (k+nu)!), nu = 0 or 1. All terms are
// positive, so the sum loses nothing to cancellation.
long double scaled_series(int nu, long double a) {
  const long double q = a * a / 4.0L;
  long double term = nu == 0 ? 1.0L : a / 2.0L;
  long double sum = term;
  for (int k = 1; k < 200; ++k) {
    term *= q / (static_cast<long double>(k) * static_cast<long double>(k + nu));
    sum += term;
    if (term < sum * 1e-21L) break;
  }
  return std::exp(-a) * sum;
}

// Hankel expansion exp(-a) I_nu(a) ~ (2 pi a)^(-1/2) sum_k (-1)^k c_k / a^k, summed
// while its terms still shrink.
long double scaled_asymptotic(int nu, long double a) {
  const long double mu = 4.0L * nu * nu;
  long double term = 1.0L;
  long double sum = 1.0L;
  for (int k = 1; k < 200; ++k) {
    const long double odd = 2.0L * k - 1.0L;
    const long double next = -term * (mu - odd * odd) / (8.0L * k * a);
    if (std::fabs(next) >= std::fabs(term)) break;
    term = next;
    sum += term;
    if (std::fabs(term) < 1e-21L * std::fabs(sum)) break;
  }
  const long double two_pi = 6.283185307179586476925286766559L;
  return sum / std::sqrt(two_pi * a);
}

long double scaled(int nu, double x) {
  const long double a = std::fabs(static_cast<long double>(x));
  if (a < 25.0L) return scaled_series(nu, a);
  return scaled_asymptotic(nu, a);
}

}  // namespace

double bessel_i0_scaled(double x) {
  if (std::isnan(x)) return x;
  return static_cast<double>(scaled(0, x));
}

double bessel_i1_scaled(double x) {
  if (std::isnan(x)) return x;
  if (x == 0.0) return x;
  const double r = static_cast<double>(scaled(1, x));
  return x < 0 ? -r : r;
}

}  // namespace stepco
