// SPDX-License-Identifier: GPL-2.0-or-later
// The one-step branch probability exp(-x) I_d(x) where every locus has its own x (relative
// rates of the loci): no term is shared between loci, so each is formed on its own, and
// to a few units in the last place for every x >= 0 and d >= 0 (the shared-rate terms of
// special_functions.cpp keep their truncation, which the outputs of those runs depend on).
//
// The value is split as exp(-shift) q:
//   x <= kSeriesTop (shift x): the power series
//     I_d(x) = (h^d / d!) S_d(y),  h = x / 2,  y = h^2,  S_d(y) = sum_k y^k / (k! (d+1)_k),
//   all of whose terms are positive, so nothing cancels: q = f_d (1 + u), f_d = h^d / d!
//   formed as prod_{k=1..d} (h / k), u = S_d(y) - 1 with as many terms as y's tier needs
//   (series_excess). The log term is then log(q) - x, with no exponential.
//   x > kSeriesTop (shift 0): q = exp(-x) I_d(x) itself, from the tabulated I0 and I1 for
//   d = 0, 1 and for d >= 2 Miller's downward recurrence from N = d + 10 + ceil(sqrt(50 x)),
//   normalised by I0. The unwanted solution's share at order d is about
//   exp(-2 int_d^N asinh(v / x) dv), below e^-45 there (N - d = m gives at least
//   min(m^2 / x, 2 m (log(2 m / x) - 1))).
// Nearly every branch has x below 1 (a few terms) and d of 0 or 1.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "numerics/numerics.hpp"

// A clone of a function for AVX2 beside the baseline build, the loader choosing between
// them (GNU indirect functions: x86-64 with glibc; elsewhere the baseline build alone).
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__)
#define STEPCO_AVX2_CLONE [[gnu::target_clones("avx2", "default")]]
#else
#define STEPCO_AVX2_CLONE
#endif

// GCC and Clang warn that a function taking or returning a 32-byte vector (Quad, below)
// would pass it differently with AVX; the functions taking one are inlined wherever they
// are used, so no call passes one.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace stepco {

