// SPDX-License-Identifier: GPL-2.0-or-later
// The calibration machinery itself: the rank test's false-alarm rate and the harness
// (same draws as stepco without its extra move, caches kept by the extra move). The
// effective sample size it reports is the tests' own (support/chain_ess.hpp), tested
// with the summary's.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calibration.hpp"
#include "genealogy/genealogy.hpp"
#include "simulate/simulate.hpp"
#include "support/support.hpp"

namespace stepco::calibration {
namespace {

// Under uniform ranks the test rejects at its nominal rate (the chi-square law is an
// approximation at 30 per bin); the rejection count is binomial, checked to 4.89 sd.
TEST(RankTest, FalseAlarmRateIsNominal) {
  Rng rng;
  rng_seed(rng, 8);
  const int replicates = 4000;
  for (double alpha : {0.05, 0.01}) {
    int rejected = 0;
    for (int rep = 0; rep < replicates; ++rep) {
      std::vector<int> ranks(300);
      for (int& r : ranks) r = static_cast<int>(uniform01(rng) * 20);
      rejected += rank_uniformity("x", ranks, 19, 10, alpha).uniform() ? 0 : 1;
    }
    const double sd = std::sqrt(replicates * alpha * (1 - alpha));
    EXPECT_LT(std::abs(rejected - replicates * alpha), 4.89 * sd) << "alpha " << alpha << ": " << rejected;
  }
}

TEST(RankTest, SkewedRanksFailAndBinsMustDivide) {
  std::vector<int> ranks;
  for (int i = 0; i < 300; ++i) ranks.push_back(i % 15);  // ranks 15..19 never occur
  const QuantityResult q = rank_uniformity("x", ranks, 19, 10, 1e-3);
  EXPECT_FALSE(q.uniform());
  EXPECT_EQ(q.bin_counts[7], 20);  // rank 14 (20 times), never 15
  EXPECT_EQ(q.bin_counts[8], 0);
  EXPECT_EQ(q.bin_counts[9], 0);
  EXPECT_LT(q.p_value, 1e-10);
  EXPECT_THROW(rank_uniformity("x", ranks, 19, 7, 1e-3), std::invalid_argument);
}

// Without its extra move the harness draws exactly what stepco draws, in every schedule;
// its tree-scale move with the right Jacobian is stepco's, draw for draw.
TEST(Harness, WithoutTheExtraMoveItIsStepco) {
  testing::TempDir dir;
  simulate::SimSettings s;
  s.haplotypes = 6;
  s.loci = 3;
  s.mu.value = 0.002;
  s.N.value = 2000;
  testing::write_file(dir.file("data"), simulate::data_text(simulate::simulate(s)));
  const std::string common = "datafile: " + dir.file("data") +
                             "\nsamples: 200\nwarmup: 50\nNbetsamp: 2\ntreebetN: 3\nseed: 4\npicgap: 0\n"
                             "muprior: gamma(4,2000)\nNprior: gamma(4,0.002)\n";
  struct Schedule {
    const char* name;
    const char* settings;
  };
  for (const Schedule schedule :
       {Schedule{"classic", ""}, Schedule{"rescale", "rescale: 1\n"}, Schedule{"rescale and adapt", "rescale: 1\nadapt: 1\n"},
        Schedule{"joint node moves", "rescale: 1\nadapt: 1\njointnode: 1\n"},
        Schedule{"estimated rates", "rescale: 1\nadapt: 1\njointnode: 1\nlocusrateprior: dirichlet(2)\n"}}) {
    SCOPED_TRACE(schedule.name);
    const bool rescale = *schedule.settings != '\0';
    const bool rates = std::string(schedule.settings).find("locusrateprior") != std::string::npos;
    testing::write_file(dir.file("p"), common + schedule.settings);
    ASSERT_EQ(run_quietly(STEPCO_BINARY_PATH, {dir.file("p"), dir.file("stepco")}, dir.file("e1")), 0);
    const std::string expected = testing::read_file(dir.file("stepco"));
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 200);
    std::vector<std::string> same = {"none"};
    if (rescale) same.push_back("scale=0");
    if (rates) same.push_back("rates=1");
    for (const std::string& extra : same) {
      ASSERT_EQ(run_quietly(STEPCO_SBC_CHAIN, {dir.file("p"), dir.file("harness"), extra}, dir.file("e2")), 0)
          << testing::read_file(dir.file("e2"));
      EXPECT_EQ(testing::read_file(dir.file("harness")), expected) << extra;
      if (rates) {
        EXPECT_EQ(testing::read_file(dir.file("harness.rates")), testing::read_file(dir.file("stepco.rates")));
      }
    }
    // The extra moves change the draws (and so are really there).
    std::vector<std::string> other = {"root=1"};
    if (rescale) other.push_back("scale=1");
    if (rates) other.push_back("rates=0");
    for (const std::string& extra : other) {
      ASSERT_EQ(run_quietly(STEPCO_SBC_CHAIN, {dir.file("p"), dir.file("other"), extra}, dir.file("e3")), 0)
          << testing::read_file(dir.file("e3"));
      EXPECT_NE(testing::read_file(dir.file("other")), expected) << extra;
    }
  }
  // With P of the multi-step model estimated: the sample file and the rates record are
  // stepco's, and the move of P without its Jacobian changes the draws.
  testing::write_file(dir.file("p"), common + "rescale: 1\nadapt: 1\nmultistepprior: uniform(0,0.5)\n");
  ASSERT_EQ(run_quietly(STEPCO_BINARY_PATH, {dir.file("p"), dir.file("stepco")}, dir.file("e1")), 0);
  ASSERT_EQ(run_quietly(STEPCO_SBC_CHAIN, {dir.file("p"), dir.file("harness"), "none"}, dir.file("e2")), 0)
      << testing::read_file(dir.file("e2"));
  EXPECT_EQ(testing::read_file(dir.file("harness")), testing::read_file(dir.file("stepco")));
  EXPECT_EQ(testing::read_file(dir.file("harness.rates")), testing::read_file(dir.file("stepco.rates")));
  ASSERT_EQ(run_quietly(STEPCO_SBC_CHAIN, {dir.file("p"), dir.file("other"), "multistep-without-jacobian"},
                        dir.file("e3")), 0);
  EXPECT_NE(testing::read_file(dir.file("other.rates")), testing::read_file(dir.file("stepco.rates")));
  // A tree-scale move where none runs, and an unknown move, are refused.
  testing::write_file(dir.file("p"), common);
  for (const char* bad : {"scale=1", "multistep-without-jacobian", "shuffle"}) {
    EXPECT_EQ(run_quietly(STEPCO_SBC_CHAIN, {dir.file("p"), dir.file("x"), bad}, dir.file("e4")), 1) << bad;
    EXPECT_NE(testing::read_file(dir.file("e4")).find("stepco_sbc_chain: "), std::string::npos);
  }
}

// The root-time move keeps every cache (terms, likelihood, coalescent density, length).
TEST(Harness, RootMoveKeepsTheChainConsistent) {
  RunParams params;
  simulate::SimSettings s;
  s.haplotypes = 7;
  s.loci = 4;
  s.mu.value = 0.002;
  s.N.value = 2000;
  int rows = 0;
  CollectedMessages messages;
  params.data = parse_integer_matrix(simulate::data_text(simulate::simulate(s)), rows, params.nloci, messages);
  params.nhap = rows;
  Rng rng;
  rng_seed(rng, 3);
  ChainState chain = build_initial_chain(params, rng);
  int accepted = 0;
  for (int i = 0; i < 300; ++i) {
    for (double w : {1.0, 0.0}) accepted += update_root_time(chain, rng, w);
    ASSERT_EQ(check_chain(chain), "") << "after move " << i;
  }
  EXPECT_GT(accepted, 30);
  EXPECT_LT(accepted, 570);
}

}  // namespace
}  // namespace stepco::calibration
