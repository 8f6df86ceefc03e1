// SPDX-License-Identifier: GPL-2.0-or-later
// The generator: a congruential, a xorshift and an add-with-carry sequence added
// together, and the draws built on it.
#include <cmath>

#include "numerics/numerics.hpp"

namespace stepco {

void rng_seed(Rng& rng, int seed) {
  // The seed enters as its two's-complement bit pattern, so negative seeds are fine.
  rng.x = 69069u * static_cast<std::uint32_t>(seed) + 1u;
  rng.y = 26528864u;
  rng.z = 34535u;
  // The add-with-carry word takes the carry left from before seeding (0 in a fresh
  // generator); the stream of every run depends on this.
  rng.w = 69082u + rng.c;
  rng.c = 0;
}

double normal01_pair(Rng& rng) {
  double a = 0.0;
  double b = 0.0;
  double r = 0.0;
  do {
    a = 2.0 * uniform01(rng) - 1.0;
    b = 2.0 * uniform01(rng) - 1.0;
    r = b * b + a * a;
  } while (r >= 1.0 || r == 0.0);
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  rng.cached_normal = a * f;
  rng.have_cached_normal = 1;
  return b * f;
}

int pick_from_cumulative(Rng& rng, const DVector& table, int m) {
  const double u = uniform01(rng);
  // table[m] is never compared: the last index absorbs whatever rounding left below 1.
  for (int i = 1; i < m; ++i) {
    if (u <= table[i]) return i;
  }
  return m;
}

// The cumulative table of pick_weighted_reference is formed only up to the entry the
// uniform picks, and never stored: the same sums in the same order, so the same index,
// without allocating or dividing beyond that entry.
int pick_weighted(Rng& rng, const double* weights, int count) {
  double total = 0.0;
  for (int i = 1; i <= count; ++i) total += weights[i];
  return pick_weighted_from_total(rng, weights, count, total);
}

int pick_weighted_from_total(Rng& rng, const double* weights, int count, double total) {
  if (count < 1) return 0;
  if (!(total > 0.0)) return 0;  // also catches a NaN total
  const double u = uniform01(rng);
  double cumulative = 0.0;
  for (int i = 1; i < count; ++i) {
    cumulative = cumulative + weights[i] / total;
    if (u <= cumulative) return i;
  }
  return count;
}

int pick_weighted(Rng& rng, const DVector& weights, int count) {
  return pick_weighted(rng, weights.base(), count);
}

int pick_weighted_reference(Rng& rng, const DVector& weights, int count) {
  if (count < 1) return 0;
  double total = 0.0;
  for (int i = 1; i <= count; ++i) total += weights[i];
  if (!(total > 0.0)) return 0;
  DVector cumulative(0, count);
  cumulative[0] = 0.0;
  for (int i = 1; i <= count; ++i) cumulative[i] = cumulative[i - 1] + weights[i] / total;
  return pick_from_cumulative(rng, cumulative, count);
}

}  // namespace stepco
