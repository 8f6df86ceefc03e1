// SPDX-License-Identifier: GPL-2.0-or-later
// Checks of the quadrature that supplies the exact answers of the sampler tests: the
// allele-summing pieces against brute force, the lattice sums against refinement and
// against an independent Monte Carlo estimate.
#include "exact_posterior.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "sampler_cases.hpp"

namespace ex = stepco::testing::exact;
using ex::real;

namespace {

TEST(StatisticalReference, BesselTableMatchesSeries) {
  for (real x : {1e-6L, 0.01L, 0.5L, 3.0L, 17.0L, 120.0L}) {
    const int dmax = 60;
    const auto f = ex::scaled_bessel_table(x, dmax);
    for (int d = 0; d <= dmax; ++d) {
      const real s = ex::scaled_bessel_series(d, x);
      if (s < 1e-4000L) continue;
      EXPECT_LT(std::fabs(f[d] / s - 1), 1e-15L) << "x " << static_cast<double>(x) << " d " << d;
    }
  }
}

// The multi-step law's Fourier table against the Poisson sum of convolution powers, and
// its convolution identity; at P = 0 it is the one-step table.
TEST(StatisticalReference, MultistepTableMatchesSeriesAndConvolves) {
  for (const real p : {0.05L, 0.25L, 0.6L}) {
    for (const real x : {1e-4L, 0.3L, 2.0L, 9.0L}) {
      const int dmax = 25;
      const auto f = ex::multistep_fourier_table(x, p, dmax);
      const auto s = ex::multistep_series(x, p, dmax);
      for (int d = 0; d <= dmax; ++d) {
        // Absolute agreement (the table's own accuracy; it is 0 below 1e-14).
        EXPECT_LT(std::fabs(f[d] - s[d]), 1e-14L) << "p " << static_cast<double>(p) << " x "
                                                                    << static_cast<double>(x) << " d " << d;
      }
    }
    const real x = 0.7L, xp = 2.3L;
    const auto f = ex::multistep_fourier_table(x, p, 200), g = ex::multistep_fourier_table(xp, p, 200);
    const auto h = ex::multistep_fourier_table(x + xp, p, 10);
    for (int d = 0; d <= 10; ++d) {
      real sum = 0;
      for (int a = -180; a <= 180; ++a) sum += f[std::abs(d - a)] * g[std::abs(a)];
      EXPECT_LT(std::fabs(sum - h[d]), 1e-14L) << "p " << static_cast<double>(p) << " d " << d;
    }
  }
  const auto one_step = ex::scaled_bessel_table(1.5L, 20);
  const auto small_p = ex::multistep_fourier_table(1.5L, 1e-15L, 20);
  for (int d = 0; d <= 20; ++d) EXPECT_LT(std::fabs(small_p[d] - one_step[d]), 1e-14L) << d;
}

TEST(StatisticalReference, StepLawConvolves) {
  // sum_a f(b - a, x) f(a - c, x') = f(b - c, x + x'), the identity that sums a root out.
  const real x = 0.7L, xp = 2.3L;
  const auto f = ex::scaled_bessel_table(x, 80), g = ex::scaled_bessel_table(xp, 80);
  const auto h = ex::scaled_bessel_table(x + xp, 10);
  for (int d = 0; d <= 10; ++d) {
    real s = 0;
    for (int a = -60; a <= 60; ++a) s += f[std::abs(d - a)] * g[std::abs(a)];
    EXPECT_LT(std::fabs(s / h[d] - 1), 1e-15L) << d;
  }
}

TEST(StatisticalReference, ThreeLeafLocusMatchesDoubleSum) {
  // Brute force over the ancestor a and the root rho, with series values and wide ranges.
  struct Case { int li, lj, lk; real y, x1; };
  for (const Case& c : {Case{10, 11, 13, 0.3L, 1.1L}, Case{5, 5, 5, 0.02L, 4.0L},
                        Case{7, 9, 6, 2.5L, 0.05L}, Case{0, 3, 1, 6.0L, 9.0L}}) {
    const real x2 = c.y + c.x1;
    real brute = 0;
    for (int a = -60; a <= 70; ++a) {
      const real A = ex::scaled_bessel_series(std::abs(c.li - a), c.y) *
                     ex::scaled_bessel_series(std::abs(c.lj - a), c.y);
      if (A < 1e-40L) continue;
      for (int rho = -60; rho <= 70; ++rho)
        brute += A * ex::scaled_bessel_series(std::abs(a - rho), c.x1) *
                 ex::scaled_bessel_series(std::abs(c.lk - rho), x2);
    }
    const real quick = ex::three_leaf_locus_likelihood(c.li, c.lj, c.lk, c.y, c.x1);
    EXPECT_LT(std::fabs(quick / brute - 1), 1e-13L) << c.li << " " << c.lj << " " << c.lk;
  }
}

// The moments of a locus with missing alleles, each missing leaf's factor dropped,
// against brute force over the ancestor a and the root rho (and the full case).
TEST(StatisticalReference, ThreeLeafLocusWithMissingAllelesMatchesDoubleSum) {
  constexpr int M = ex::kMissing;
  struct Case { int li, lj, lk; real y, x1; };
  for (const Case& c : {Case{10, 11, 13, 0.3L, 1.1L}, Case{M, 11, 13, 0.3L, 1.1L}, Case{10, M, 13, 2.5L, 0.05L},
                        Case{10, 11, M, 0.3L, 1.1L}, Case{M, M, 13, 0.7L, 2.0L}, Case{M, 11, M, 1.5L, 0.4L},
                        Case{10, M, M, 0.02L, 4.0L}}) {
    SCOPED_TRACE(std::to_string(c.li) + " " + std::to_string(c.lj) + " " + std::to_string(c.lk));
    const real x2 = c.y + c.x1;
    // f(d, x), or 1 for a missing leaf, and its logarithm (0 then).
    const auto factor = [](int leaf, int node, real x) {
      return leaf == ex::kMissing ? 1 : ex::scaled_bessel_series(std::abs(leaf - node), x);
    };
    real weight = 0, weighted_loglik = 0;
    for (int a = -50; a <= 70; ++a) {
      const real A = factor(c.li, a, c.y) * factor(c.lj, a, c.y);
      if (A < 1e-40L) continue;
      for (int rho = -50; rho <= 70; ++rho) {
        const real B = ex::scaled_bessel_series(std::abs(a - rho), c.x1), K = factor(c.lk, rho, x2);
        const real w = A * B * K;
        if (w < 1e-60L) continue;
        weight += w;
        weighted_loglik += w * (std::log(A) + std::log(B) + std::log(K));
      }
    }
    const ex::LocusMoments quick = ex::three_leaf_locus_moments(c.li, c.lj, c.lk, c.y, c.x1);
    EXPECT_LT(std::fabs(quick.likelihood / weight - 1), 1e-13L);
    EXPECT_LT(std::fabs(quick.loglik_mean / (weighted_loglik / weight) - 1), 1e-12L);
  }
}

void expect_close(const ex::PosteriorMeans& a, const ex::PosteriorMeans& b, real rel, bool three,
                  bool beta = false) {
  real worst = 0;
  auto near = [&](real p, real q, const char* what) {
    worst = std::max(worst, std::fabs(p / q - 1));
    EXPECT_LT(std::fabs(p - q), rel * std::fabs(q)) << what << " " << static_cast<double>(p) << " vs "
                                                     << static_cast<double>(q);
  };
  near(a.theta, b.theta, "theta");
  near(a.mu, b.mu, "mu");
  near(a.N, b.N, "N");
  near(a.height, b.height, "height");
  near(a.length, b.length, "length");
  near(a.loglik, b.loglik, "loglik");
  if (three)
    for (int k = 0; k < 3; ++k) near(a.topology[k], b.topology[k], "topology");
  if (beta) near(a.beta, b.beta, "beta");
  std::printf("  largest relative change %.2Lg\n", worst);
}

// Under growth the times' density falls doubly exponentially in t, triply in ln t, which
// narrows the strip where the trapezoid rule converges geometrically: at the default step
// the refinement moves the means by up to 2e-5 of themselves (constant size: below 1e-10).
// An expansion's rate has a kink at T, where the rule converges as h^2 only: the
// refinement by 0.6 moves the means by up to 1.8e-4, so the error at the default step is
// about 1.8e-4 / (1 - 0.36) = 3e-4 of them. Both stay below a quarter of the sampler
// tests' Monte Carlo errors even at their full count (1.3e-3 of the mean height and more).
void expect_converged(const stepco::testing::SamplerCase& c, const ex::GrowthModel& g = {}, real rel = 1e-9L) {
  const ex::Grid base{};
  const ex::PosteriorMeans m = ex::posterior_means(c.haps, c.mu, c.N, base, g);
  const ex::PosteriorMeans finer =
      ex::posterior_means(c.haps, c.mu, c.N, ex::Grid{base.step * 0.6L, base.tail}, g);
  const ex::PosteriorMeans wider = ex::posterior_means(c.haps, c.mu, c.N, ex::Grid{base.step, base.tail + 12}, g);
  const bool three = c.haps.size() == 3;
  expect_close(m, finer, rel, three, g.beta_estimated);
  expect_close(m, wider, rel, three, g.beta_estimated);
}

TEST(StatisticalReference, TwoHaplotypeQuadratureConverges) { expect_converged(stepco::testing::two_haplotype_case()); }
TEST(StatisticalReference, ThreeHaplotypeQuadratureConverges) { expect_converged(stepco::testing::three_haplotype_case()); }

// The three-haplotype refinements take two minutes of a core, so they run with
// STEPCO_REFERENCE_FULL=1 only; the importance-sampling check below holds those
// quadratures at every count.
TEST(StatisticalReference, GrowthQuadratureConverges) {
  const bool three = std::getenv("STEPCO_REFERENCE_FULL") != nullptr;
  for (const stepco::testing::GrowthCase& g : stepco::testing::growth_cases()) {
    SCOPED_TRACE(g.name);
    expect_converged(stepco::testing::two_haplotype_case(), g.model, g.refinement);
    if (three) expect_converged(stepco::testing::three_haplotype_case(), g.model, g.refinement);
  }
}

// A quadrature mean against its importance-sampling estimate: within 4 standard errors.
void check(real quad, real est, real se, const char* what) {
  std::printf("  %-8s quadrature %.8Lg  importance sampling %.8Lg +- %.3Lg  (z %.2Lf)\n", what, quad, est, se,
              (est - quad) / se);
  EXPECT_LT(std::fabs(est - quad), 4 * se) << what;
}

// The importance-sampling draws of these checks: a quarter of `full` by default, kept
// short for the CI on two cores; STEPCO_REFERENCE_FULL=1 runs `full`. The tolerance, 4
// standard errors of the estimate, holds at any count.
int reference_draws(int full) { return std::getenv("STEPCO_REFERENCE_FULL") != nullptr ? full : full / 4; }

void expect_agrees_with_monte_carlo(const stepco::testing::SamplerCase& c, int draws, const ex::GrowthModel& g = {}) {
  const ex::PosteriorMeans q = ex::posterior_means(c.haps, c.mu, c.N, {}, g, c.rates(), c.multistep);
  const ex::MonteCarloMeans mc =
      ex::prior_importance_means(c.haps, c.mu, c.N, reference_draws(draws), 20240601, g, c.rates(), {}, c.multistep);
  check(q.theta, mc.mean.theta, mc.stderr_.theta, "theta");
  check(q.mu, mc.mean.mu, mc.stderr_.mu, "mu");
  check(q.N, mc.mean.N, mc.stderr_.N, "N");
  check(q.height, mc.mean.height, mc.stderr_.height, "height");
  check(q.length, mc.mean.length, mc.stderr_.length, "length");
  check(q.loglik, mc.mean.loglik, mc.stderr_.loglik, "loglik");
  if (c.haps.size() == 3)
    for (int k = 0; k < 3; ++k) check(q.topology[k], mc.mean.topology[k], mc.stderr_.topology[k], "topology");
  if (g.beta_estimated) check(q.beta, mc.mean.beta, mc.stderr_.beta, "beta");
}

TEST(StatisticalReference, TwoHaplotypeQuadratureAgreesWithMonteCarlo) {
  expect_agrees_with_monte_carlo(stepco::testing::two_haplotype_case(), 400000);
}
TEST(StatisticalReference, ThreeHaplotypeQuadratureAgreesWithMonteCarlo) {
  expect_agrees_with_monte_carlo(stepco::testing::three_haplotype_case(), 200000);
}
// The times drawn on the clock Lambda by bisection: a route to the growth density of its
// own.
TEST(StatisticalReference, GrowthQuadratureAgreesWithMonteCarlo) {
  for (const stepco::testing::GrowthCase& g : stepco::testing::growth_cases()) {
    SCOPED_TRACE(g.name);
    expect_agrees_with_monte_carlo(stepco::testing::two_haplotype_case(), 200000, g.model);
    expect_agrees_with_monte_carlo(stepco::testing::three_haplotype_case(), 100000, g.model);
  }
}

// With relative rates of the loci: the quadrature's per-rate tables against the prior
// draws, and refined; and the rates move the answer far beyond those errors.
TEST(StatisticalReference, QuadratureWithLocusRatesAgreesWithMonteCarlo) {
  expect_agrees_with_monte_carlo(stepco::testing::two_haplotype_rates_case(), 400000);
  expect_agrees_with_monte_carlo(stepco::testing::three_haplotype_rates_case(), 200000);
  for (const auto& c : {stepco::testing::two_haplotype_rates_case(), stepco::testing::three_haplotype_rates_case()}) {
    const ex::PosteriorMeans rated = ex::posterior_means(c.haps, c.mu, c.N, {}, {}, c.rates());
    const ex::PosteriorMeans finer = ex::posterior_means(c.haps, c.mu, c.N, ex::Grid{0.15L, 30}, {}, c.rates());
    expect_close(rated, finer, 1e-9L, c.haps.size() == 3);
    const ex::PosteriorMeans shared = ex::posterior_means(c.haps, c.mu, c.N);
    std::printf("  theta with rates %.6Lg, shared %.6Lg\n", rated.theta, shared.theta);
    EXPECT_GT(std::fabs(rated.loglik / shared.loglik - 1), 0.02L);
  }
}

// Missing alleles: the quadrature refined and against the prior draws (whose points sum
// the missing leaves out by the same formulas, checked above by brute force).
TEST(StatisticalReference, QuadratureWithMissingAllelesAgreesWithMonteCarlo) {
  expect_converged(stepco::testing::two_haplotype_missing_case());
  expect_converged(stepco::testing::three_haplotype_missing_case());
  expect_agrees_with_monte_carlo(stepco::testing::two_haplotype_missing_case(), 400000);
  expect_agrees_with_monte_carlo(stepco::testing::three_haplotype_missing_case(), 200000);
}

}  // namespace

