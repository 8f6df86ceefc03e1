// SPDX-License-Identifier: GPL-2.0-or-later
// The population history's coalescence rate r(t), its integral Lambda and the inverse of
// Lambda, in closed forms that stay accurate as beta t goes to 0, with plain quadrature
// and bisection versions beside them.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "genealogy/genealogy.hpp"

namespace stepco {

const std::array<GrowthName, 3> kGrowthNames = {{
    {Growth::kConstant, "constant"},
    {Growth::kExponential, "exponential"},
    {Growth::kExpansion, "expansion"},
}};

const char* growth_name(Growth growth) {
  for (const GrowthName& g : kGrowthNames)
    if (g.growth == growth) return g.name;
  STEPCO_ASSERT(false);
  return "";
}

bool parse_growth(const std::string& name, Growth& growth) {
  for (const GrowthName& g : kGrowthNames) {
    if (name == g.name) {
      growth = g.growth;
      return true;
    }
  }
  return false;
}

std::string demography_problem(const Demography& d) {
  if (!(d.beta >= 0.0) || !std::isfinite(d.beta)) {
    return "the growth rate must be a finite number >= 0, not " + std::to_string(d.beta);
  }
  if (d.growth == Growth::kExpansion && (!(d.start >= 0.0) || !std::isfinite(d.start))) {
    return "the start of the growth must be a finite time >= 0, not " + std::to_string(d.start);
  }
  return "";
}

namespace {

// phi(x) = (e^x - 1) / x and psi(y) = log(1 + y) / y, both 1 at 0. expm1 and log1p are
// accurate near 0, so neither loses digits as x, y -> 0; multiplying by phi or psi
// instead of dividing by beta keeps a tiny (even subnormal) beta exact: expm1(x) = x there.
double phi(double x) { return x == 0.0 ? 1.0 : std::expm1(x) / x; }
double psi(double y) { return y == 0.0 ? 1.0 : std::log1p(y) / y; }

// The integral of e^(beta s) over (a, b), a <= b: e^(beta a) (e^(beta (b - a)) - 1) / beta.
double exponential_between(double beta, double a, double b) {
  const double h = b - a;
  return (std::exp(beta * a) * h) * phi(beta * h);
}

// Lambda^-1 of the exponential model: u = (e^(beta t) - 1) / beta gives
// t = log(1 + beta u) / beta = u psi(beta u).
double exponential_inverse(double beta, double u) { return u * psi(beta * u); }

}  // namespace

double rate_multiplier(const Demography& d, double t) { return std::exp(log_rate_multiplier(d, t)); }

double log_rate_multiplier(const Demography& d, double t) {
  switch (d.growth) {
    case Growth::kConstant: return 0.0;
    case Growth::kExponential: return d.beta * t;
    case Growth::kExpansion: return d.beta * std::min(t, d.start);
  }
  return 0.0;
}

double cumulative_rate(const Demography& d, double t) { return cumulative_rate_between(d, 0.0, t); }

// Exponential: Lambda(b) - Lambda(a) = e^(beta a) Lambda(b - a), with Lambda(h) = h phi(beta h).
// Expansion: r is that of the exponential model up to T and e^(beta T) beyond, so an
// interval across T is the exponential part up to T plus (b - T) e^(beta T). Lambda is
// continuous at T and its slope jumps nowhere (r is continuous too).
double cumulative_rate_between(const Demography& d, double a, double b) {
  if (b < a) return -cumulative_rate_between(d, b, a);
  if (constant_size(d)) return b - a;
  if (d.growth == Growth::kExponential || b <= d.start) return exponential_between(d.beta, a, b);
  const double plateau = std::exp(d.beta * d.start);
  if (a >= d.start) return (b - a) * plateau;
  return exponential_between(d.beta, a, d.start) + (b - d.start) * plateau;
}

// Expansion beyond Lambda(T): Lambda(t) = Lambda(T) + (t - T) e^(beta T), so
// t = T + (u - Lambda(T)) e^(-beta T).
double cumulative_rate_inverse(const Demography& d, double u) {
  if (constant_size(d)) return u;
  if (d.growth == Growth::kExponential) return exponential_inverse(d.beta, u);
  const double at_start = cumulative_rate(d, d.start);
  if (u <= at_start) return exponential_inverse(d.beta, u);
  return d.start + (u - at_start) * std::exp(-d.beta * d.start);
}

// Exponential: e^(beta t) - e^(beta t0) = beta w, so
// t = t0 + log(1 + beta w e^(-beta t0)) / beta = t0 + Lambda^-1(w e^(-beta t0)):
// the step is formed directly, never as the difference of two large Lambdas.
// Expansion: the exponential step while it ends before T; from T on (or when the
// integral up to T is used up) the rate is e^(beta T), a step of w e^(-beta T).
double time_after(const Demography& d, double t0, double w) {
  if (constant_size(d)) return t0 + w;
  if (d.growth == Growth::kExponential || t0 < d.start) {
    if (d.growth == Growth::kExpansion) {
      const double to_start = exponential_between(d.beta, t0, d.start);
      if (w > to_start) return d.start + (w - to_start) * std::exp(-d.beta * d.start);
    }
    return t0 + exponential_inverse(d.beta, w * std::exp(-d.beta * t0));
  }
  return t0 + w * std::exp(-d.beta * d.start);
}

namespace {

// The 16-point Gauss-Legendre rule on (-1, 1): its nodes by Newton's method on the
// Legendre polynomial P16 (three-term recurrence), weights 2 / ((1 - x^2) P16'(x)^2).
struct GaussLegendre {
  static constexpr int kPoints = 16;
  std::array<double, kPoints> x{};
  std::array<double, kPoints> w{};
  GaussLegendre() {
    const int n = kPoints;
    for (int i = 0; i < n / 2; ++i) {
      double z = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
      double derivative = 0.0;
      for (int iteration = 0; iteration < 100; ++iteration) {
        double p1 = 1.0, p2 = 0.0;
        for (int j = 1; j <= n; ++j) {
          const double p3 = p2;
          p2 = p1;
          p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
        }
        derivative = n * (z * p1 - p2) / (z * z - 1.0);
        const double step = p1 / derivative;
        z -= step;
        if (std::fabs(step) < 1e-16) break;
      }
      const double weight = 2.0 / ((1.0 - z * z) * derivative * derivative);
      x[static_cast<std::size_t>(i)] = -z;
      x[static_cast<std::size_t>(n - 1 - i)] = z;
      w[static_cast<std::size_t>(i)] = weight;
      w[static_cast<std::size_t>(n - 1 - i)] = weight;
    }
  }
};

// The rate integrated over (a, b) on panels short enough (beta h <= 1) for the rule to be
// exact to rounding; the kink of `expansion` at T is a panel end.
double smooth_integral(const Demography& d, double a, double b) {
  static const GaussLegendre rule;
  const double span = b - a;
  if (span <= 0.0) return 0.0;
  const double panels = std::min(1.0 + std::floor(d.beta * span), 1e6);
  const double h = span / panels;
  double sum = 0.0;
  for (double p = 0; p < panels; ++p) {
    const double mid = a + (p + 0.5) * h;
    double panel = 0.0;
    for (int i = 0; i < GaussLegendre::kPoints; ++i) {
      const double s = mid + 0.5 * h * rule.x[static_cast<std::size_t>(i)];
      const double cap = d.growth == Growth::kExpansion ? std::min(s, d.start) : s;
      const double r = d.growth == Growth::kConstant ? 1.0 : std::exp(d.beta * cap);
      panel += rule.w[static_cast<std::size_t>(i)] * r;
    }
    sum += 0.5 * h * panel;
  }
  return sum;
}

}  // namespace

double cumulative_rate_reference(const Demography& d, double a, double b) {
  if (b < a) return -cumulative_rate_reference(d, b, a);
  if (d.growth == Growth::kExpansion && a < d.start && d.start < b)
    return smooth_integral(d, a, d.start) + smooth_integral(d, d.start, b);
  return smooth_integral(d, a, b);
}

double cumulative_rate_inverse_reference(const Demography& d, double u) {
  double lo = 0.0;
  double hi = 1.0;
  while (cumulative_rate_reference(d, 0.0, hi) < u) hi *= 2.0;
  while (hi - lo > 1e-17 * hi) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    (cumulative_rate_reference(d, 0.0, mid) < u ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace stepco
