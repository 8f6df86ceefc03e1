// SPDX-License-Identifier: GPL-2.0-or-later
// The generator's stream bit for bit, the number of outputs each draw consumes, and the
// distributions of the draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "numerics/numerics.hpp"
#include "support/sampler.hpp"

namespace stepco {
namespace {

using testing::seeded;

// Inverse of an odd number modulo 2^32 (Newton's iteration doubles the correct bits).
std::uint32_t inverse_mod_2_32(std::uint32_t a) {
  std::uint32_t inv = a;
  for (int k = 0; k < 5; ++k) inv *= 2u - a * inv;
  return inv;
}

// A state whose next output is `target`: y and w stay 0, x steps to `target`.
Rng state_with_next_output(std::uint32_t target) {
  Rng rng;
  rng.x = (target - 1u) * inverse_mod_2_32(69069u);
  return rng;
}

DVector make_weights(const std::vector<double>& values) {
  DVector w(1, static_cast<int>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) w[static_cast<int>(i) + 1] = values[i];
  return w;
}

TEST(RngSeed, StateAfterSeeding) {
  const Rng one = seeded(1);
  EXPECT_EQ(one.x, 69070u);
  EXPECT_EQ(one.y, 26528864u);
  EXPECT_EQ(one.z, 34535u);
  EXPECT_EQ(one.w, 69082u);
  EXPECT_EQ(one.c, 0u);
  EXPECT_EQ(one.outputs, 0u);

  const Rng zero = seeded(0);
  EXPECT_EQ(zero.x, 1u);
  EXPECT_EQ(zero.y, one.y);
  EXPECT_EQ(zero.z, one.z);
  EXPECT_EQ(zero.w, one.w);

  // A negative seed is taken as its 32-bit pattern.
  EXPECT_EQ(seeded(-1).x, 69069u * 0xFFFFFFFFu + 1u);
}

TEST(RngSeed, AddWithCarryWordTakesTheCarryFromBefore) {
  Rng rng;
  rng.c = 1;
  rng_seed(rng, 1);
  EXPECT_EQ(rng.w, 69083u);
  EXPECT_EQ(rng.c, 0u);
  // Seeding leaves the normal cache alone.
  rng.have_cached_normal = 1;
  rng.cached_normal = 0.25;
  rng_seed(rng, 1);
  EXPECT_EQ(rng.w, 69082u);
  EXPECT_EQ(rng.have_cached_normal, 1);
  EXPECT_EQ(rng.cached_normal, 0.25);
}

TEST(RngNext, FirstOutputsOfSeedOneAndSeedZero) {
  Rng rng = seeded(1);
  const std::uint32_t expected[] = {3076726717u, 2675456221u, 3684525036u, 1801992655u,
                                    4118923602u, 3446211567u, 1283440064u, 2038227293u};
  for (std::uint32_t e : expected) EXPECT_EQ(rng_next(rng), e);
  EXPECT_EQ(rng.outputs, 8u);

  Rng zero = seeded(0);
  EXPECT_EQ(rng_next(zero), 2601167252u);
}

// The same recurrences written out in 64-bit arithmetic with explicit reduction. The
// carry only becomes 1 after a dozen steps, past the published outputs, so this pins
// the carry path of the long stream.
TEST(RngNext, AgreesWithWideArithmeticReferenceOverALongStream) {
  Rng rng = seeded(12345);
  std::uint64_t x = rng.x, y = rng.y, z = rng.z, w = rng.w, c = rng.c;
  const std::uint64_t mask = 0xFFFFFFFFu;
  int carries = 0;
  for (int k = 0; k < 200000; ++k) {
    x = (69069u * x + 1u) & mask;
    y = (y ^ (y << 13)) & mask;
    y = y ^ (y >> 17);
    y = (y ^ (y << 5)) & mask;
    const std::uint64_t t = (2u * w + z + c) & mask;
    const std::uint64_t carry = ((c >> 2) + (w >> 3) + (z >> 2)) >> 30;
    z = w;
    w = t;
    c = carry;
    carries += static_cast<int>(c);
    ASSERT_EQ(rng_next(rng), static_cast<std::uint32_t>((x + y + z) & mask)) << "step " << k;
    ASSERT_LE(rng.c, 1u);
  }
  EXPECT_GT(carries, 0);
  EXPECT_LT(carries, 200000);
}

TEST(Uniform01, FirstValuesOfSeedOne) {
  Rng rng = seeded(1);
  EXPECT_EQ(uniform01(rng), 0.7163562619825825);
  EXPECT_EQ(uniform01(rng), 0.622928194119595);
  EXPECT_EQ(uniform01(rng), 0.8578703358070925);
  EXPECT_EQ(rng.outputs, 3u);
}

TEST(Uniform01, ExtremeOutputsStayInsideTheOpenInterval) {
  Rng low = state_with_next_output(0u);
  EXPECT_EQ(uniform01(low), std::ldexp(1.0, -33));
  Rng high = state_with_next_output(0xFFFFFFFFu);
  EXPECT_EQ(uniform01(high), 1.0 - std::ldexp(1.0, -33));
  EXPECT_EQ(high.outputs, 1u);
}

TEST(Normal01, SequenceOfSeedOneWithItsDrawCounts) {
  Rng rng = seeded(1);
  struct Step {
    double value;
    std::uint64_t outputs_after;
  };
  // The fifth call rejects its first pair, so it takes four outputs.
  const Step steps[] = {{0.825326886444, 2},  {1.452593047052, 2}, {-0.244125733331, 4},
                        {1.086081444301, 4},  {-0.238352416207, 8}, {-1.884987621800, 8}};
  for (const Step& s : steps) {
    EXPECT_NEAR(normal01(rng), s.value, 5e-13);
    EXPECT_EQ(rng.outputs, s.outputs_after);
  }
}

TEST(Normal01, RejectedPairOfTheFifthCall) {
  Rng rng = seeded(1);
  for (int k = 0; k < 4; ++k) uniform01(rng);
  const double a = 2.0 * uniform01(rng) - 1.0;
  const double b = 2.0 * uniform01(rng) - 1.0;
  EXPECT_NEAR(b * b + a * a, 1.2085, 1e-4);
}

TEST(Normal01, CachedDeviateSurvivesOtherDraws) {
  Rng rng = seeded(7);
  Rng copy = rng;
  const double first = normal01(rng);
  const double u = uniform01(rng);
  const std::uint64_t before = rng.outputs;
  const double second = normal01(rng);
  EXPECT_EQ(rng.outputs, before);  // handed out from the cache
  EXPECT_EQ(rng.have_cached_normal, 0);
  normal01(rng);
  EXPECT_GT(rng.outputs, before);  // the next call draws again

  // The pair is (b f, a f) built on the first accepted attempt.
  const double a = 2.0 * uniform01(copy) - 1.0;
  const double b = 2.0 * uniform01(copy) - 1.0;
  const double r = b * b + a * a;
  ASSERT_TRUE(r < 1.0 && r > 0.0) << "pick a seed whose first pair is accepted";
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  EXPECT_EQ(first, b * f);
  EXPECT_EQ(second, a * f);
  EXPECT_EQ(u, uniform01(copy));
}

// Moments of 2 * 10^5 deviates; the limits are 5 standard errors (the fourth moment of a
// standard normal is 3, so the sample variance has standard error sqrt(2 / n)).
TEST(Normal01, MomentsMatchTheStandardNormal) {
  Rng rng = seeded(2024);
  const int n = 200000;
  double sum = 0.0, sum_sq = 0.0;
  int below = 0;
  for (int k = 0; k < n; ++k) {
    const double v = normal01(rng);
    sum += v;
    sum_sq += v * v;
    if (v < -1.0) ++below;
  }
  const double mean = sum / n;
  const double var = sum_sq / n - mean * mean;
  EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(double(n)));
  EXPECT_NEAR(var, 1.0, 5.0 * std::sqrt(2.0 / n));
  const double p = 0.15865525393145707;  // Phi(-1)
  EXPECT_NEAR(double(below) / n, p, 5.0 * std::sqrt(p * (1 - p) / n));
}

TEST(PickWeighted, SequenceOfSeedOne) {
  Rng rng = seeded(1);
  const DVector w = make_weights({1, 2, 3});
  const int expected[] = {3, 3, 3, 2, 3, 3};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(pick_weighted(rng, w, 3), expected[k]);
    EXPECT_EQ(rng.outputs, static_cast<std::uint64_t>(k + 1));
  }
}

