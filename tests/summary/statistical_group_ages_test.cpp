// SPDX-License-Identifier: GPL-2.0-or-later
// Named groups against the truth: data sets drawn from the prior by stepco-simulate's
// library, a stepco run recording its genealogies on each, and stepco-summary's report of
// one group. Over the data sets the group's 95% HPD interval of the TMRCA must hold the
// simulated TMRCA in about 95% of them, and the mean posterior probability that the group
// is a clade must match how often it is one in the simulated genealogies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "helpers.hpp"
#include "simulate/simulate.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::TempDir;
using stepco::testing::write_file;

constexpr int kHaplotypes = 6;
constexpr unsigned kGroup = 0b111;  // rows 1, 2 and 3

struct Truth {
  double tmrca_generations = 0;
  bool clade = false;
};

// The youngest node holding rows 1-3: internal nodes are numbered in the order they
// happen going back in time, and their children always come before them.
Truth group_truth(const simulate::Simulation& sim) {
  const simulate::Genealogy& g = sim.tree;
  std::vector<unsigned> below(static_cast<std::size_t>(2 * g.n), 0);
  for (int i = 1; i <= g.n; ++i) below[static_cast<std::size_t>(i)] = 1u << (i - 1);
  for (int k = g.n + 1; k <= g.root(); ++k) {
    below[static_cast<std::size_t>(k)] = below[static_cast<std::size_t>(g.left[k])] | below[static_cast<std::size_t>(g.right[k])];
    if ((below[static_cast<std::size_t>(k)] & kGroup) == kGroup)
      return {g.time[k] * sim.N, below[static_cast<std::size_t>(k)] == kGroup};
  }
  ADD_FAILURE() << "no node holds the group";
  return {};
}

int datasets() {
  const char* s = std::getenv("STEPCO_GROUP_DATASETS");  // more data sets for a power study
  return s ? std::atoi(s) : 300;
}

// Command that prints the figures:
//   build/tests/summary/test_summary --gtest_filter='StatisticalGroupAges.*'
TEST(StatisticalGroupAges, HpdIntervalsCoverTheSimulatedTmrcaAndCladeProbabilitiesMatch) {
  const int sets = datasets();
  simulate::SimSettings settings;
  settings.haplotypes = kHaplotypes;
  settings.loci = 4;
  settings.root_allele = 50;
  CollectedMessages messages;
  const std::string muprior = "gamma(4,2000)", Nprior = "gamma(4,0.002)";
  settings.mu.prior = parse_prior(muprior, "muprior", messages);
  settings.N.prior = parse_prior(Nprior, "Nprior", messages);
  Rng rng;
  rng_seed(rng, 20261222);

  // 400 recorded genealogies per run, nearly independent (one every two cycles of five
  // sweeps), after 200 warm-up iterations.
  const std::string schedule = "samples: 400\nwarmup: 200\nNbetsamp: 2\ntreebetN: 5\ntunemu: 0.001\ntuneN: 1000\n"
                               "picgap: 0\ntreegap: 1\nmuprior: " + muprior + "\nNprior: " + Nprior + "\n";
  int covered = 0, clades = 0;
  double posterior_sum = 0, squared_error_sum = 0;
  for (int d = 0; d < sets; ++d) {
    const simulate::Simulation sim = simulate::simulate(settings, rng);
    const Truth truth = group_truth(sim);
    TempDir dir;
    write_file(dir.file("data"), simulate::data_text(sim));
    write_file(dir.file("params"), "datafile: data\nseed: " + std::to_string(d + 1) + "\n" + schedule);
    const auto run = testing::run_program({STEPCO_MAIN_BINARY, "params", "out"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto s = testing::run_summary({"--group", "G=h1,h2,h3", "--format", "json", "out"}, dir.path());
    ASSERT_EQ(s.status, 0) << s.err;
    const auto g = nlohmann::json::parse(s.out)["genealogies"]["groups"][0];
    const double low = g["tmrca_generations"]["hpd95"][0].get<double>();
    const double high = g["tmrca_generations"]["hpd95"][1].get<double>();
    covered += low <= truth.tmrca_generations && truth.tmrca_generations <= high;
    const double p = g["monophyly_probability"].get<double>();
    clades += truth.clade;
    posterior_sum += p;
    squared_error_sum += (truth.clade - p) * (truth.clade - p);
  }

  // Were the posterior exact, covered ~ Binomial(sets, 0.95): the band is 3.29 sd either
  // side (a false alarm once in a thousand runs).
  const double n = sets;
  const double band = 3.29 * std::sqrt(n * 0.95 * 0.05);
  // E[clade - P(clade | data)] = 0 over data sets from the prior; its standard error is
  // estimated from the data sets themselves.
  const double mean_error = (clades - posterior_sum) / n;
  const double se = std::sqrt(squared_error_sum / n / n);
  std::cout << "group of 3 of " << kHaplotypes << " over " << sets << " data sets: 95% HPD covers the TMRCA in "
            << covered << " (expected " << 0.95 * n << " +- " << band << "); a clade in " << clades
            << ", posterior probabilities sum to " << posterior_sum << " (difference " << mean_error * n << " +- "
            << 3.29 * se * n << ")\n";
  EXPECT_NEAR(covered, 0.95 * n, band);
  EXPECT_NEAR(mean_error, 0.0, 3.29 * se);
}

}  // namespace
}  // namespace stepco::summary