namespace {

constexpr double kSeriesTop = 8.0;
constexpr int kRows = 64;   // orders whose coefficients are tabulated
constexpr int kTerms = 32;  // the terms of the top tier

// c[k] = 1 / (k! (d+1)_k) for k = 0..kTerms, each from the one before: the same bits
// whether tabulated or formed for an order beyond the table.
constexpr void fill_coefficients(int d, double* c) {
  c[0] = 1.0;
  for (int k = 1; k <= kTerms; ++k) c[k] = c[k - 1] / (static_cast<double>(k) * static_cast<double>(d + k));
}

struct CoefficientTable {
  double c[kRows][kTerms + 1];
};

constexpr CoefficientTable make_coefficients() {
  CoefficientTable t{};
  for (int d = 0; d < kRows; ++d) fill_coefficients(d, t.c[d]);
  return t;
}
constexpr CoefficientTable kCoefficients = make_coefficients();

// The same coefficients by term, for two orders side by side: column d of row k is
// c[k] of order d, for d up to kRows + 1, so that the last pair of the table reads
// within it (the bits of fill_coefficients either way).
constexpr int kLanes = 2;
struct CoefficientColumns {
  double c[kTerms + 1][kRows + kLanes];
};

constexpr CoefficientColumns make_columns() {
  CoefficientColumns t{};
  for (int d = 0; d < kRows + kLanes; ++d) {
    double c[kTerms + 1]{};
    fill_coefficients(d, c);
    for (int k = 0; k <= kTerms; ++k) t.c[k][d] = c[k];
  }
  return t;
}
constexpr CoefficientColumns kColumns = make_columns();

// Two doubles as one value (GCC and Clang vector extension, the width of the baseline's
// SSE2 registers): an add or a multiply acts on each lane as the scalar one does, so a
// lane's bits are those of the scalar code.
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

inline Lanes broadcast(double v) { return Lanes{v, v}; }

// Lane masks (all bits set or none), for choosing between two Lanes lane by lane.
using LaneMask = long long __attribute__((vector_size(kLanes * sizeof(long long))));

// Three tiers of y, each with a fixed number of terms K: y < 1/4 (x < 1, nearly every
// branch) 9, y < 4 (x < 4) 16, y <= 16 (x <= 8) 32. The omitted tail at the top of a tier,
// sum_{k > K} c_0[k] y^k < c_0[K+1] y^(K+1) / (1 - y / (K + 2)^2), is at most 2^-56 of S
// (S >= 1; the coefficients fall with d, so the count of d = 0 serves every order).
constexpr bool tail_is_negligible(double y, int terms) {
  double power = 1.0;
  for (int k = 0; k <= terms; ++k) power *= y;
  const double ratio = y / (static_cast<double>(terms + 2) * static_cast<double>(terms + 2));
  return ratio < 1.0 && kCoefficients.c[0][terms + 1] * power <= 0x1p-56 * (1.0 - ratio);
}
static_assert(kTerms + 1 <= 33);
constexpr double kFirstTierTop = 0.25;
constexpr double kSecondTierTop = 4.0;
static_assert(tail_is_negligible(kFirstTierTop, 9) && tail_is_negligible(kSecondTierTop, 16) &&
              tail_is_negligible(kSeriesTop * kSeriesTop / 4.0, 31));

// The series' variable y = (x/2)^2 and the powers of it that the first tier needs, which
// every order's sum shares.
struct SeriesPoint {
  double h, y, y2, y4;
};

inline SeriesPoint series_point(double x) {
  SeriesPoint s{};
  s.h = 0.5 * x;
  s.y = s.h * s.h;
  s.y2 = s.y * s.y;
  s.y4 = s.y2 * s.y2;
  return s;
}

// sum_{k < N} a[k] y^k by Estrin's scheme (N a power of two): pairs a[2i] + a[2i+1] y,
// then pairs of those with y^2, and so on. A fixed shape, so no loop exit to mispredict,
// with its products side by side; every term is positive, so the grouping costs no
// accuracy.
template <int N, class T>
[[gnu::always_inline]] inline T estrin(const T* a, const T* powers) {
  T b[N / 2];
  for (int i = 0; i < N / 2; ++i) b[i] = a[2 * i] + a[2 * i + 1] * powers[0];
  int level = 1;
  for (int m = N / 2; m > 1; m /= 2, ++level) {
    for (int i = 0; i < m / 2; ++i) b[i] = b[2 * i] + b[2 * i + 1] * powers[level];
  }
  return b[0];
}

// The first tier's sum, Estrin's scheme on nine terms c[1..9], for one order (T double)
// or two (T Lanes, y and its powers in both lanes).
template <class T>
[[gnu::always_inline]] inline T first_tier_excess(const T* c, T y, T y2, T y4) {
  const T a = c[1] + c[2] * y, b = c[3] + c[4] * y, e = c[5] + c[6] * y, g = c[7] + c[8] * y;
  return y * ((a + b * y2) + y4 * ((e + g * y2) + c[9] * y4));
}

// The powers of y that the second and third tiers' Estrin schemes take.
struct HighPowers {
  double p[5];
};

inline HighPowers high_powers(const SeriesPoint& s) {
  return {{s.y, s.y2, s.y4, s.y4 * s.y4, (s.y4 * s.y4) * (s.y4 * s.y4)}};
}

// The second and third tiers (x of 1 and more: few branches).
[[gnu::noinline]] double series_excess_high(const double* c, const SeriesPoint& s) {
  const HighPowers powers = high_powers(s);
  if (s.y < kSecondTierTop) return s.y * estrin<16>(c + 1, powers.p);
  return s.y * estrin<32>(c + 1, powers.p);
}

// u = S_d(y) - 1 from the coefficients c[1..] of its tier.
inline double series_excess(const double* c, const SeriesPoint& s) {
  if (!(s.y < kFirstTierTop)) return series_excess_high(c, s);
  return first_tier_excess(c, s.y, s.y2, s.y4);
}

// u of orders d and d + 1 (d + 1 < kRows + kLanes), the coefficients' columns loaded
// lane by lane.
template <int Terms>
void load_columns(int d, Lanes* c) {
  for (int k = 1; k <= Terms; ++k) std::memcpy(&c[k], &kColumns.c[k][d], sizeof(Lanes));
}

Lanes series_excess_lanes_high(int d, const SeriesPoint& s) {
  const HighPowers scalar = high_powers(s);
  Lanes powers[5];
  for (int i = 0; i < 5; ++i) powers[i] = broadcast(scalar.p[i]);
  Lanes c[kTerms + 1];
  if (s.y < kSecondTierTop) {
    load_columns<16>(d, c);
    return broadcast(s.y) * estrin<16>(c + 1, powers);
  }
  load_columns<kTerms>(d, c);
  return broadcast(s.y) * estrin<32>(c + 1, powers);
}

// u of orders d and d + 1 on any tier.
inline Lanes series_excess_lanes(int d, const SeriesPoint& s) {
  if (!(s.y < kFirstTierTop)) return series_excess_lanes_high(d, s);
  Lanes c[10];
  load_columns<9>(d, c);
  return first_tier_excess(c, broadcast(s.y), broadcast(s.y2), broadcast(s.y4));
}

// u for an order beyond the table, its coefficients formed here.
[[gnu::noinline]] double series_excess_beyond(int d, const SeriesPoint& s) {
  double c[kTerms + 1];
  fill_coefficients(d, c);
  return series_excess(c, s);
}

inline double series_excess_of(int d, const SeriesPoint& s) {
  return d < kRows ? series_excess(kCoefficients.c[d], s) : series_excess_beyond(d, s);
}

// exp(-x) I_d(x) for x > kSeriesTop and d >= 2, given exp(-x) I0(x). The depth stops
// growing at x = kAccurateTop, so that an absurd x costs bounded work (and is no longer
// accurate: about exp(-50 kAccurateTop / x) of the unwanted solution).
constexpr double kAccurateTop = 1e6;
// Where the recurrence's values pass kMillerBig they are scaled by kMillerScale (a power
// of two: exact), all three together.
constexpr double kMillerBig = 0x1p500, kMillerScale = 0x1p-500;

long long miller_top(int d, double x) {
  return d + 10 + static_cast<long long>(std::ceil(std::sqrt(50.0 * std::min(x, kAccurateTop))));
}

double miller_probability(int d, double x, double i0) {
  const long long top = miller_top(d, x);
  const double tox = 2.0 / x;
  double bi = 1.0, bip = 0.0, ans = 0.0;
  for (long long j = top; j >= 1; --j) {
    const double bim = bip + (static_cast<double>(j) * tox) * bi;
    bip = bi;
    bi = bim;
    // One step grows the values by at most 1 + 2 top / x: never from 2^500 to overflow.
    if (bi > kMillerBig) {
      ans *= kMillerScale;
      bi *= kMillerScale;
      bip *= kMillerScale;
    }
    if (j == d) ans = bip;
  }
  return i0 * (ans / bi);
}

// miller_probability of the four orders d..d+3 at once, each lane by the scalar steps
// (its own start, top + k for lane k), so each is that function's value bit for bit: the
// recurrence is a chain of dependent steps, and four chains side by side take hardly
// longer than one. The higher lanes' first steps, before lane 0 starts, are taken alone.
void miller_probabilities_four(int d, double x, double i0, double* out) {
  const long long top = miller_top(d, x);
  const double tox = 2.0 / x;
  double b[4] = {1.0, 1.0, 1.0, 1.0}, bp[4] = {0.0, 0.0, 0.0, 0.0};
  for (long long j = top + 3; j > top; --j) {
    for (int k = static_cast<int>(j - top); k < 4; ++k) {
      const double bim = bp[k] + (static_cast<double>(j) * tox) * b[k];
      bp[k] = b[k];
      b[k] = bim;  // at most (1 + 2 top / x)^3 from 1: no rescaling yet
    }
  }
  Lanes bi[2] = {Lanes{b[0], b[1]}, Lanes{b[2], b[3]}};
  Lanes bip[2] = {Lanes{bp[0], bp[1]}, Lanes{bp[2], bp[3]}};
  Lanes ans[2] = {broadcast(0.0), broadcast(0.0)};
  const Lanes big = broadcast(kMillerBig);
  for (long long j = top; j >= 1; --j) {
    const Lanes step = broadcast(static_cast<double>(j) * tox);
    for (int g = 0; g < 2; ++g) {
      const Lanes bim = bip[g] + step * bi[g];
      bip[g] = bi[g];
      bi[g] = bim;
      const LaneMask over = bi[g] > big;
      if (over[0] != 0 || over[1] != 0) {
        const Lanes scale = over != 0 ? broadcast(kMillerScale) : broadcast(1.0);
        ans[g] *= scale;
        bi[g] *= scale;
        bip[g] *= scale;
      }
    }
    const long long k = j - d;  // the lane whose order is j, if any
    if (k >= 0 && k < 4) ans[k / 2][k % 2] = bip[k / 2][k % 2];
  }
  for (int g = 0; g < 2; ++g) {
    const Lanes q = broadcast(i0) * (ans[g] / bi[g]);
    std::memcpy(out + d + 2 * g, &q, sizeof(Lanes));
  }
}

// q of order d above kSeriesTop (shift 0).
double large_x_value(int d, double x, double i0) {
  if (d == 0) return i0;
  if (d == 1) return bessel_i1_scaled(x);
  return miller_probability(d, x, i0);
}

}  // namespace

