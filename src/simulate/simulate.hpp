// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-simulate: data sets drawn under the model stepco fits — a Kingman coalescent
// genealogy of the sample (of a population of constant size, or one that grew) and
// symmetric one-step mutation along its branches — with the truth that produced them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "genealogy/genealogy.hpp"
#include "input/input.hpp"
#include "numerics/numerics.hpp"

namespace stepco::simulate {

// One parameter: a fixed value, or a draw from a proper prior.
struct ParameterSource {
  std::optional<double> value;
  std::optional<Prior> prior;
  std::string prior_text;  // as given, for the truth file
};

struct SimSettings {
  int haplotypes = 0;
  int loci = 0;
  int root_allele = 20;  // every locus of the root haplotype
  int seed = 1;
  ParameterSource mu;
  ParameterSource N;
  // The population history: constant size unless `growth` says otherwise; then beta
  // from growth_rate and, for an expansion, its start T.
  Growth growth = Growth::kConstant;
  ParameterSource growth_rate;
  double growth_start = 0.0;
  // Relative rates of the loci (mean 1): the given ones (from rates_file, scaled to mean
  // 1; empty: every locus at rate 1), or with rate_prior A drawn as q = r / loci ~
  // Dirichlet(A loci w), w the given rates scaled to sum 1 (equal without them).
  std::string rates_file;
  DVector given_rates;
  std::optional<double> rate_prior;
  // The multi-step model's P: absent (neither value nor prior) for the one-step model,
  // whose draws then stay those of a run without it.
  ParameterSource multistep;
};

// Nodes 1..n are the sampled haplotypes (data rows), n+1..2n-1 the coalescences in the
// order they happen going back in time, so the root is 2n-1. Times in coalescent units.
struct Genealogy {
  int n = 0;
  IVector left;    // children of internal nodes (0 for leaves)
  IVector right;
  IVector parent;  // 0 for the root
  DVector time;    // 0 for leaves
  int root() const { return 2 * n - 1; }
};

struct Simulation {
  double mu = 0.0;
  double N = 0.0;
  double theta = 0.0;
  Demography demography;
  double multistep = 0.0;  // P of the multi-step model (0: one-step)
  Genealogy tree;
  IntMatrix alleles;  // (2n-1) x loci: every node's haplotype
  long long mutations = 0;
  DVector locus_rates;  // the relative rates of the loci, empty when all are 1
};

// Thrown for settings that cannot give a valid data set; main prints it.
class SimulateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A draw from a gamma or lognormal prior (the uniform prior is improper: refused).
double draw_from_prior(Rng& rng, const Prior& prior);
// Gamma(shape, rate) by Marsaglia and Tsang's squeeze method.
double draw_gamma(Rng& rng, double shape, double rate);

// Kingman coalescent of n lineages: with k lineages the next coalescence comes after an
// exponential time of rate k(k-1)/2 and joins a uniformly chosen pair.
Genealogy draw_genealogy(Rng& rng, int n);
// The same under a population history: the exponential times are on the clock Lambda,
// so from time t0 the next coalescence is at Lambda^-1(Lambda(t0) + E / C(k, 2)). The
// same draws, and the genealogy above, when the size is constant.
Genealogy draw_genealogy(Rng& rng, int n, const Demography& demography);
double tree_height(const Genealogy& tree);
double total_branch_length(const Genealogy& tree);
// Leaves by number, branch lengths in coalescent units: ((1:0.3,2:0.3):0.5,3:0.8);
std::string newick(const Genealogy& tree);

// Root haplotype `root_allele` at every locus; along each branch mutations come at rate
// theta/2 per locus per coalescent unit (r_l theta/2 at locus l with relative rates
// `rates`, 1-based; none when empty), each one repeat up or down with probability 1/2.
// Returns the number of mutations.
long long mutate(Rng& rng, const Genealogy& tree, double theta, int root_allele, IntMatrix& alleles,
                 const DVector& rates = {});
// Relative rates r = loci q, q ~ Dirichlet(A loci w): w the given rates scaled to sum 1,
// or equal weights without them; one gamma draw per locus, in locus order.
DVector draw_locus_rates(Rng& rng, double A, const DVector& given, int loci);
// The same under the multi-step model: each mutation's sign as above, then (P > 0 only,
// one more uniform) its size s = 1 + floor(log u / log P), of probability (1 - P) P^(s-1).
// At P = 0 mutate's draws and result.
long long mutate(Rng& rng, const Genealogy& tree, double theta, double p, int root_allele, IntMatrix& alleles,
                 const DVector& rates = {});
// A draw of P from uniform(0,B) (B u) or from beta(a,b) (X / (X + Y) of gamma draws),
// the latter again while it is not below kMultistepMaxP (the truncation stepco uses).
double draw_probability(Rng& rng, const Prior& prior);

// The whole draw in a fixed order: mu, N, the growth rate (with `growth` only), the
// relative rates (with rate_prior only), the genealogy, the mutations. Refuses sample
// alleles the data reader would not take (below 0 or above its largest repeat count).
Simulation simulate(const SimSettings& settings);
// The same drawing from `rng` (settings.seed unused): many data sets from one stream.
Simulation simulate(const SimSettings& settings, Rng& rng);

// The sample's haplotypes, one line each, values separated by blanks.
std::string data_text(const Simulation& sim);
nlohmann::json truth_json(const Simulation& sim, const SimSettings& settings);

// The largest repeat count stepco's data reader takes.
constexpr int kMaxAllele = static_cast<int>(kMaxRepeatCount);

}  // namespace stepco::simulate
