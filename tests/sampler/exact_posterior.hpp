// SPDX-License-Identifier: GPL-2.0-or-later
// Exact posterior means for genealogies of two and three haplotypes, by quadrature.
//
// The sampler's target for n haplotypes is
//   prior(mu) prior(N) * coalescent density of the times
//     * prod over branches and loci of e^(-x) I_d(x),   x = theta * length / 2,
// with theta = 2 mu N and a flat measure (counting measure over all integers) on the
// allele of every coalescence node. For n <= 3 the ancestral alleles can be summed out
// exactly (see exact_posterior.cpp), which leaves a low-dimensional integral.
#pragma once

#include <array>
#include <vector>

namespace stepco::testing::exact {

using real = long double;

// gamma(shape, rate): density rate^shape v^(shape-1) e^(-rate v) / Gamma(shape).
struct GammaPrior {
  real shape;
  real rate;
};

// e^(-x) I_d(x) for d = 0..dmax (probability that a symmetric one-step walk run for
// "time" x ends d steps away).
std::vector<real> scaled_bessel_table(real x, int dmax);
// The same value from the power series; slow, used to check the table.
real scaled_bessel_series(int d, real x);
// The law of the change of the repeat count over x mutations on average under the
// multi-step model: each mutation changes it by +s or -s (even odds), s = 1, 2, ... of
// probability (1 - p) p^(s-1). f(d, x) for d = 0..dmax by the Fourier integral of its
// characteristic function (accurate in absolute terms, some 1e-16; 0 below 1e-14); like the one-step law
// it is symmetric, sums to 1 and convolves (f(., x) * f(., x') = f(., x + x')), which the
// quadrature below relies on. At p = 0, scaled_bessel_table.
std::vector<real> multistep_fourier_table(real x, real p, int dmax);
// The same from the Poisson sum over the number of mutations of the step law's
// convolution powers; slow, used to check the table.
std::vector<real> multistep_series(real x, real p, int dmax);

// A missing allele in the data (the sampler's summed-out allele, "?" in its data file):
// the leaf's branch contributes a factor 1 at that locus. A locus may lack alleles in
// some leaves, not in all.
inline constexpr int kMissing = -(1 << 30);

// Per-locus likelihood of a three-leaf tree with the cherry (li, lj) and outgroup lk, the
// cherry's ancestor and the root summed over all integers: y = theta t1 / 2, x1 = theta
// (t2 - t1) / 2. Exposed so that it can be checked against a brute-force double sum.
real three_leaf_locus_likelihood(int li, int lj, int lk, real y, real x1);
// The same with the conditional mean, given the times, of the locus's log-likelihood in
// the chain (its three branch terms, 0 for a missing leaf's), the ancestral alleles
// drawn from their conditional law.
struct LocusMoments {
  real likelihood;
  real loglik_mean;
};
LocusMoments three_leaf_locus_moments(int li, int lj, int lk, real y, real x1);

struct Grid {
  real step = 0.25L;  // lattice step in every log-scaled variable
  real tail = 30;     // ranges are cut where a prior weight has fallen by e^(-tail)
};

// A population history: each pair of lineages coalesces at rate r(t) = e^(beta min(t, T))
// at time t (T infinite for exponential growth), with the growth rate beta fixed or
// drawn from a gamma prior. The default is the constant size.
struct GrowthModel {
  bool expansion = false;
  real beta = 0;   // the fixed rate, when there is no prior
  real start = 0;  // T of an expansion
  bool beta_estimated = false;
  GammaPrior beta_prior{1, 1};
};
// log r(t) and Lambda(t) = the integral of r over (0, t).
real log_rate(const GrowthModel& g, real beta, real t);
real cumulative_rate(const GrowthModel& g, real beta, real t);

struct PosteriorMeans {
  real beta = 0;  // the growth rate (its fixed value when not estimated)
  real multistep = 0;  // P of the multi-step model (its fixed value when not estimated)
  real theta = 0, mu = 0, N = 0;
  real height = 0;  // time of the root
  real length = 0;  // total branch length
  real loglik = 0;  // log-likelihood of the whole genealogy, ancestral alleles included
  real evidence = 0;  // the quadrature's normaliser (the marginal likelihood, up to constants)
  // Three haplotypes: posterior probability of each topology, indexed by the 0-based
  // leaf that is NOT in the cherry.
  std::array<real, 3> topology{};
  real rate1 = 0;    // the relative rate of the first locus (estimated rates; else 0)
};

// Relative rates of two loci estimated: q = (r_1, r_2) / 2 follows a Dirichlet of the
// parameters alpha (a Beta(alpha[0], alpha[1]) on q_1).
struct RatePrior {
  std::vector<real> alpha;  // empty: the rates are not estimated
};

// haps: two or three rows of equal length (alleles per locus). `rates`: the relative
// mutation rates of the loci (locus l's x is rates[l] times the shared x), or empty for
// one rate shared by every locus. `multistep`: P of the multi-step model (0: one-step).
PosteriorMeans posterior_means(const std::vector<std::vector<int>>& haps, GammaPrior mu_prior,
                               GammaPrior N_prior, const Grid& grid = {}, const GrowthModel& growth = {},
                               const std::vector<real>& rates = {}, real multistep = 0);
// With the rates of two loci estimated: the trapezoid rule in logit q_1 (where the
// integrand is analytic and decays at both ends) over posterior_means at each q_1,
// weighted by the prior of q_1 and the evidence there. `outer` sets the lattice in
// logit q_1.
PosteriorMeans posterior_means_rates_estimated(const std::vector<std::vector<int>>& haps, GammaPrior mu_prior,
                                               GammaPrior N_prior, const RatePrior& rate_prior,
                                               const Grid& grid = {}, const Grid& outer = {});

// P of the multi-step model estimated under uniform(0, upper) (beta false) or beta(a, b)
// truncated to (0, upper): the means over P as well, by Gauss-Legendre quadrature with
// `nodes` nodes on (0, upper) of the prior density times the evidence of each P.
struct MultistepPrior {
  bool beta = false;
  real a = 1, b = 1;
  real upper = 0.5;
};
PosteriorMeans multistep_estimated_means(const std::vector<std::vector<int>>& haps, GammaPrior mu_prior,
                                         GammaPrior N_prior, const MultistepPrior& prior, int nodes = 16,
                                         const Grid& grid = {});

// Self-normalised importance sampling from the prior (theta, times and topology from their
// priors, weighted by the allele-summed likelihood): an independent route to the same
// means, with standard errors. Used only to check the quadrature.
struct MonteCarloMeans {
  PosteriorMeans mean;
  PosteriorMeans stderr_;
};
MonteCarloMeans prior_importance_means(const std::vector<std::vector<int>>& haps,
                                       GammaPrior mu_prior, GammaPrior N_prior, int draws,
                                       unsigned long long seed, const GrowthModel& growth = {},
                                       const std::vector<real>& rates = {}, const RatePrior& rate_prior = {},
                                       real multistep = 0);

}  // namespace stepco::testing::exact