double bessel_shift(double x) { return x <= kSeriesTop ? x : 0.0; }

namespace {

// Orders d..dmax of the series' q, given f = h^(d-1) / (d-1)! (1 before order 0).
[[gnu::always_inline]] inline void series_factors_from(int d, double f, const SeriesPoint& s, int dmax, double* out) {
  for (; d <= dmax; ++d) {
    if (d >= 1) f = f * (s.h / static_cast<double>(d));
    // Below DBL_MIN the factor has lost its precision, and the probability is below
    // 1e-300 (S_d <= e^16): bessel_log_term takes the logarithmic form there.
    if (!(f >= DBL_MIN)) {
      for (int k = d; k <= dmax; ++k) out[k] = 0.0;
      break;
    }
    out[d] = f * (1.0 + series_excess_of(d, s));
  }
}

[[gnu::always_inline]] inline double factors_order_by_order(double x, int dmax, double* out) {
  if (!(x <= kSeriesTop)) {
    const double i0 = bessel_i0_scaled(x);
    for (int d = 0; d <= dmax; ++d) out[d] = std::isnan(x) ? x : large_x_value(d, x, i0);
    return 0.0;
  }
  series_factors_from(0, 1.0, series_point(x), dmax, out);
  return x;
}

}  // namespace

double bessel_factors_plain(double x, int dmax, double* out) { return factors_order_by_order(x, dmax, out); }

