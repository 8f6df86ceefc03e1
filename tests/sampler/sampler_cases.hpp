// SPDX-License-Identifier: GPL-2.0-or-later
// The data sets and priors of the whole-sampler statistical tests, shared by the tests of
// the reference quadrature and by the runs of the program.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "exact_posterior.hpp"

namespace stepco::testing {

struct SamplerCase {
  std::vector<std::vector<int>> haps;
  float mu_shape, mu_rate, N_shape, N_rate;  // as written in the parameter file
  // The program reads prior parameters in single precision; the quadrature uses the same.
  exact::GammaPrior mu{mu_shape, mu_rate};
  exact::GammaPrior N{N_shape, N_rate};
  // Relative rates of the loci as the locusrates file gives them (empty: none), and
  // scaled to mean 1 as the program scales them.
  std::vector<double> rate_values = {};
  // P of the multi-step model as the parameter file writes it (0: none), and the
  // settings of an estimated P with its prior as the quadrature takes it.
  float multistep = 0.0f;
  const char* multistep_settings = "";
  exact::MultistepPrior multistep_prior = {};
  bool multistep_estimated = false;
  std::vector<exact::real> rates() const {
    exact::real sum = 0;
    for (const double v : rate_values) sum += v;
    std::vector<exact::real> out;
    for (const double v : rate_values) out.push_back(v / (sum / static_cast<exact::real>(rate_values.size())));
    return out;
  }
};

// mu ~ gamma(5, 2500): mean 0.002; N ~ gamma(5, 0.0025): mean 2000; prior theta mean 8.
inline SamplerCase two_haplotype_case() {
  return SamplerCase{{{14, 9, 22, 17, 11}, {15, 9, 20, 18, 14}}, 5.0f, 2500.0f, 5.0f, 0.0025f};
}

// The same data with loci of unequal rates: the fast loci's differences weigh less, so
// the posterior of theta moves well beyond the chains' errors.
inline SamplerCase with_rates(SamplerCase c, std::vector<double> rate_values) {
  c.rate_values = std::move(rate_values);
  return c;
}
inline SamplerCase two_haplotype_rates_case() { return with_rates(two_haplotype_case(), {0.004, 0.001, 0.008, 0.002, 0.0005}); }

// Pairwise total differences 2, 5 and 5: the cherry {1, 2} is favoured but not certain, and
// no relabelling of leaves and loci maps the data onto itself, so the two other topologies
// have different probabilities.
inline SamplerCase three_haplotype_case() {
  return SamplerCase{{{14, 9, 22, 17}, {15, 9, 21, 17}, {16, 11, 22, 18}}, 5.0f, 2500.0f, 5.0f, 0.0025f};
}

// The population histories of the growth cases, each with the settings that give it to
// stepco: exponential growth and an expansion at fixed rates, and exponential growth whose
// rate has a gamma(2, 1) prior. The rates are large enough that the times' density is
// far from the constant size's (at beta 1.5 the two-haplotype mean height is about 0.45,
// not 1).
struct GrowthCase {
  const char* name;
  exact::GrowthModel model;
  const char* settings;
  // The largest relative change of a mean the quadrature's refinement may show (see
  // exact_posterior_test.cpp): the kink of an expansion's rate at T makes the trapezoid
  // rule converge as h^2 only.
  exact::real refinement = 1e-4L;
};
inline std::vector<GrowthCase> growth_cases() {
  return {
      {"exponential_fixed", {false, 1.5L, 0, false, {1, 1}}, "growth: exponential\ngrowthrate: 1.5\n"},
      {"expansion_fixed", {true, 2.0L, 0.25L, false, {1, 1}},
       "growth: expansion\ngrowthrate: 2\ngrowthstart: 0.25\n", 1e-3L},
      {"exponential_estimated", {false, 0, 0, true, {2, 1}}, "growth: exponential\ngrowthprior: gamma(2,1)\n"},
  };
}
inline SamplerCase three_haplotype_rates_case() { return with_rates(three_haplotype_case(), {3, 0.5, 1, 2}); }

// Missing alleles (missing: 1): the data above with some alleles unknown. Two haplotypes
// with one missing; three with one missing in a cherry leaf or the outgroup depending
// on the topology, and a locus missing in two leaves.
inline SamplerCase two_haplotype_missing_case() {
  SamplerCase c = two_haplotype_case();
  c.haps[1][1] = exact::kMissing;
  return c;
}
inline SamplerCase three_haplotype_missing_case() {
  SamplerCase c = three_haplotype_case();
  c.haps[1][0] = exact::kMissing;
  c.haps[2][2] = exact::kMissing;
  c.haps[0][3] = exact::kMissing;
  c.haps[2][3] = exact::kMissing;
  return c;
}

// Relative rates of two loci estimated (locusrateprior: dirichlet(A)): from given rates 1
// and 3 (scaled to 0.5 and 1.5, so a = (A 0.5, A 1.5)) and from equal weights. The first
// locus differs most where its given rate is the lower, so the data pull its rate up, well
// beyond the chains' errors.
struct RateEstimateCase {
  const char* name;
  SamplerCase data;
  exact::RatePrior prior;
  const char* settings;
};
// The lattices of their quadrature, inner and outer: three haplotypes on a coarser one,
// whose error (below 1e-6 of the means) is still far below the chains' errors.
inline exact::Grid rate_estimate_grid(int haplotypes) {
  return haplotypes == 2 ? exact::Grid{0.3L, 25} : exact::Grid{0.45L, 20};
}
inline void PrintTo(const RateEstimateCase& c, std::ostream* os) { *os << c.name; }
inline std::vector<RateEstimateCase> rate_estimate_cases(int haplotypes) {
  const SamplerCase two{{{14, 9}, {17, 10}}, 5.0f, 2500.0f, 5.0f, 0.0025f};
  const SamplerCase three{{{14, 9}, {15, 9}, {17, 10}}, 5.0f, 2500.0f, 5.0f, 0.0025f};
  const SamplerCase& data = haplotypes == 2 ? two : three;
  return {
      {"given_rates", with_rates(data, {1, 3}), {{1, 3}}, "locusrateprior: dirichlet(2)\n"},
      {"equal_weights", data, {{1.5L, 1.5L}}, "locusrateprior: dirichlet(1.5)\n"},
  };
}

// The multi-step model at a fixed P (0.25, exact in single precision): the longer steps
// make the large differences likelier, so the posterior of theta and of the times moves
// far beyond the chains' errors.
inline SamplerCase with_multistep(SamplerCase c, float p) {
  c.multistep = p;
  return c;
}
inline SamplerCase two_haplotype_multistep_case() { return with_multistep(two_haplotype_case(), 0.25f); }
inline SamplerCase three_haplotype_multistep_case() { return with_multistep(three_haplotype_case(), 0.25f); }

// P estimated on two loci, under uniform(0,0.5) and under beta(2,6) (truncated at 0.95):
// differences of 3 and 0 repeats, which a P near 0 explains poorly.
inline SamplerCase multistep_estimated_case(bool beta) {
  SamplerCase c{{{14, 20}, {17, 20}}, 5.0f, 2500.0f, 5.0f, 0.0025f};
  c.multistep_estimated = true;
  c.multistep_settings = beta ? "multistepprior: beta(2,6)\n" : "multistepprior: uniform(0,0.5)\n";
  c.multistep_prior = beta ? exact::MultistepPrior{true, 2, 6, 0.95L} : exact::MultistepPrior{false, 1, 1, 0.5L};
  return c;
}

}  // namespace stepco::testing