TEST(PickWeighted, NoChoiceDrawsNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> weights;
    int count;
  };
  const Case cases[] = {{"count 0", {1.0}, 0},
                        {"negative count", {1.0}, -2},
                        {"all zero", {0.0, 0.0, 0.0}, 3},
                        {"negative total", {1.0, -3.0}, 2},
                        {"NaN total", {1.0, nan}, 2}};
  for (const Case& c : cases) {
    Rng rng = seeded(1);
    const DVector w = make_weights(c.weights);
    EXPECT_EQ(pick_weighted(rng, w, c.count), 0) << c.what;
    EXPECT_EQ(rng.outputs, 0u) << c.what;
    EXPECT_EQ(uniform01(rng), 0.7163562619825825) << c.what;
  }
}

TEST(PickWeighted, SingleCandidateStillDraws) {
  Rng rng = seeded(1);
  const DVector w = make_weights({0.3});
  EXPECT_EQ(pick_weighted(rng, w, 1), 1);
  EXPECT_EQ(rng.outputs, 1u);
}

// Frequencies over 1.2 * 10^5 picks within 5 binomial standard errors; a zero weight
// that is not last is never picked.
TEST(PickWeighted, FrequenciesFollowTheWeights) {
  Rng rng = seeded(99);
  const DVector w = make_weights({1.0, 0.0, 2.0, 3.0});
  const int n = 120000;
  int counts[5] = {0, 0, 0, 0, 0};
  for (int k = 0; k < n; ++k) ++counts[pick_weighted(rng, w, 4)];
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[2], 0);
  const double probabilities[5] = {0, 1.0 / 6, 0, 2.0 / 6, 3.0 / 6};
  for (int i : {1, 3, 4}) {
    const double p = probabilities[i];
    EXPECT_NEAR(double(counts[i]) / n, p, 5.0 * std::sqrt(p * (1 - p) / n)) << "index " << i;
  }
}