namespace {

// With the rates of two loci estimated: the outer rule in logit q_1 refined and widened,
// and the whole quadrature against prior draws of q_1 with the rest. Three haplotypes on
// coarser lattices, without the refinement (their three-leaf tables at every q_1 are the
// cost): at two haplotypes a step of 0.3 already agrees with 0.2 to 1e-14.
TEST(StatisticalReference, QuadratureWithEstimatedRatesConvergesAndAgreesWithMonteCarlo) {
  for (const int haplotypes : {2, 3}) {
    for (const stepco::testing::RateEstimateCase& r : stepco::testing::rate_estimate_cases(haplotypes)) {
      SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(haplotypes) + " haplotypes");
      const stepco::testing::SamplerCase& c = r.data;
      const bool three = haplotypes == 3;
      const ex::Grid grid = stepco::testing::rate_estimate_grid(haplotypes);
      const ex::PosteriorMeans q = ex::posterior_means_rates_estimated(c.haps, c.mu, c.N, r.prior, grid, grid);
      if (!three) {
        const ex::PosteriorMeans finer =
            ex::posterior_means_rates_estimated(c.haps, c.mu, c.N, r.prior, grid, ex::Grid{0.2L, 30});
        expect_close(q, finer, 1e-9L, three);
        EXPECT_LT(std::fabs(q.rate1 / finer.rate1 - 1), 1e-9L);
      }
      const ex::MonteCarloMeans mc =
          ex::prior_importance_means(c.haps, c.mu, c.N, reference_draws(three ? 100000 : 400000), 20261227, {}, {}, r.prior);
      check(q.theta, mc.mean.theta, mc.stderr_.theta, "theta");
      check(q.height, mc.mean.height, mc.stderr_.height, "height");
      check(q.loglik, mc.mean.loglik, mc.stderr_.loglik, "loglik");
      check(q.rate1, mc.mean.rate1, mc.stderr_.rate1, "rate1");
      if (three)
        for (int k = 0; k < 3; ++k) check(q.topology[k], mc.mean.topology[k], mc.stderr_.topology[k], "topology");
      // The data move the first rate from its prior mean 2 a1 / (a1 + a2) by many errors.
      const real prior_mean = 2 * r.prior.alpha[0] / (r.prior.alpha[0] + r.prior.alpha[1]);
      std::printf("  rate1 prior mean %.4Lg, posterior mean %.6Lg\n", prior_mean, q.rate1);
      EXPECT_GT(q.rate1 - prior_mean, 0.05L);
    }
  }
}

}  // namespace

