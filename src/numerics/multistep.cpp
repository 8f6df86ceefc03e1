// SPDX-License-Identifier: GPL-2.0-or-later
// The per-locus branch term of the multi-step mutation model: log P(d | x, p), where a
// branch carries Poisson(x) mutations and each moves the repeat count by +s or -s (even
// odds) with P(s) = (1 - p) p^(s-1), s = 1, 2, ...
//
// Method. By thinning, the up-mutations and the down-mutations are independent
// Poisson(x/2) counts, so the change is U - V with U and V independent and alike: the
// sum of Poisson(x/2) geometric steps. Hence
//   P(d | x, p) = sum_{n>=0} u_n u_{n+d},   u_n = P(U = n),
// a sum of positive terms (nothing cancels, unlike the integral over the unit circle,
// whose integrand is of size 1 where the value may be 1e-300). U's generating function is
//   E(w) = exp((x/2) ((1 - p) w / (1 - p w) - 1)),   so   (1 - p w)^2 E'(w) = a E(w),
// a = x (1 - p) / 2, and comparing the coefficients of w^n gives
//   (n + 1) u_{n+1} = (2 p n + a) u_n - p^2 (n - 1) u_{n-1},   u_0 = exp(-x/2), u_{-1} = 0.
// (At p = 0, u_n = e^{-x/2} (x/2)^n / n! and the sum is the series of e^{-x} I_d(x).)
// The recurrence's second solution is smaller than u_n, so the forward recursion is
// stable, but only just where a / p is small: at a = 0 the two are p^n and p^n / n, so an
// error made at step m weighs up to m times more at step n >> m, and d steps leave some
// d^2 / 6 rounding errors (2e-13 at d = 5000 in long double). (For a > 0 u_n grows like
// exp(2 sqrt(a n / p)) p^n and the other shrinks like its inverse, which caps the weight
// near sqrt(p m / a).) So the recursion runs from u_0 only for the first kDirectFrom
// orders; u_{d-1} and u_d of a larger d are summed directly (together: see direct_pair),
//   u_n = e^{-x/2} sum_{j=1..n} C(n-1, j-1) a^j p^(n-j) / j!
// (j up-mutations of total size n; each term is positive and the ratio of neighbours,
// c (n - j) / (j (j + 1)) with c = a / p, falls with j), and the sum's N terms then take
// N steps from there. The arithmetic is long double (64-bit significand), whose wider
// exponent also holds exp(-x/2) and terms far below the double range.
//
// Truncation. From n = 2 on the ratios t_n / t_{n-1} of the terms t_n = u_n u_{n+d} fall
// towards p^2 (u_n, n >= 1, is log-concave in every case the tests span; a proof is not
// at hand), so once rho = t_n / t_{n-1} < 1 the rest of the sum is below
// t_n rho / (1 - rho); the sum stops when that is below kTailTolerance of it. (t_0 does
// not follow that pattern: u_1 / u_0 = a may be tiny while u_2 / u_1 is near p.)
//
// Cost: the recursion runs over the terms' reach: U's mean x / (2 (1 - p)), some eight
// of its standard deviations sqrt(x (1 + p) / 2) / (1 - p), and a tail of about
// 20 / (1 - p) terms (7700 steps at x = 1000, p = 0.9; the range taken keeps it within
// some 10^5), plus d; for d > kDirectFrom the direct sums add their terms, up to the
// peak near j = sqrt(c d) (or d, for c > d) and a tail beyond.
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "numerics/numerics.hpp"

namespace stepco {
namespace {

constexpr long double kTailTolerance = 1e-17L;
// Orders up to this are reached by the recursion from u_0 (at most 64^2 / 6 rounding
// errors), those beyond start from direct sums.
constexpr int kDirectFrom = 64;

void check_range(double x, double p) {
  if (x >= 0.0 && x <= kMultistepMaxX && p >= 0.0 && p <= kMultistepMaxP) return;
  std::ostringstream message;
  message.precision(17);
  message << "the multi-step mutation term takes 0 <= P <= " << kMultistepMaxP << " and 0 <= x <= "
          << kMultistepMaxX << ", not P = " << p << " and x = " << x;
  fatal_error(message.str());
}

// exp(-x/2) in double while that is a normal double (the faster exponential; its
// rounding of 1.1e-16 scales every u_n alike), in long double beyond.
long double exp_minus_half(double x) {
  if (x < 1400.0) return std::exp(-0.5 * x);
  return std::exp(-0.5L * x);
}

// The recursion's coefficients and u_0, formed once for every lane.
struct Coefficients {
  long double a, two_p, p2, u0;
  Coefficients(double x, double p)
      : a(static_cast<long double>(x) * (1.0L - p) * 0.5L),
        two_p(2.0L * p),
        p2(static_cast<long double>(p) * p),
        u0(exp_minus_half(x)) {}
};

// The recursion for u_n, one index at a time: `cur` is u_n, `prev` u_{n-1}. The division
// by n + 1 is a product with its reciprocal, which does not wait on the recursion.
struct Recursion {
  const Coefficients* k;
  long double prev, cur, n;