// The streaming pick forms the reference's cumulative sums only up to the chosen entry:
// the same index and the same generator state for every weight vector, including zero
// weights, weights spanning many orders of magnitude and counts up to thousands; so
// does the pick given the total formed beforehand.
TEST(PickWeighted, AgreesWithTheReference) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    const int count = 1 + static_cast<int>(gen() % (trial < 1000 ? 8 : 3000));
    DVector w(1, count);
    for (int i = 1; i <= count; ++i) {
      const double kind = unit(gen);
      w[i] = kind < 0.2 ? 0.0 : kind < 0.4 ? std::ldexp(unit(gen), -60) : 1.0 / (1 + gen() % 40);
    }
    Rng a = seeded(trial);
    Rng b = a;
    Rng c = a;
    double total = 0.0;  // as a caller listing the weights forms it
    for (int i = 1; i <= count; ++i) total += w[i];
    const int expected = pick_weighted_reference(b, w, count);
    EXPECT_EQ(pick_weighted(a, w, count), expected) << "trial " << trial;
    EXPECT_EQ(pick_weighted_from_total(c, w.base(), count, total), expected) << "trial " << trial;
    EXPECT_EQ(a.outputs, b.outputs) << "trial " << trial;
    EXPECT_EQ(c.outputs, b.outputs) << "trial " << trial;
    EXPECT_EQ(uniform01(a), uniform01(b)) << "trial " << trial;
  }
}

TEST(PickFromCumulative, TiesGoToTheLowerIndexAndTheLastEntryIsNeverRead) {
  const Rng start = seeded(3);
  Rng peek = start;
  const double u = uniform01(peek);

  DVector table(0, 3);
  table[0] = std::numeric_limits<double>::quiet_NaN();  // never read
  table[3] = -1.0;                                       // never compared

  table[1] = u;
  table[2] = 1.0;
  Rng rng = start;
  EXPECT_EQ(pick_from_cumulative(rng, table, 3), 1);
  EXPECT_EQ(rng.outputs, 1u);

  table[1] = std::nextafter(u, 0.0);
  rng = start;
  EXPECT_EQ(pick_from_cumulative(rng, table, 3), 2);

  // Not monotone: the first entry at least u wins, else the last index.
  table[1] = 1.0;
  table[2] = 0.0;
  rng = start;
  EXPECT_EQ(pick_from_cumulative(rng, table, 3), 1);
  table[1] = 0.0;
  rng = start;
  EXPECT_EQ(pick_from_cumulative(rng, table, 3), 3);

  rng = start;
  EXPECT_EQ(pick_from_cumulative(rng, table, 1), 1);
  EXPECT_EQ(rng.outputs, 1u);
}

}  // namespace
}  // namespace stepco
