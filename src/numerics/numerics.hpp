// SPDX-License-Identifier: GPL-2.0-or-later
// Numerics: the random number generator and its draws, the special functions, the
// multi-step mutation model's branch terms and the log densities of the priors.
#pragma once

#include <cstdint>
#include <span>

#include "core/core.hpp"

namespace stepco {

// ---------------------------------------------------------------------------
// Random numbers
// ---------------------------------------------------------------------------

// State of the KISS-type generator and the kept second normal deviate. One instance is
// made by the driver and handed to everything that draws; the order of draws is part
// of the program's behaviour. `outputs` counts rng_next calls so tests can pin how
// many deviates an operation consumes.
struct Rng {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  std::uint32_t w = 0;
  std::uint32_t c = 0;
  int have_cached_normal = 0;
  double cached_normal = 0.0;
  std::uint64_t outputs = 0;
};

void rng_seed(Rng& rng, int seed);

// The draws are inline: the moves make millions of them, and a call costs about as
// much as the arithmetic. (Inlining changes no bits: no contraction, no fast-math.)
inline std::uint32_t rng_next(Rng& rng) {
  rng.x = 69069u * rng.x + 1u;
  rng.y ^= rng.y << 13;
  rng.y ^= rng.y >> 17;
  rng.y ^= rng.y << 5;
  const std::uint32_t t = 2u * rng.w + rng.z + rng.c;
  // Not the true carry out of t: this particular approximation defines the stream.
  const std::uint32_t carry = ((rng.c >> 2) + (rng.w >> 3) + (rng.z >> 2)) >> 30;
  rng.z = rng.w;
  rng.w = t;
  rng.c = carry;
  ++rng.outputs;
  return rng.x + rng.y + rng.z;
}

// (u + 0.5) * 2^-32 for one output u: in (0, 1), never 0 or 1.
inline double uniform01(Rng& rng) {
  // Converted while unsigned, so the result is an odd multiple of 2^-33 strictly
  // inside (0, 1) and callers may take its logarithm.
  return (static_cast<double>(rng_next(rng)) + 0.5) * 2.3283064365386963e-10;
}

// The polar method's next pair: keeps the second deviate and returns the first.
double normal01_pair(Rng& rng);
// Polar method; hands out the kept second deviate of a pair without drawing.
inline double normal01(Rng& rng) {
  if (rng.have_cached_normal == 1) {
    rng.have_cached_normal = 0;
    return rng.cached_normal;
  }
  return normal01_pair(rng);
}
// First i in 1..m-1 with u <= table[i], else m; exactly one uniform01.
int pick_from_cumulative(Rng& rng, const DVector& table, int m);
// i in 1..count with probability weights[i] / total, or 0 (no draw) when count < 1
// or the total is not positive.
int pick_weighted(Rng& rng, const DVector& weights, int count);
// The same on a 1-based array (weights[1..count]); allocates nothing.
int pick_weighted(Rng& rng, const double* weights, int count);
// The same given `total`, the sum of weights[1..count] formed from 0 in index order (as
// a caller listing the weights can form it on the way): the same draw and index.
int pick_weighted_from_total(Rng& rng, const double* weights, int count, double total);
// Plain version through a stored cumulative table, kept for tests of pick_weighted.
int pick_weighted_reference(Rng& rng, const DVector& weights, int count);

// ---------------------------------------------------------------------------
// Special functions
// ---------------------------------------------------------------------------

double log_gamma(double x);
// sum of log_gamma(weights[i]) minus log_gamma(sum of weights), i = 1..m
double log_multi_beta(const DVector& weights, int m);
double normal_cdf(double x, double mean, double sd);
// exp(-|x|) I0(x) and exp(-|x|) I1(x)
double bessel_i0_scaled(double x);
double bessel_i1_scaled(double x);
// Both at once, the exponential they share formed once: the same bits as the two calls.
struct BesselScaled01 {
  double i0;
  double i1;
};
BesselScaled01 bessel_i01_scaled(double x);
// bessel_i01_scaled of x[0..count-1] into out: the same bits, several at a time.
void bessel_i01_scaled_batch(const double* x, BesselScaled01* out, int count);
// exp(-|x|) I_n(x) for n >= 2 by Miller's downward recurrence
double bessel_in(int n, double x);
// bessel_in for a caller that has bessel_i0_scaled(x) already (the recurrence is
// normalised by it): the same bits.
double bessel_in_given_i0(int n, double x, double i0_scaled);
// out[n] = bessel_in_given_i0(n, x, i0_scaled) for n = 2..dmax, the same bits, with the
// orders' recurrences run side by side (out[0] and out[1] are left alone).
void bessel_in_orders(double x, double i0_scaled, int dmax, double* out);
// out[n] for n = 0..dmax: bessel_i0_scaled(x), bessel_i1_scaled(x), then bessel_in(n, x),
// the same bits, with one exponential.
void bessel_scaled_orders(double x, int dmax, double* out);

// The one-step terms where every locus has its own x (relative rates of the loci), to a
// few units in the last place for 0 <= x <= 1e6 and every d >= 0 (bessel_terms.cpp; the
// functions above keep the truncation that the outputs of shared-rate runs depend on).
// exp(-x) I_d(x) = exp(-bessel_shift(x)) q_d(x): the shift is x up to x = 8 (where q_d
// is the power series, of moderate size) and 0 beyond (q_d the probability itself).
double bessel_shift(double x);
// out[d] = q_d(x) for d = 0..dmax; returns bessel_shift(x). Where q_d falls below about
// 1e-300 (tiny x, large d) it is 0.
double bessel_factors(double x, int dmax, double* out);
// bessel_factors order by order: the plain version, the same bits.
double bessel_factors_plain(double x, int dmax, double* out);
// log(exp(-x) I_d(x)) = log(q_d(x)) - bessel_shift(x), the same q_d bit for bit as
// bessel_factors, wherever the term is above -500 (below, log(exp(-x) q_d): one rounding
// of a large logarithm instead of two). For x <= 8 finite where q_d is 0 (-inf only at
// x = 0, for d >= 1); beyond, -inf where the probability underflows (below 1e-308).
double bessel_log_term(int d, double x);
// bessel_log_term in two parts, for a caller that can put the logarithms off:
// bessel_term_or_factor is q_d(x) > 0 where the term is log(q) - x (x <= 8, q normal: the
// usual case), else the term itself (<= 0, or NaN); bessel_finish_log_term turns either
// into bessel_log_term's bits (given the same x).
double bessel_term_or_factor(int d, double x);
double bessel_finish_log_term(double v, double x);
// v[i] = bessel_finish_log_term(v[i], scale[i] * x) for i = 1..count, returning their sum
// in that order from 0 (a row of a branch's loci at their relative rates).
double bessel_finish_scaled_terms(double x, const double* scale, int count, double* v);
// The same for two rows at the same x (two branches of one length), w's sum in w_sum: an
// entry with the bits of the other row's takes its term, one logarithm for both.
double bessel_finish_scaled_sibling_terms(double x, const double* scale, int count, double* v, double* w,
                                          double& w_sum);
// out[i] = bessel_term_or_factor(d[i], x[i]) for i = 0..count-1, the same bits.
void bessel_terms_or_factors(const int* d, const double* x, int count, double* out);
// The same code compiled for the baseline's registers only (bessel_terms_or_factors has a
// clone for AVX2, taken where the machine has it): the same bits, for the test of that.
void bessel_terms_or_factors_baseline(const int* d, const double* x, int count, double* out);
// out[i] = bessel_log_term(d[i], x[i]) for i = 0..count-1, the same bits, the logarithms
// taken in a pass of their own (calls that do not wait on one another).
void bessel_log_terms(const int* d, const double* x, int count, double* out);
// Plain reference of bessel_log_term (the series term by term, or the recurrence from far
// out normalised by the sum of all orders), for tests and the chain check.
double bessel_log_term_reference(int d, double x);

// ---------------------------------------------------------------------------
// Multi-step mutation model
// ---------------------------------------------------------------------------

// Each mutation moves the repeat count by +s or -s (even odds), s = 1, 2, ... with
// probability (1 - P) P^(s-1); P = 0 is the one-step model. Along a branch with x
// expected mutations the repeat count changes by d (signed; the law is symmetric) with
// probability
//   P(d | x, P) = (1/pi) int_0^pi exp(x (phi(w) - 1)) cos(d w) dw,
//   phi(w) = (1 - P)(cos w - P) / (1 - 2 P cos w + P^2).
// The terms below take 0 <= P <= kMultistepMaxP and 0 <= x <= kMultistepMaxX (their cost
// grows with x / (1 - P)^2) and stop with a FatalError outside that range.
inline constexpr double kMultistepMaxP = 0.95;
inline constexpr double kMultistepMaxX = 1e4;
// log P(d | x, P) for any int d but INT_MIN, with P(d | x, P) to a relative error below
// 1e-13 wherever it exceeds 1e-300 (the logarithm's own rounding is most of it: 5.7e-14
// of P near 1e-300), and finite far below that; at P = 0 the one-step term itself,
// log(exp(-x) I_|d|(x)) from the Bessel functions above, bit for bit (bessel_in's
// truncation included, so for d >= 2 and x beyond about 13 the term at P = 0 and its
// limit as P -> 0 part by more than 1e-13).
double multistep_log_term(int d, double x, double p);
// out[d] = multistep_log_term(d, x, p) for d = 0..dmax, the same bits, the probabilities
// of the up-steps' total formed once for the orders up to 64 (each order beyond costs
// about one multistep_log_term).
void multistep_log_terms(double x, double p, int dmax, double* out);

// ---------------------------------------------------------------------------
// Prior densities
// ---------------------------------------------------------------------------

// Log density of `values` under `prior`. Types 0..3 read values[0]; the dirichlet
// type reads m = int(p1) values (values[0] is category 1). Any other type gives 0 and
// the message "this prior not written yet" to `messages` when one is given (a run never
// gets there: the settings echo stops at such a type).
double log_prior_density(std::span<const double> values, Prior prior, MessageSink* messages = nullptr);
inline double log_prior_density(double value, Prior prior, MessageSink* messages = nullptr) {
  return log_prior_density(std::span<const double>(&value, 1), prior, messages);
}
Prior& set_prior(Prior& destination, int type, double p1, double p2);
// Log density of q[1..m] (positive, summing to 1) under the Dirichlet of parameters
// alpha[1..m], with respect to Lebesgue measure on q[1..m-1]:
// sum (alpha_i - 1) log q_i - log B(alpha).
double dirichlet_log_density(const DVector& q, const DVector& alpha, int m);

}  // namespace stepco