// bessel_factors_plain's values, the sums two orders at a time in the lanes of one value
// (their coefficients by term, kColumns): only the factors, each the one before times
// its ratio h / d, wait on one another.
double bessel_factors(double x, int dmax, double* out) {
  if (!(x <= kSeriesTop)) {
    if (std::isnan(x) || dmax < 5) return factors_order_by_order(x, dmax, out);
    // Orders 0 and 1 from their functions; Miller's recurrence four orders at a time.
    const double i0 = bessel_i0_scaled(x);
    out[0] = i0;
    out[1] = bessel_i1_scaled(x);
    int d = 2;
    for (; d + 3 <= dmax; d += 4) miller_probabilities_four(d, x, i0, out);
    for (; d <= dmax; ++d) out[d] = miller_probability(d, x, i0);
    return 0.0;
  }
  const SeriesPoint s = series_point(x);
  // While both factors of a pair are normal: the factors one after the other (in
  // registers: a pair stored apart and read back whole would wait on the stores), then
  // their sums side by side.
  double f = 1.0;  // h^d / d! before order d
  int d = 0;
  for (; d + 1 <= dmax && d + 1 < kRows; d += 2) {
    const double f0 = d >= 1 ? f * (s.h / static_cast<double>(d)) : f;
    const double f1 = f0 * (s.h / static_cast<double>(d + 1));
    if (!(f0 >= DBL_MIN && f1 >= DBL_MIN)) break;
    const Lanes q = Lanes{f0, f1} * (broadcast(1.0) + series_excess_lanes(d, s));
    std::memcpy(out + d, &q, sizeof(Lanes));
    f = f1;
  }
  // The rest as in bessel_factors_plain, from the factor before order d.
  series_factors_from(d, f, s, dmax, out);
  return x;
}