namespace {

// The multi-step cases: the quadrature refined and against prior draws, and the estimated
// P's Gauss-Legendre rule against more nodes; the model moves the answers far beyond
// those errors.
TEST(StatisticalReference, MultistepQuadratureConvergesAndAgreesWithMonteCarlo) {
  for (const auto& c : {stepco::testing::two_haplotype_multistep_case(), stepco::testing::three_haplotype_multistep_case()}) {
    expect_agrees_with_monte_carlo(c, c.haps.size() == 2 ? 200000 : 50000);
    const ex::PosteriorMeans m = ex::posterior_means(c.haps, c.mu, c.N, {}, {}, {}, c.multistep);
    // The rule's refinement for two haplotypes (three take minutes of the machine at the
    // finer step; their lattice is the constant size's, refined in its own test).
    if (c.haps.size() == 2) {
      const ex::PosteriorMeans finer = ex::posterior_means(c.haps, c.mu, c.N, ex::Grid{0.15L, 30}, {}, {}, c.multistep);
      expect_close(m, finer, 1e-9L, false);
    }
    const ex::PosteriorMeans one_step = ex::posterior_means(c.haps, c.mu, c.N);
    std::printf("  theta with P = %g: %.6Lg, one-step %.6Lg\n", static_cast<double>(c.multistep), m.theta, one_step.theta);
    EXPECT_GT(std::fabs(m.theta / one_step.theta - 1), 0.05L);
  }
  for (const bool beta : {false, true}) {
    const auto c = stepco::testing::multistep_estimated_case(beta);
    const ex::PosteriorMeans m = ex::multistep_estimated_means(c.haps, c.mu, c.N, c.multistep_prior, 16);
    const ex::PosteriorMeans more = ex::multistep_estimated_means(c.haps, c.mu, c.N, c.multistep_prior, 24);
    expect_close(m, more, 1e-9L, false);
    EXPECT_LT(std::fabs(m.multistep - more.multistep), 1e-9L * more.multistep);
    std::printf("  P posterior mean %.8Lg (prior mean %.4Lg)\n", m.multistep,
                beta ? c.multistep_prior.a / (c.multistep_prior.a + c.multistep_prior.b) : c.multistep_prior.upper / 2);
  }
}

}  // namespace
