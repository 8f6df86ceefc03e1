// SPDX-License-Identifier: GPL-2.0-or-later
// Log densities of the prior types, the dirichlet's category count, unknown codes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "numerics/numerics.hpp"

namespace stepco {
namespace {

Prior make_prior(int type, double p1, double p2) {
  Prior p;
  return set_prior(p, type, p1, p2);
}

TEST(LogPriorDensity, ScalarTypesAtPublishedPoints) {
  const double e = std::exp(1.0);
  struct Case {
    const char* what;
    Prior prior;
    double value;
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      {"uniform at 5", make_prior(kUniform, 0, 0), 5.0, 0.0, 0.0},
      {"uniform at 0", make_prior(kUniform, 0, 0), 0.0, 0.0, 0.0},
      {"uniform at -3", make_prior(kUniform, 7, -2), -3.0, 0.0, 0.0},
      // log_gamma(1) is within 1e-15 of 0; log_gamma(2) carries the series' 1e-10 error
      {"gamma(1,2) at 0.5", make_prior(kGamma, 1, 2), 0.5, std::log(2.0) - 1.0, 1e-15},
      {"gamma(2,1) at 1", make_prior(kGamma, 2, 1), 1.0, -1.0, 1e-9},
      {"gamma(1.5,0.002) at 1000", make_prior(kGamma, 1.5, 0.002), 1000.0, -7.747252270507,
       1e-11},
      {"lognormal(0,1) at 1", make_prior(kLognormal, 0, 1), 1.0, -0.9189385332046727, 0.0},
      {"lognormal(0,1) at e", make_prior(kLognormal, 0, 1), e, -2.4189385332046727, 1e-15},
      {"normal(0,1) at 0", make_prior(kNormal, 0, 1), 0.0, -0.9189385332046727, 0.0},
      {"normal(1,2) at 3", make_prior(kNormal, 1, 2), 3.0, -2.112085713764618, 1e-15},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(log_prior_density(c.value, c.prior), c.expected, c.tolerance) << c.what;
  }
}

// The densities against their textbook forms at points away from the published ones.
TEST(LogPriorDensity, ScalarTypesAgreeWithTextbookForms) {
  const double c = 0.5 * std::log(2.0 * std::numbers::pi);
  for (double v : {0.01, 0.7, 3.0, 250.0}) {
    const double k = 2.5, r = 0.4;
    EXPECT_NEAR(log_prior_density(v, make_prior(kGamma, k, r)),
                k * std::log(r) + (k - 1) * std::log(v) - r * v - std::lgamma(k), 1e-9)
        << v;
    const double m = 0.3, s = 1.7;
    const double q = (std::log(v) - m) / s;
    EXPECT_NEAR(log_prior_density(v, make_prior(kLognormal, m, s)),
                -c - std::log(s) - std::log(v) - 0.5 * q * q, 1e-12)
        << v;
    const double qn = (v - m) / s;
    EXPECT_NEAR(log_prior_density(v, make_prior(kNormal, m, s)), -c - std::log(s) - 0.5 * qn * qn,
                1e-12)
        << v;
  }
}

TEST(LogPriorDensity, OutsideTheSupportIsNotFinite) {
  EXPECT_FALSE(std::isfinite(log_prior_density(0.0, make_prior(kGamma, 2, 1))));
  EXPECT_TRUE(std::isnan(log_prior_density(-1.0, make_prior(kLognormal, 0, 1))));
  EXPECT_TRUE(std::isnan(log_prior_density(1.0, make_prior(kNormal, 0, -1))));
}

TEST(LogPriorDensity, Dirichlet) {
  const std::vector<double> halves = {0.5, 0.5};
  EXPECT_NEAR(log_prior_density(halves, make_prior(kDirichlet, 2, 1)), 2 * std::log(0.5), 1e-9);
  const std::vector<double> three = {0.2, 0.3, 0.5};
  EXPECT_NEAR(log_prior_density(three, make_prior(kDirichlet, 3, 0.5)), -3.59115601506947, 1e-9);
  // The category count is truncated: 2.9 reads two values, and extra values are ignored.
  EXPECT_EQ(log_prior_density(halves, make_prior(kDirichlet, 2.9, 1)),
            log_prior_density(halves, make_prior(kDirichlet, 2, 1)));
  EXPECT_EQ(log_prior_density(three, make_prior(kDirichlet, 2, 0.5)),
            log_prior_density(std::vector<double>{0.2, 0.3}, make_prior(kDirichlet, 2, 0.5)));
  // A single category: 0.5 ln x minus a normaliser of exactly 0.
  EXPECT_EQ(log_prior_density(0.25, make_prior(kDirichlet, 1, 0.5)), 0.5 * std::log(0.25));
  // No category at all: the normaliser of an empty vector is minus infinity.
  EXPECT_EQ(log_prior_density(0.25, make_prior(kDirichlet, 0.5, 1)),
            std::numeric_limits<double>::infinity());
}

TEST(LogPriorDensity, DirichletWithTooFewValuesIsFatal) {
  const std::vector<double> two = {0.5, 0.5};
  for (double p1 : {3.0, 1e12, std::numeric_limits<double>::quiet_NaN(),
                    std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(log_prior_density(two, make_prior(kDirichlet, p1, 1)), FatalError) << p1;
  }
  EXPECT_THROW(log_prior_density(0.5, make_prior(kDirichlet, 2, 1)), FatalError);
}

TEST(LogPriorDensity, UnknownTypeIsFlatWithAMessage) {
  for (int type : {7, -1, 1000}) {  // 5 and 6 are the priors of a probability
    CollectedMessages messages;
    ::testing::internal::CaptureStdout();
    const double result = log_prior_density(2.0, make_prior(type, 1, 1), &messages);
    EXPECT_EQ(log_prior_density(2.0, make_prior(type, 1, 1)), 0.0) << type;  // without a sink: quiet
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << type;
    EXPECT_EQ(messages.out_text, "this prior not written yet") << type;
    EXPECT_EQ(result, 0.0) << type;
  }
}

TEST(SetPrior, StoresTheFieldsAndReturnsTheDestination) {
  Prior p;
  Prior& result = set_prior(p, kLognormal, -1.5, 0.25);
  EXPECT_EQ(&result, &p);
  EXPECT_EQ(p.type, kLognormal);
  EXPECT_EQ(p.p1, -1.5);
  EXPECT_EQ(p.p2, 0.25);
}

}  // namespace
}  // namespace stepco