namespace {

// The term above kSeriesTop (shift 0), and where the factor h^d / d! falls below DBL_MIN:
// log(h^d / d!) directly (-inf at x = 0: no difference over a branch of length 0).
[[gnu::noinline]] double large_x_log_term(int d, double x) {
  if (std::isnan(x)) return x;
  return std::log(large_x_value(d, x, bessel_i0_scaled(x)));
}

[[gnu::noinline]] double log_form(int d, const SeriesPoint& s, double u, double x) {
  double log_f = 0.0;
  for (int k = 1; k <= d; ++k) log_f += std::log(s.h / static_cast<double>(k));
  return (log_f + std::log1p(u)) - x;
}

// bessel_term_or_factor, inlined into the batch.
inline double log_term_or_factor(int d, double x) {
  if (!(x <= kSeriesTop)) return large_x_log_term(d, x);
  const SeriesPoint s = series_point(x);
  const double u = series_excess_of(d, s);
  double f = 1.0;
  for (int k = 1; k <= d && f >= DBL_MIN; ++k) f = f * (s.h / static_cast<double>(k));
  if (f >= DBL_MIN) return f * (1.0 + u);
  return log_form(d, s, u, x);
}

}  // namespace

namespace {

// log(q) - x for q > 0 from log_term_or_factor. Two roundings: where the term is below
// -500 (probabilities below 1e-217) they could reach 1e-13 of the probability between
// them, so there, while exp(-x) q is normal, the one rounding of log(exp(-x) q).
inline double finish_log_term(double v, double x) {
  if (!(v > 0.0)) return v;
  const double log_v = std::log(v);
  if (log_v > -500.0) return log_v - x;
  const double p = v * std::exp(-x);
  return p >= DBL_MIN ? std::log(p) : log_v - x;
}

}  // namespace

double bessel_term_or_factor(int d, double x) { return log_term_or_factor(d, x); }

double bessel_finish_log_term(double v, double x) { return finish_log_term(v, x); }

double bessel_finish_scaled_terms(double x, const double* scale, int count, double* v) {
  double sum = 0.0;
  for (int i = 1; i <= count; ++i) {
    v[i] = finish_log_term(v[i], scale[i] * x);
    sum = sum + v[i];
  }
  return sum;
}

