// SPDX-License-Identifier: GPL-2.0-or-later
// Simulation-based calibration of whole sampler runs. Each configuration draws its data
// sets from the priors it then samples with; the ranks of the true mu, N, theta, tree
// height, TMRCA and tree length among L = 19 thinned posterior draws must be uniform on
// 0..19 (4 loci, priors gamma(4,2000) on mu and gamma(4,0.002) on N, so theta is about
// 8 and spread widely): a chi-square test on 10 bins, at a family-wise false-alarm rate of 1e-3 split
// over the six quantities; for the classic schedule and for rescale: 1 with adapt: 1. The
// schedules are thinned so that the median ESS per kept draw
// is at least 1 (nearly independent draws); the test checks that too.
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

#include "calibration/calibration.hpp"

namespace stepco::calibration {
namespace {

unsigned salt() {
  const char* s = std::getenv("STEPCO_SBC_SALT");  // other data sets for power studies
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 1u;
}

int datasets(int fallback) {
  const char* s = std::getenv("STEPCO_SBC_DATASETS");
  return s ? std::atoi(s) : fallback;
}

std::string schedule(int samples, int warmup, int Nbetsamp, int treebetN) {
  return "samples: " + std::to_string(samples) + "\nwarmup: " + std::to_string(warmup) +
         "\nNbetsamp: " + std::to_string(Nbetsamp) + "\ntreebetN: " + std::to_string(treebetN) +
         "\ntunemu: 0.001\ntuneN: 1000\npicgap: 0\n";
}

SbcConfig classic(const std::string& name, int haplotypes, int samples, int warmup, int Nbetsamp, int treebetN,
                  int sets, const std::string& more = "") {
  SbcConfig c;
  c.name = name;
  c.haplotypes = haplotypes;
  c.schedule = schedule(samples, warmup, Nbetsamp, treebetN) + more;
  c.samples = samples;
  c.program = STEPCO_BINARY_PATH;
  c.datasets = datasets(sets);
  c.salt = salt();
  return c;
}

SbcResult run_and_report(const SbcConfig& c) {
  const SbcResult r = run_sbc(c);
  std::cout << "calibration " << c.name << ": " << c.datasets << " data sets of " << c.haplotypes << " haplotypes x "
            << c.loci << " loci, salt " << c.salt << "\n"
            << r.report();
  return r;
}

void expect_calibrated(const SbcResult& r) {
  for (const QuantityResult& q : r.quantities) {
    EXPECT_LT(q.chi2, q.threshold) << q.name << ": ranks not uniform, p = " << q.p_value;
    EXPECT_GE(q.median_ess_per_draw, 1.0) << q.name << ": thin more, the kept draws are correlated";
  }
}

// Commands that print these tables:
//   build/tests/calibration/test_calibration --gtest_filter='StatisticalCalibration.*'
// STEPCO_SBC_SALT=k draws other data sets and chains; STEPCO_SBC_DATASETS=D changes D.

// At 3 haplotypes the classic chains keep every 25th sample (a median ESS of 2 or more
// per kept draw), at 10 every 50th.
SbcConfig three_haplotypes(const std::string& name) { return classic(name, 3, 475, 200, 1, 5, 1000); }

TEST(StatisticalCalibration, ClassicThreeHaplotypes) {
  expect_calibrated(run_and_report(three_haplotypes("classic-3")));
}

TEST(StatisticalCalibration, ClassicTenHaplotypes) {
  expect_calibrated(run_and_report(classic("classic-10", 10, 950, 300, 2, 5, 600)));
}

// Data sets of `c` run by the harness with the given move.
SbcConfig on_harness(SbcConfig c, const std::string& move) {
  c.program = STEPCO_SBC_CHAIN;
  c.extra_args = {move};
  return c;
}

// A wrong move must fail on the tree height, the quantity each wrong move here distorts.
void expect_height_not_calibrated(const SbcResult& r, const std::string& fault) {
  const QuantityResult& height = r.quantities[3];
  ASSERT_EQ(height.name, "tree height");
  EXPECT_FALSE(height.uniform()) << fault << " went unnoticed, p = " << height.p_value;
}

// The harness with the root-time move added, right and with its Hastings term dropped
// (which favours a younger root). The right one must pass like stepco.
TEST(StatisticalCalibration, HarnessWithRightRootMovePasses) {
  expect_calibrated(run_and_report(on_harness(three_haplotypes("root-move-right-3"), "root=1")));
}

TEST(StatisticalCalibration, WrongHastingsTermIsCaught) {
  expect_height_not_calibrated(run_and_report(on_harness(three_haplotypes("root-move-wrong-3"), "root=0")),
                               "the dropped Hastings term");
}

// The moves along the ridges with the steps tuned in the warm-up: the warm-up tunes, the
// sampling phase runs one fixed kernel, and its draws must be calibrated like the classic
// ones. These chains mix several times faster than the classic ones, so they keep every
// 20th sample instead of every 50th (and still have a median ESS of 2 or more per kept
// draw); the data sets, and so the power, are those of the classic runs.
constexpr const char* kMixing = "rescale: 1\nadapt: 1\n";

SbcConfig mixing_three(const std::string& name) { return classic(name, 3, 380, 200, 1, 5, 1000, kMixing); }

TEST(StatisticalCalibration, RescaleAdaptThreeHaplotypes) {
  expect_calibrated(run_and_report(mixing_three("rescale-adapt-3")));
}

TEST(StatisticalCalibration, RescaleAdaptTenHaplotypes) {
  expect_calibrated(run_and_report(classic("rescale-adapt-10", 10, 380, 300, 2, 5, 600, kMixing)));
}

// Every move: the ridge moves, the tuning and the joint node moves (a node's time with its
// alleles summed out, and a narrow exchange), in every genealogy sweep. These chains mix
// faster again but cost more per sweep: every 10th sample is kept (median ESS per kept
// draw 2 or more).
constexpr const char* kEveryMove = "rescale: 1\nadapt: 1\njointnode: 1\n";

TEST(StatisticalCalibration, JointNodeThreeHaplotypes) {
  expect_calibrated(run_and_report(classic("jointnode-3", 3, 190, 200, 1, 5, 1000, kEveryMove)));
}

TEST(StatisticalCalibration, JointNodeTenHaplotypes) {
  expect_calibrated(run_and_report(classic("jointnode-10", 10, 190, 300, 2, 5, 600, kEveryMove)));
}

// The harness's tree-scale move with the Jacobian c^(n-1) in place of c^(n-2), as if N's
// factor 1/c were forgotten: it favours taller trees and smaller N. (With the right
// Jacobian it is stepco's move draw for draw, see Harness.WithoutTheExtraMoveItIsStepco,
// so the test above calibrates that one.)
TEST(StatisticalCalibration, WrongTreeScaleJacobianIsCaught) {
  expect_height_not_calibrated(run_and_report(on_harness(mixing_three("scale-jacobian-wrong-3"), "scale=1")),
                               "the wrong Jacobian");
}

// A population that grew, every move running: the growth rate (gamma(2, 1) per coalescent
// unit) and, for an expansion, its start (lognormal(-1, 0.5)) are drawn for each data set
// and estimated with the rest, and their ranks must be uniform too. The growth rate's walk
// on its log scale and its coupling to the times mix more slowly than the rest: every 20th
// sample is kept (a median ESS of 4 or more per kept draw at 3 haplotypes).
// 500 data sets by default for the calibrated runs (50 a bin), kept short for the CI on
// two cores, 1000 with STEPCO_GROWTH_SBC_FULL=1; the wrong move runs 1000.
SbcConfig growing(const std::string& name, const std::string& growth, bool full = false) {
  const bool all = full || std::getenv("STEPCO_GROWTH_SBC_FULL") != nullptr;
  SbcConfig c = classic(name, 3, 380, 200, 1, 5, all ? 1000 : 500, kEveryMove);
  c.growth = growth;
  return c;
}

TEST(StatisticalCalibration, ExponentialGrowthThreeHaplotypes) {
  expect_calibrated(run_and_report(growing("growth-3", "exponential")));
}

TEST(StatisticalCalibration, ExpansionThreeHaplotypes) {
  expect_calibrated(run_and_report(growing("expansion-3", "expansion")));
}

// The harness's tree-scale move with the constant size's ratio under growth (the density
// taken as c times itself, the growth rate's prior ratio and Jacobian 1/c left out) while
// the move still takes the rate to rate / c: it must fail on the growth rate.
void expect_growth_rate_not_calibrated(const SbcConfig& c) {
  const SbcResult r = run_and_report(on_harness(c, "scale-without-growth"));
  const QuantityResult& rate = r.quantities[6];
  ASSERT_EQ(rate.name, "growth rate");
  EXPECT_FALSE(rate.uniform()) << "the constant size's tree-scale ratio under growth went unnoticed, p = "
                               << rate.p_value;
}

// Estimated rates of the loci, every move running: the rates are drawn for each data set
// from the flat Dirichlet (A = 1, equal weights) and estimated with the rest, and the rank of
// every locus's rate must be uniform too. 300 data sets by default (30 a bin, where the
// chi-square law of the statistic holds), STEPCO_RATES_SBC_FULL=1 runs 1000; the threshold
// is the chi-square quantile at either count. One trade per cycle touches a given rate in
// half the cycles at 4 loci: two cycles per iteration, every 20th sample kept.
SbcConfig rates_estimated(const std::string& name) {
  SbcConfig c = classic(name, 3, 380, 200, 2, 5, std::getenv("STEPCO_RATES_SBC_FULL") != nullptr ? 1000 : 300,
                        kEveryMove);
  c.rate_prior = 1.0;
  return c;
}

TEST(StatisticalCalibration, EstimatedRatesThreeHaplotypes) {
  expect_calibrated(run_and_report(rates_estimated("rates-3")));
}

// The harness's rates move without the Jacobian of its logit walk: its chain then targets
// the rates' density times 1 / (q_1 ... q_L), here improper at every edge of the simplex,
// in place of the flat Dirichlet, so the rates stray to the edges; it must fail on the
// rates.
TEST(StatisticalCalibration, WrongRatesHastingsRatioIsCaught) {
  const SbcResult r = run_and_report(on_harness(rates_estimated("rates-without-jacobian-3"), "rates=0"));
  bool caught = false;
  for (const QuantityResult& q : r.quantities)
    if (q.name.rfind("rate ", 0) == 0 && !q.uniform()) caught = true;
  EXPECT_TRUE(caught) << "the rates move's dropped Jacobian went unnoticed";
}

TEST(StatisticalCalibration, WrongGrowthTermIsCaught) {
  expect_growth_rate_not_calibrated(growing("scale-without-growth-3", "exponential", true));
}

// At 10 haplotypes, with the schedule a user runs on a population that grew: every move,
// the default cycles (Nbetsamp 10, treebetN 10) and warm-up (1000). A reduced count by
// default, kept short for the CI on two cores: 60 data sets for the calibrated runs, 100
// for the wrong term that must be caught; STEPCO_GROWTH_SBC_FULL=1 runs 1000
// (STEPCO_SBC_DATASETS=D still sets D). The threshold of each quantity is the chi-square
// quantile of its 9 degrees of freedom at the family-wise rate, which holds for any count
// with at least 5 data sets expected per bin (6 at 60); what the count changes is the
// power (the wrong growth term gave chi-square 124 at 160 data sets and 691 at 1000,
// against a threshold of 32.8). Every 5th sample is kept (a median ESS of about 4 per kept draw).
int growth_ten_datasets(int reduced) {
  if (std::getenv("STEPCO_SBC_DATASETS") != nullptr) return datasets(0);
  return std::getenv("STEPCO_GROWTH_SBC_FULL") != nullptr ? 1000 : reduced;
}

SbcConfig growing_ten(const std::string& name, const std::string& growth, int reduced = 60) {
  SbcConfig c = classic(name, 10, 95, 1000, 10, 10, growth_ten_datasets(reduced), kEveryMove);
  c.growth = growth;
  return c;
}

TEST(StatisticalCalibration, ExponentialGrowthTenHaplotypes) {
  expect_calibrated(run_and_report(growing_ten("growth-10", "exponential")));
}

TEST(StatisticalCalibration, ExpansionTenHaplotypes) {
  expect_calibrated(run_and_report(growing_ten("expansion-10", "expansion")));
}

// The wrong tree-scale ratio under growth of WrongGrowthTermIsCaught, at 10 haplotypes and
// the user's schedule, where the other moves correct more of what it distorts.
TEST(StatisticalCalibration, WrongGrowthTermIsCaughtAtTenHaplotypes) {
  expect_growth_rate_not_calibrated(growing_ten("scale-without-growth-10", "exponential", 100));
}

// The multi-step model with P estimated under uniform(0,0.5), every move running: P is
// drawn for each data set and its rank joins the others. Its walk on logit(P / 0.5)
// mixes slowly (the data say little about P): every 20th sample is kept. Each data set
// costs some five times a one-step one, so a reduced count runs by default (150 data
// sets: 15 expected per bin, where the chi-square quantile at the family-wise 1e-3 is
// the threshold at any count; the move without its Jacobian gave chi-square 387 at 300
// against 32.8); STEPCO_MULTISTEP_SBC_FULL=1 runs 1000, and STEPCO_SBC_DATASETS any count.
int multistep_datasets() { return std::getenv("STEPCO_MULTISTEP_SBC_FULL") != nullptr ? 1000 : 150; }

SbcConfig multistep(const std::string& name) {
  SbcConfig c = classic(name, 3, 380, 200, 1, 5, multistep_datasets(), kEveryMove);
  c.multistepprior = "uniform(0,0.5)";
  return c;
}

TEST(StatisticalCalibration, MultistepEstimatedThreeHaplotypes) {
  expect_calibrated(run_and_report(multistep("multistep-3")));
}

// The harness's move of P without the Jacobian of its logit scale: P must fail.
TEST(StatisticalCalibration, WrongMultistepHastingsRatioIsCaught) {
  const SbcResult r = run_and_report(on_harness(multistep("multistep-without-jacobian-3"), "multistep-without-jacobian"));
  const QuantityResult& p = r.quantities.back();
  ASSERT_EQ(p.name, "multistep P");
  EXPECT_FALSE(p.uniform()) << "the move of P without its Jacobian went unnoticed, p = " << p.p_value;
}

}  // namespace
}  // namespace stepco::calibration