  explicit Recursion(const Coefficients& coefficients)
      : k(&coefficients), prev(0.0L), cur(coefficients.u0), n(0.0L) {}
  // Started at u_{m-1}, u_m.
  Recursion(const Coefficients& coefficients, long long m, long double before, long double at)
      : k(&coefficients), prev(before), cur(at), n(static_cast<long double>(m)) {}

  void step() {
    const long double inverse = 1.0L / (n + 1.0L);
    const long double next = ((k->two_p * n + k->a) * cur - k->p2 * (n - 1.0L) * prev) * inverse;
    prev = cur;
    cur = next;
    n += 1.0L;
  }
};

// u_{n-1} and u_n for n >= 2 by the direct sums over j. The terms of u_n are
// T_j = C(n-1, j-1) a^j p^(n-j) / j!, j = 1..n, with T_{j+1} / T_j = c (n - j) / (j (j + 1))
// falling in j (so they rise to one peak and fall), and those of u_{n-1} are T_j times
// the weight (n - j) / ((n - 1) p), falling in j too. Both sums run from j = 1 relative to
// T_1 = a p^(n-1), scaled down by 2^-kShift whenever a term passes 2^kShift; each stops
// past its peak once its rest, below t q / (1 - q) for its last term t and ratio q < 1
// (the ratios fall), is below kTailTolerance of it. One common factor turns both into
// probabilities, so their ratio is exactly that of the sums: the recursion from them
// weighs an error of that ratio up to some sqrt(p n / a) times (above), far more than an
// error they share.
struct Pair {
  long double before, at;
};
Pair direct_pair(long long n, double x, double p) {
  constexpr int kShift = 8000;
  const long double a = static_cast<long double>(x) * (1.0L - p) * 0.5L;
  if (a == 0.0L) return {0.0L, 0.0L};
  const long double c = a / p, nn = static_cast<long double>(n), scale = 1.0L / ((nn - 1.0L) * p);
  const auto small_rest = [](long double term, long double q, long double total) {
    return q < 1.0L && term * q <= kTailTolerance * total * (1.0L - q);
  };
  long double t = 1.0L, tw = (nn - 1.0L) * scale;
  long double plain = t, weighted = tw;
  long long shifts = 0;
  const long double big = std::ldexp(1.0L, kShift);
  for (long long j = 1; j < n; ++j) {
    const long double jj = static_cast<long double>(j);
    const long double q = c * (nn - jj) / (jj * (jj + 1.0L));
    const long double next_tw = t * q * ((nn - jj - 1.0L) * scale);
    const long double qw = next_tw / tw;
    t *= q;
    tw = next_tw;
    plain += t;
    weighted += tw;
    if (t > big) {
      t = std::ldexp(t, -kShift);
      tw = std::ldexp(tw, -kShift);
      plain = std::ldexp(plain, -kShift);
      weighted = std::ldexp(weighted, -kShift);
      ++shifts;
    }
    if (small_rest(t, q, plain) && (tw == 0.0L || small_rest(tw, qw, weighted))) break;
  }
  // plain = m 2^e with m in [1/2, 1); the factor exp(log T_1 - x/2) 2^(e + shifts kShift)
  // is formed once, the sums scaled by 2^-e exactly. With p = m_p 2^k, log T_1 is
  // log a + (n - 1) log m_p + (n - 1) k log 2: the powers of two are summed as integers,
  // where their large parts cancel exactly (a tiny p has a large (n - 1) log p, and its
  // rounding would pass 1e-13 once (n - 1) |log p| nears 10^6).
  int e = 0, k = 0;
  (void)std::frexp(plain, &e);
  const long double mp = std::frexp(static_cast<long double>(p), &k);
  const long long twos = (n - 1) * k + e + shifts * kShift;
  const long double log_factor = std::log(a) + (nn - 1.0L) * std::log(mp) - 0.5L * x +
                                 static_cast<long double>(twos) * std::log(2.0L);
  const long double factor = std::exp(log_factor);
  return {factor * std::ldexp(weighted, -e), factor * std::ldexp(plain, -e)};
}

// The recursion at u_{d-1}, u_d for d > kDirectFrom, started from the direct sums.
Recursion recursion_from_direct(const Coefficients& k, long long d, double x, double p) {
  const Pair start = direct_pair(d, x, p);
  return Recursion(k, d, start.before, start.at);
}

// Adds t_n to sum; true when the sum is complete (see Truncation above):
// t rho / (1 - rho) <= tol sum with rho = t / last, multiplied out. (t * t leaves the
// long double range only for values far below 1e-2000, where the stop comes early.)
bool add_term(long double t, long double& last, long double& sum, long long n) {
  sum += t;
  const bool done = n >= 2 && (t == 0.0L || (t < last && t * t <= kTailTolerance * sum * (last - t)));
  last = t;
  return done;
}

// The logarithm of a sum in double where it is a normal double (the faster logarithm,
// after one more rounding of 1.1e-16), in long double below.
double log_of(long double sum) {
  if (sum >= static_cast<long double>(std::numeric_limits<double>::min())) return std::log(static_cast<double>(sum));
  return static_cast<double>(std::log(sum));
}

double log_one_step(long long d, double x) {
  if (d == 0) return std::log(bessel_i0_scaled(x));
  if (d == 1) return std::log(bessel_i1_scaled(x));
  return std::log(bessel_in(static_cast<int>(d), x));
}

}  // namespace

double multistep_log_term(int d, double x, double p) {
  check_range(x, p);
  STEPCO_ASSERT(d != std::numeric_limits<int>::min());  // |d| is an int for the Bessel term
  const long long m = d < 0 ? -static_cast<long long>(d) : d;
  if (p == 0.0) return log_one_step(m, x);
  const Coefficients k(x, p);
  long double sum = 0.0L, last = 0.0L;
  if (m <= kDirectFrom) {
    // One recursion, at u_{n+m}, and the m + 1 values from u_n on in a ring: half the
    // steps of two recursions, the same values.
    constexpr int kRing = 128;
    static_assert(kRing > kDirectFrom + 1 && (kRing & (kRing - 1)) == 0);
    long double ring[kRing];
    Recursion high(k);
    ring[0] = high.cur;
    for (long long i = 1; i <= m; ++i) {
      high.step();
      ring[i] = high.cur;
    }
    for (long long n = 0;; ++n) {
      if (add_term(ring[n & (kRing - 1)] * high.cur, last, sum, n)) break;
      high.step();
      ring[(n + m + 1) & (kRing - 1)] = high.cur;
    }
    return log_of(sum);
  }
  Recursion low(k);                                    // u_n
  Recursion high = recursion_from_direct(k, m, x, p);  // u_{n+m}
  for (long long n = 0;; ++n) {
    if (add_term(low.cur * high.cur, last, sum, n)) break;
    low.step();
    high.step();
  }
  return log_of(sum);
}

void multistep_log_terms(double x, double p, int dmax, double* out) {
  check_range(x, p);
  if (dmax < 0) return;
  if (p == 0.0) {
    bessel_scaled_orders(x, dmax, out);
    for (int d = 0; d <= dmax; ++d) out[d] = std::log(out[d]);
    return;
  }
  // u_0, u_1, ... as far as the terms of any d have reached: for d <= kDirectFrom each
  // sum is then the same products in the same order as multistep_log_term's; a larger
  // d starts its own recursion, as there.
  std::vector<long double> u;
  const Coefficients k(x, p);
  Recursion r(k);
  const auto reach = [&](std::size_t i) {
    while (u.size() <= i) {
      u.push_back(r.cur);
      r.step();
    }
  };
  for (int d = 0; d <= dmax; ++d) {
    long double sum = 0.0L, last = 0.0L;
    if (d <= kDirectFrom) {
      for (long long n = 0;; ++n) {
        const std::size_t i = static_cast<std::size_t>(n), j = i + static_cast<std::size_t>(d);
        if (j >= u.size()) reach(j);
        if (add_term(u[i] * u[j], last, sum, n)) break;
      }
    } else {
      Recursion high = recursion_from_direct(k, d, x, p);
      for (long long n = 0;; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        if (i >= u.size()) reach(i);
        if (add_term(u[i] * high.cur, last, sum, n)) break;
        high.step();
      }
    }
    out[d] = log_of(sum);
  }
}

}  // namespace stepco