double bessel_finish_scaled_sibling_terms(double x, const double* scale, int count, double* v, double* w,
                                          double& w_sum) {
  double sum = 0.0;
  w_sum = 0.0;
  for (int i = 1; i <= count; ++i) {
    // An entry of w with the bits of v's (the same x, so the same factor) has v's term.
    const bool same = std::memcmp(&v[i], &w[i], sizeof(double)) == 0;
    const double xi = scale[i] * x;
    v[i] = finish_log_term(v[i], xi);
    w[i] = same ? v[i] : finish_log_term(w[i], xi);
    sum = sum + v[i];
    w_sum = w_sum + w[i];
  }
  return sum;
}

double bessel_log_term(int d, double x) { return finish_log_term(log_term_or_factor(d, x), x); }

namespace {

// The factors of differences 0 and 1 at x below 1 (first tier, the factor 1 or h = x/2
// normal: nearly every term), two at a time: q = 1 * (1 + u) = 1 + u and q = (1 * (h / 1))
// (1 + u) = h (1 + u) as log_term_or_factor forms them, the multiplications by 1 and
// divisions by 1 being exact. Returns 1 where (d, x) is such a term, else 0, without
// branches (the differences fall 0 and 1 at random), for combining with &.
inline int low_difference(int d, double x) {
  return static_cast<int>((static_cast<unsigned>(d) <= 1u) & (x < 1.0) & ((d == 0) | (x >= 0x1p-1020)));
}

// Four doubles as one value: with AVX2 (bessel_terms_or_factors has a clone for it,
// chosen when the program loads) one register, else two of the baseline's. Either way
// each lane does the scalar code's adds and multiplies.
constexpr int kQuad = 4;
using Quad = double __attribute__((vector_size(kQuad * sizeof(double))));
using QuadMask = long long __attribute__((vector_size(kQuad * sizeof(long long))));

// The first tier's coefficients of W such terms side by side (V of W lanes, M its mask),
// for each combination of their differences (the differences as the bits of the index,
// the first lane's the highest: 2 d0 + d1 for a pair): one load a coefficient, whatever
// the combination; and the lanes whose difference is 1.
template <class V, class M, int W>
struct LowCoefficients {
  V c[1 << W][10];
  M order_one[1 << W];
};

template <class V, class M, int W>
LowCoefficients<V, M, W> make_low_coefficients() {
  LowCoefficients<V, M, W> t{};
  for (int combination = 0; combination < (1 << W); ++combination) {
    for (int lane = 0; lane < W; ++lane) {
      const int order = (combination >> (W - 1 - lane)) & 1;
      for (int k = 1; k <= 9; ++k) t.c[combination][k][lane] = kCoefficients.c[order][k];
      t.order_one[combination][lane] = order != 0 ? -1LL : 0LL;
    }
  }
  return t;
}
const LowCoefficients<Lanes, LaneMask, kLanes> kLowPairs = make_low_coefficients<Lanes, LaneMask, kLanes>();
const LowCoefficients<Quad, QuadMask, kQuad> kLowQuads = make_low_coefficients<Quad, QuadMask, kQuad>();

// W neighbouring low terms: the factor is q itself at d = 0 (q * 1, exact) and h q at d = 1.
template <class V, class M, int W>
[[gnu::always_inline]] inline void low_difference_run(const LowCoefficients<V, M, W>& table, int combination,
                                                      const double* x, double* out) {
  const V* c = table.c[combination];
  V one, half, h;
  for (int lane = 0; lane < W; ++lane) one[lane] = 1.0, half[lane] = 0.5;
  std::memcpy(&h, x, sizeof(V));
  h = half * h;
  const V y = h * h;
  const V y2 = y * y;
  const V q = one + first_tier_excess(c, y, y2, y2 * y2);
  const V v = q * (table.order_one[combination] != 0 ? h : one);
  std::memcpy(out, &v, sizeof(V));
}

// Whether terms i..i+3 are all common ones, tested at once: every difference 0 or 1 and
// every x in [2^-1020, 1) (stricter than low_difference, which lets d = 0 take any x
// below 1; such a term goes the way of the pairs).
[[gnu::always_inline]] inline bool low_quad(const int* d, const double* x) {
  const double lo = std::min(std::min(x[0], x[1]), std::min(x[2], x[3]));
  const double hi = std::max(std::max(x[0], x[1]), std::max(x[2], x[3]));
  // NaN can vanish in min and max (std::min(a, NaN) is a): it is tested on its own.
  const bool finite = x[0] == x[0] && x[1] == x[1] && x[2] == x[2] && x[3] == x[3];
  return static_cast<unsigned>(d[0] | d[1] | d[2] | d[3]) <= 1u && finite && lo >= 0x1p-1020 && hi < 1.0;
}

// Runs of four common terms at once, else pairs of them; the rest one by one.
[[gnu::always_inline]] inline void terms_or_factors(const int* d, const double* x, int count, double* out) {
  int i = 0;
  for (; i + 1 < count; i += 2) {
    if (i + 3 < count && low_quad(d + i, x + i)) {
      low_difference_run(kLowQuads, 8 * d[i] + 4 * d[i + 1] + 2 * d[i + 2] + d[i + 3], x + i, out + i);
      i += 2;
    } else if ((low_difference(d[i], x[i]) & low_difference(d[i + 1], x[i + 1])) != 0) {
      low_difference_run(kLowPairs, 2 * d[i] + d[i + 1], x + i, out + i);
    } else {
      out[i] = log_term_or_factor(d[i], x[i]);
      out[i + 1] = log_term_or_factor(d[i + 1], x[i + 1]);
    }
  }
  if (i < count) out[i] = log_term_or_factor(d[i], x[i]);
}

}  // namespace

