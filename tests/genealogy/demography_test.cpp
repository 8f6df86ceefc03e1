// SPDX-License-Identifier: GPL-2.0-or-later
// The population history's rate, Lambda, its inverse and the step of a waiting time:
// closed forms against quadrature and bisection, exact values, the join at the start of
// an expansion, the limits as beta goes to 0, and the names and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "genealogy/genealogy.hpp"

namespace stepco {
namespace {

Demography exponential(double beta) { return {Growth::kExponential, beta, 0.0}; }
Demography expansion(double beta, double start) { return {Growth::kExpansion, beta, start}; }

std::string describe(const Demography& d) {
  return std::string(growth_name(d.growth)) + " beta " + std::to_string(d.beta) + " T " + std::to_string(d.start);
}

// Growth from barely any to strong (Lambda(6) near 1e18 at beta 7), expansions starting
// early, late and beyond the times below.
const std::vector<Demography> kDemographies = {
    {}, exponential(1e-9), exponential(0.01), exponential(0.5), exponential(2.0), exponential(7.0),
    expansion(0.5, 0.3), expansion(3.0, 1.2), expansion(1e-6, 2.0), expansion(1.5, 100.0), expansion(2.0, 0.0),
};
const std::vector<double> kTimes = {0.0, 1e-8, 0.001, 0.1, 0.3, 0.7, 1.2, 2.5, 6.0};

void expect_relative(double value, double expected, double tol, const std::string& what) {
  EXPECT_LE(std::fabs(value - expected), tol * std::fabs(expected)) << what << ": " << value << " vs " << expected;
}

TEST(Demography, ClosedFormsAgreeWithQuadratureAndBisection) {
  for (const Demography& d : kDemographies) {
    SCOPED_TRACE(describe(d));
    for (double a : kTimes) {
      const std::string at = "t " + std::to_string(a);
      expect_relative(cumulative_rate(d, a), cumulative_rate_reference(d, 0.0, a), 1e-12, "Lambda, " + at);
      expect_relative(rate_multiplier(d, a), std::exp(log_rate_multiplier(d, a)), 1e-15, "r, " + at);
      const double u = cumulative_rate(d, a);
      expect_relative(cumulative_rate_inverse(d, u), a, 1e-12, "inverse of Lambda, " + at);
      expect_relative(cumulative_rate_inverse(d, u), cumulative_rate_inverse_reference(d, u), 1e-12,
                      "bisection, " + at);
      for (double b : kTimes) {
        const std::string ab = "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
        const double between = cumulative_rate_between(d, a, b);
        expect_relative(between, cumulative_rate_reference(d, a, b), 1e-12, "Lambda between " + ab);
        EXPECT_EQ(between, -cumulative_rate_between(d, b, a)) << ab;
        // The step of a waiting time: Lambda^-1(Lambda(a) + w), reached from a directly.
        // The time itself is rounded to its ulp, which moves Lambda by r(t) ulp(t).
        for (double w : {1e-9, 0.05, 1.0, 30.0}) {
          const double t = time_after(d, a, w);
          EXPECT_GE(t, a);
          const double rounding = 2 * std::numeric_limits<double>::epsilon() * t * rate_multiplier(d, t);
          EXPECT_LE(std::fabs(cumulative_rate_between(d, a, t) - w), 1e-12 * w + rounding)
              << "step " << w << " from " << at;
          expect_relative(t, cumulative_rate_inverse(d, cumulative_rate(d, a) + w), 1e-12,
                          "step against Lambda^-1 from " + at);
        }
      }
    }
  }
}

TEST(Demography, ExactValues) {
  const double ln2 = std::numbers::ln2;
  // beta = ln 2: r(t) = 2^t, Lambda(t) = (2^t - 1) / ln 2.
  const Demography g = exponential(ln2);
  expect_relative(rate_multiplier(g, 3.0), 8.0, 1e-15, "r(3)");
  expect_relative(cumulative_rate(g, 1.0), 1.0 / ln2, 1e-15, "Lambda(1)");
  expect_relative(cumulative_rate(g, 3.0), 7.0 / ln2, 1e-15, "Lambda(3)");
  expect_relative(cumulative_rate_between(g, 1.0, 3.0), 6.0 / ln2, 1e-15, "Lambda(3) - Lambda(1)");
  expect_relative(cumulative_rate_inverse(g, 3.0 / ln2), 2.0, 1e-15, "Lambda^-1");
  expect_relative(time_after(g, 1.0, 2.0 / ln2), 2.0, 1e-15, "step");
  // The same growth stopping at T = 1: r = 2 beyond, Lambda(3) = 1 / ln 2 + 2 * 2.
  const Demography e = expansion(ln2, 1.0);
  expect_relative(rate_multiplier(e, 3.0), 2.0, 1e-15, "r(3) after T");
  expect_relative(cumulative_rate(e, 3.0), 1.0 / ln2 + 4.0, 1e-15, "Lambda(3) after T");
  expect_relative(cumulative_rate_inverse(e, 1.0 / ln2 + 4.0), 3.0, 1e-15, "Lambda^-1 after T");
  expect_relative(time_after(e, 0.0, 1.0 / ln2 + 4.0), 3.0, 1e-15, "step across T");
  expect_relative(time_after(e, 2.0, 1.0), 2.5, 1e-15, "step after T");
  // No growth: the constant-size clock, exactly.
  for (const Demography& d : {Demography{}, exponential(0.0), expansion(0.0, 1.0)}) {
    for (double t : kTimes) {
      EXPECT_EQ(cumulative_rate(d, t), t);
      EXPECT_EQ(cumulative_rate_inverse(d, t), t);
      EXPECT_EQ(cumulative_rate_between(d, 0.3, t), t - 0.3);
      EXPECT_EQ(time_after(d, 0.3, t), 0.3 + t);
      EXPECT_EQ(log_rate_multiplier(d, t), 0.0);
    }
  }
}

// Lambda and r are continuous at T, and Lambda^-1 gives T back at Lambda(T).
TEST(Demography, ExpansionJoinsAtTheStart) {
  for (const Demography& d : {expansion(0.5, 0.3), expansion(3.0, 1.2), expansion(9.0, 2.0)}) {
    SCOPED_TRACE(describe(d));
    const double T = d.start;
    const double below = std::nextafter(T, 0.0);
    const double above = std::nextafter(T, 10.0);
    const Demography growing = exponential(d.beta);
    expect_relative(cumulative_rate(d, T), cumulative_rate(growing, T), 1e-15, "Lambda(T)");
    expect_relative(cumulative_rate(d, below), cumulative_rate(d, T), 1e-14, "Lambda below T");
    expect_relative(cumulative_rate(d, above), cumulative_rate(d, T), 1e-14, "Lambda above T");
    expect_relative(rate_multiplier(d, above), rate_multiplier(d, below), 1e-14, "r across T");
    EXPECT_EQ(rate_multiplier(d, 2 * T + 1), rate_multiplier(d, T));
    expect_relative(cumulative_rate_inverse(d, cumulative_rate(d, T)), T, 1e-15, "Lambda^-1(Lambda(T))");
    expect_relative(cumulative_rate_between(d, 0.5 * T, 2 * T),
                    cumulative_rate_between(d, 0.5 * T, T) + cumulative_rate_between(d, T, 2 * T), 1e-14,
                    "split at T");
    // Before T the expansion is the exponential model.
    EXPECT_EQ(cumulative_rate(d, 0.5 * T), cumulative_rate(growing, 0.5 * T));
  }
}

// As beta t -> 0 Lambda and Lambda^-1 reach t with no digits lost, down to a subnormal beta.
TEST(Demography, SmallGrowthRatesReachTheConstantSizeLimit) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  for (double beta : {1e-6, 1e-9, 1e-12, 1e-200, tiny}) {
    for (const Demography& d : {exponential(beta), expansion(beta, 0.5)}) {
      SCOPED_TRACE(describe(d) + " beta " + std::to_string(beta));
      for (double t : {1e-6, 0.25, 3.0}) {
        // To first order in beta, Lambda(t) = t + beta * (the integral of min(s, T) over
        // (0, t)) = t + beta m (t - m / 2), m = min(t, T); Lambda^-1(u) the same with the sign turned.
        const double m = d.growth == Growth::kExpansion ? std::min(t, d.start) : t;
        const double first = beta * m * (t - m / 2);
        const double tol = 1e-15 + beta * t * beta * t;
        expect_relative(cumulative_rate(d, t), t + first, tol, "Lambda");
        expect_relative(cumulative_rate_inverse(d, t), t - first, tol, "Lambda^-1");
        expect_relative(time_after(d, t, 0.5), t + 0.5, 1e-15 + 10 * beta, "step");
      }
    }
  }
}

TEST(Demography, NamesAndRefusals) {
  for (const GrowthName& g : kGrowthNames) {
    Growth parsed = Growth::kConstant;
    ASSERT_TRUE(parse_growth(g.name, parsed));
    EXPECT_EQ(parsed, g.growth);
    EXPECT_STREQ(growth_name(g.growth), g.name);
  }
  Growth untouched = Growth::kExpansion;
  EXPECT_FALSE(parse_growth("Exponential", untouched));
  EXPECT_FALSE(parse_growth("", untouched));
  EXPECT_EQ(untouched, Growth::kExpansion);

  EXPECT_EQ(demography_problem(exponential(0.0)), "");
  EXPECT_EQ(demography_problem(expansion(2.0, 0.0)), "");
  EXPECT_EQ(demography_problem({Growth::kExponential, 1.0, -3.0}), "");  // T unused
  const double inf = std::numeric_limits<double>::infinity();
  for (const Demography& d : {exponential(-0.1), exponential(std::nan("")), exponential(inf)})
    EXPECT_NE(demography_problem(d).find("growth rate"), std::string::npos) << describe(d);
  for (const Demography& d : {expansion(1.0, -0.5), expansion(1.0, inf), expansion(1.0, std::nan(""))})
    EXPECT_NE(demography_problem(d).find("start of the growth"), std::string::npos) << describe(d);
}

}  // namespace
}  // namespace stepco
