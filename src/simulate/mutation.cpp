// SPDX-License-Identifier: GPL-2.0-or-later
// Symmetric one-step mutation down the genealogy, and the whole draw.
#include <cmath>
#include <string>

#include "simulate/simulate.hpp"

namespace stepco::simulate {

long long mutate(Rng& rng, const Genealogy& tree, double theta, int root_allele, IntMatrix& alleles,
                 const DVector& rates) {
  return mutate(rng, tree, theta, 0.0, root_allele, alleles, rates);
}

long long mutate(Rng& rng, const Genealogy& tree, double theta, double p, int root_allele, IntMatrix& alleles,
                 const DVector& rates) {
  const double log_p = p > 0.0 ? std::log(p) : 0.0;
  const int loci = alleles.cols();
  const double shared = theta * 0.5;
  for (int l = 1; l <= loci; ++l) alleles[tree.root()][l] = root_allele;
  long long count = 0;
  // A parent's number is always above its children's, so this walk meets parents first.
  for (int v = tree.root() - 1; v >= 1; --v) {
    const double length = tree.time[tree.parent[v]] - tree.time[v];
    const int* above = alleles[tree.parent[v]];
    int* here = alleles[v];
    for (int l = 1; l <= loci; ++l) {
      const double rate = rates.hi() >= 1 ? rates[l] * shared : shared;
      int allele = above[l];
      // The events of a Poisson process of the rate along the branch, one at a time.
      for (double t = -std::log(uniform01(rng)) / rate; t < length; t += -std::log(uniform01(rng)) / rate) {
        const int sign = uniform01(rng) < 0.5 ? -1 : 1;
        const int size = p > 0.0 ? 1 + static_cast<int>(std::floor(std::log(uniform01(rng)) / log_p)) : 1;
        allele += sign * size;
        ++count;
      }
      here[l] = allele;
    }
  }
  return count;
}

namespace {

// A proper prior for the message of a draw that left the doubles.
const char* example_prior(const char* name) { return std::string(name) == "mu" ? "gamma(4,1600)" : "lognormal(7,0.5)"; }

double parameter_value(Rng& rng, const ParameterSource& source, const char* name) {
  if (source.value) {
    const double x = *source.value;
    if (!(x > 0.0) || !std::isfinite(x)) {
      throw SimulateError(std::string(name) + " must be a positive finite number, not " + std::to_string(x));
    }
    return x;
  }
  const double x = draw_from_prior(rng, *source.prior);
  if (x > 0.0 && std::isfinite(x)) return x;
  // A prior as vague as gamma(0.001,0.001) puts much of its mass below the smallest
  // double, or lognormal(800,1) above the largest: the draw is 0 or inf.
  const std::string prior = source.prior_text.empty() ? "of " + std::string(name) : source.prior_text;
  const std::string what = x == 0.0                 ? "underflowed to 0"
                           : x == HUGE_VAL          ? "overflowed to infinity"
                                                    : "is not a positive number";
  throw SimulateError("the draw of " + std::string(name) + " from the prior " + prior + " " + what +
                      ": that prior spreads its mass beyond the range of double precision; give a proper prior "
                      "on the plausible values of " + name + ", e.g. --" + name + "prior '" + example_prior(name) + "'");
}

}  // namespace

DVector draw_locus_rates(Rng& rng, double A, const DVector& given, int loci) {
  // a_l = A loci w_l = A r_l for given rates of mean 1, A for equal weights.
  DVector rates(1, loci);
  double sum = 0.0;
  for (int l = 1; l <= loci; ++l) {
    rates[l] = draw_gamma(rng, A * (given.hi() >= 1 ? given[l] : 1.0), 1.0);
    sum += rates[l];
  }
  if (!(sum > 0.0) || !std::isfinite(sum)) {
    throw SimulateError("the draw of the relative rates from their Dirichlet underflowed: give a larger --rate-prior");
  }
  for (int l = 1; l <= loci; ++l) {
    rates[l] = loci * (rates[l] / sum);
    if (!(rates[l] > 0.0)) {
      throw SimulateError("the draw of the rate of locus " + std::to_string(l) +
                          " underflowed to 0: give a larger --rate-prior");
    }
  }
  return rates;
}

Simulation simulate(const SimSettings& settings) {
  Rng rng;
  rng_seed(rng, settings.seed);
  return simulate(settings, rng);
}

Simulation simulate(const SimSettings& settings, Rng& rng) {
  if (settings.haplotypes < 2) throw SimulateError("at least 2 haplotypes are needed");
  if (settings.loci < 1) throw SimulateError("at least 1 locus is needed");
  if (settings.root_allele < 0 || settings.root_allele > kMaxAllele) {
    throw SimulateError("the root allele must lie in 0.." + std::to_string(kMaxAllele));
  }
  Simulation sim;
  sim.mu = parameter_value(rng, settings.mu, "mu");
  sim.N = parameter_value(rng, settings.N, "N");
  sim.theta = 2.0 * sim.N * sim.mu;
  if (settings.growth != Growth::kConstant) {
    const ParameterSource& rate = settings.growth_rate;
    sim.demography = {settings.growth, rate.value ? *rate.value : draw_from_prior(rng, *rate.prior),
                      settings.growth == Growth::kExpansion ? settings.growth_start : 0.0};
    const std::string problem = demography_problem(sim.demography);
    if (!problem.empty()) throw SimulateError(problem);
  }
  if (settings.given_rates.hi() >= 1 && settings.given_rates.hi() != settings.loci) {
    throw SimulateError("the rates hold " + std::to_string(settings.given_rates.hi()) + " loci, not " +
                        std::to_string(settings.loci));
  }
  if (settings.rate_prior) {
    if (!(*settings.rate_prior > 0.0) || !std::isfinite(*settings.rate_prior))
      throw SimulateError("--rate-prior: A must be a finite number above 0");
    sim.locus_rates = draw_locus_rates(rng, *settings.rate_prior, settings.given_rates, settings.loci);
  } else {
    sim.locus_rates = settings.given_rates;
  }
  if (const ParameterSource& p = settings.multistep; p.value || p.prior) {
    sim.multistep = p.value ? *p.value : draw_probability(rng, *p.prior);
    if (!(sim.multistep >= 0.0 && sim.multistep <= kMultistepMaxP)) {
      throw SimulateError("the multi-step probability P must lie in 0..0.95, not " + std::to_string(sim.multistep));
    }
  }
  sim.tree = draw_genealogy(rng, settings.haplotypes, sim.demography);

  // Each mutation costs two draws; a run that would take hours is a mistake in the settings.
  // (Rates of mean 1 leave the expected count as it is.)
  const double expected = sim.theta * 0.5 * total_branch_length(sim.tree) * settings.loci;
  if (!(expected < 1e9)) {
    throw SimulateError("theta = " + std::to_string(sim.theta) + " would put about " + std::to_string(expected) +
                        " mutations on the genealogy; give a smaller mu or N");
  }
  sim.alleles = IntMatrix(sim.tree.root(), settings.loci);
  sim.mutations = mutate(rng, sim.tree, sim.theta, sim.multistep, settings.root_allele, sim.alleles, sim.locus_rates);

  for (int h = 1; h <= sim.tree.n; ++h) {
    for (int l = 1; l <= settings.loci; ++l) {
      const int a = sim.alleles[h][l];
      if (a < 0 || a > kMaxAllele) {
        throw SimulateError("haplotype " + std::to_string(h) + " reached the repeat count " + std::to_string(a) +
                            " at locus " + std::to_string(l) + ", outside 0.." + std::to_string(kMaxAllele) +
                            " which stepco reads; give a root allele further from the limit (--root-allele) "
                            "or a smaller theta");
      }
    }
  }
  return sim;
}

}  // namespace stepco::simulate