// The quads gain only in AVX2's registers (measured 9% of the rescoring of a theta move
// at 100 x 20 with twenty rates; nothing in two of the baseline's).
STEPCO_AVX2_CLONE void bessel_terms_or_factors(const int* d, const double* x, int count, double* out) {
  terms_or_factors(d, x, count, out);
}

void bessel_terms_or_factors_baseline(const int* d, const double* x, int count, double* out) {
  terms_or_factors(d, x, count, out);
}

void bessel_log_terms(const int* d, const double* x, int count, double* out) {
  bessel_terms_or_factors(d, x, count, out);
  for (int i = 0; i < count; ++i) out[i] = finish_log_term(out[i], x[i]);
}

double bessel_log_term_reference(int d, double x) {
  if (std::isnan(x)) return x;
  const double h = 0.5 * x;
  if (x <= 30.0) {
    // The series term by term until the terms no longer count.
    const double y = h * h;
    double term = 1.0, sum = 1.0;
    for (int k = 1; term > 1e-18 * sum; ++k) {
      term *= y / (static_cast<double>(k) * static_cast<double>(d + k));
      sum += term;
    }
    double log_f = 0.0;
    for (int k = 1; k <= d; ++k) log_f += std::log(h / static_cast<double>(k));
    return log_f + std::log(sum) - x;
  }
  // Miller's recurrence from well beyond where the orders count, normalised by
  // exp(-x) (I0 + 2 I1 + 2 I2 + ...) = 1.
  const long long top = 2 * (d + 20 + static_cast<long long>(std::sqrt(100.0 * std::min(x, 1e6))));
  const double tox = 2.0 / x;
  double bi = 1.0, bip = 0.0, ans = 0.0, total = 0.0;
  for (long long j = top; j >= 1; --j) {
    const double bim = bip + static_cast<double>(j) * tox * bi;
    bip = bi;
    bi = bim;
    total += 2.0 * bip;
    if (j == d) ans = bip;
    if (bi > 1e200) {
      ans *= 1e-200;
      bi *= 1e-200;
      bip *= 1e-200;
      total *= 1e-200;
    }
  }
  total += bi;
  if (d == 0) ans = bi;
  return std::log(ans / total);
}

}  // namespace stepco
