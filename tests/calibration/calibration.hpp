// SPDX-License-Identifier: GPL-2.0-or-later
// Simulation-based calibration of the sampler: data sets drawn from the prior with
// stepco-simulate's library, a sampler run on each, the rank of each true value among
// thinned posterior draws, and a test that the ranks are uniform over the data sets.
#pragma once

#include <string>
#include <vector>

#include "genealogy/genealogy.hpp"
#include "numerics/numerics.hpp"

namespace stepco::calibration {

// One calibration configuration. The sampler is `program` run as
// `program PARAMFILE OUTBASE extra_args...`; it must write stepco's sample file.
struct SbcConfig {
  std::string name;
  int haplotypes = 3;
  int loci = 4;
  std::string muprior = "gamma(4,2000)";
  std::string Nprior = "gamma(4,0.002)";
  std::string schedule;  // parameter-file lines other than datafile, seed and the priors
  int samples = 0;       // must match the schedule's `samples`
  int draws = 19;        // L: posterior draws each truth is ranked among (ranks 0..L)
  int bins = 10;         // chi-square bins; (L + 1) must be a multiple
  int datasets = 300;
  double false_alarm = 1e-3;  // family-wise over the quantities, Bonferroni-split
  int workers = 2;
  std::string program;
  std::vector<std::string> extra_args;
  unsigned salt = 1;  // varies the data sets and the chain seeds
  // A population that grew: with `growth` the data sets are drawn with the growth rate
  // from `growthprior` (and for an expansion its start from `startprior`), and the
  // sampler estimates both; their ranks join the others.
  std::string growth;
  std::string growthprior = "gamma(2,1)";
  std::string startprior = "lognormal(-1,0.5)";
  // Relative rates of the loci estimated: with rate_prior A > 0 the data sets are drawn
  // with rates from the Dirichlet(A) of equal weights, the sampler runs with
  // locusrateprior: dirichlet(A), and the rate of every locus is ranked with the rest.
  double rate_prior = 0.0;
  // The multi-step model: with `multistepprior` (uniform(0,B) or beta(a,b)) the data
  // sets are drawn with P from it and the sampler estimates P; its rank joins the others.
  std::string multistepprior;
};

struct QuantityResult {
  std::string name;
  std::vector<int> bin_counts;
  double chi2 = 0.0;
  int df = 0;
  double threshold = 0.0;  // chi-square quantile at false_alarm / quantities
  double p_value = 0.0;    // of chi2 alone, before the correction
  double median_ess_per_draw = 0.0;  // median over data sets of ESS(chain) / L
  bool uniform() const { return chi2 < threshold; }
};

struct SbcResult {
  std::vector<QuantityResult> quantities;
  double cpu_seconds = 0.0;  // of the sampler runs (children's user + system)
  std::string report() const;
};

// Ranks of the truths -> chi-square statistic, its threshold and p-value.
QuantityResult rank_uniformity(const std::string& name, const std::vector<int>& ranks, int draws, int bins,
                               double alpha);

// Runs the whole calibration; a failing sampler run throws with its standard error.
SbcResult run_sbc(const SbcConfig& config);

// Runs `program args...` with standard output discarded and standard error to
// `stderr_file`; returns the exit status.
int run_quietly(const std::string& program, const std::vector<std::string>& args, const std::string& stderr_file);

// A deliberately adjustable move for the calibration harness: a new time for the root,
// its older child's time plus an Exp(1) step. The correct Hastings term is t' - t (the
// proposal density exp(-(t' - lower)) is not symmetric); `hastings_weight` multiplies
// it, so 1 is the correct move and anything else a wrong one. Returns 1 when accepted.
int update_root_time(ChainState& chain, Rng& rng, double hastings_weight);

// stepco's tree-scale move (coalescence times x c, N x 1/c, log c uniform on (-step,
// step)) with the Jacobian c^(n-2) of its Hastings ratio replaced by c^(n-2+offset):
// 0 is stepco's move, draw for draw; anything else a wrong one. Returns 1 when accepted.
int update_tree_scale_jacobian(ChainState& chain, double step, Rng& rng, double jacobian_offset);

// stepco's tree-scale move with the constant size's ratio under growth: the density taken
// as c times itself and the growth rate's and start's priors and Jacobians left out, while
// the accepted move still scales them. A deliberately wrong growth term.
int update_tree_scale_without_growth(ChainState& chain, double step, Rng& rng);

// stepco's rates move with the Jacobian of its logit walk weighted by `jacobian_weight`:
// 1 is stepco's move, draw for draw; 0 drops the Jacobian, a deliberately wrong Hastings
// ratio (the walk taken as symmetric in the share). Returns 1 when accepted.
int update_locus_rates_jacobian(ChainState& chain, double step, Rng& rng, double jacobian_weight);

}  // namespace stepco::calibration
