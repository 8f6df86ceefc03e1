// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator's files and command line: what stepco reads back, the truth record,
// reproducibility and the refusals.
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "simulate/simulate.hpp"
#include "support/support.hpp"

namespace stepco::simulate {
namespace {

using stepco::testing::RunResult;
using stepco::testing::TempDir;

RunResult run_simulate(const std::vector<std::string>& args, const TempDir& dir) {
  return stepco::testing::run_program(STEPCO_SIMULATE_BINARY, args, dir.path());
}

SimSettings settings(int n, int loci) {
  SimSettings s;
  s.haplotypes = n;
  s.loci = loci;
  s.seed = 42;
  s.mu.value = 0.003;
  s.N.value = 1000.0;
  return s;
}

// Sum of the branch lengths in a Newick string, and its leaf labels.
void read_newick(const std::string& text, double& length, std::multiset<int>& leaves) {
  length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') {
      std::size_t used = 0;
      length += std::stod(text.substr(i + 1), &used);
      i += used;
    } else if (std::isdigit(static_cast<unsigned char>(text[i])) && (text[i - 1] == '(' || text[i - 1] == ',')) {
      std::size_t used = 0;
      leaves.insert(std::stoi(text.substr(i), &used));
      i += used - 1;
    }
  }
}

TEST(Simulate, DataFileReadsBackAndTruthIsConsistent) {
  const SimSettings s = settings(12, 7);
  const Simulation sim = simulate(s);
  int rows = 0, cols = 0;
  CollectedMessages messages;
  const IntMatrix m = parse_integer_matrix(data_text(sim), rows, cols, messages);
  EXPECT_EQ(messages.out_text, "");  // a full matrix: no warning
  ASSERT_EQ(rows, 12);
  ASSERT_EQ(cols, 7);
  for (int h = 1; h <= rows; ++h) {
    for (int l = 1; l <= cols; ++l) EXPECT_EQ(m[h][l], sim.alleles[h][l]);
  }

  const nlohmann::json truth = truth_json(sim, s);
  EXPECT_EQ(truth["theta"].get<double>(), 2 * 0.003 * 1000.0);
  EXPECT_EQ(truth["tree_height"].get<double>(), truth["coalescence_times"].back().get<double>());
  EXPECT_EQ(truth["tmrca_generations"].get<double>(), truth["tree_height"].get<double>() * 1000.0);
  EXPECT_EQ(truth["coalescence_times"].size(), 11u);
  double length = 0;
  std::multiset<int> leaves;
  read_newick(truth["newick"].get<std::string>(), length, leaves);
  EXPECT_NEAR(length, truth["total_branch_length"].get<double>(), 1e-9);
  std::multiset<int> expected;
  for (int i = 1; i <= 12; ++i) expected.insert(i);
  EXPECT_EQ(leaves, expected);
  // Every leaf sits at depth tree height below the root.
  for (int leaf = 1; leaf <= 12; ++leaf) {
    double depth = 0;
    for (int v = leaf; v != sim.tree.root(); v = sim.tree.parent[v]) depth += sim.tree.time[sim.tree.parent[v]] - sim.tree.time[v];
    EXPECT_NEAR(depth, tree_height(sim.tree), 1e-12);
  }
}

// stepco accepts the files and runs on them.
TEST(Simulate, StepcoRunsOnTheSimulatedData) {
  TempDir dir;
  RunResult r = run_simulate({"-n", "6", "-l", "3", "--mu", "0.002", "--N", "1500", "--seed", "9", "--data",
                              "sim.txt", "--truth", "sim.json"},
                             dir);
  ASSERT_EQ(r.status, 0) << r.err;
  stepco::testing::write_file(dir.file("p"), "datafile: sim.txt\nsamples: 20\nwarmup: 20\nNbetsamp: 2\ntreebetN: 2\n"
                                              "muprior: gamma(4,2000)\nNprior: gamma(3,0.002)\n");
  const RunResult run = stepco::testing::run_stepco_binary({"p", "out"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Simulate, SameSeedSameBytesOtherSeedOtherData) {
  TempDir dir;
  const std::vector<std::string> base = {"-n", "20", "-l", "5", "--muprior", "gamma(4,1600)", "--Nprior",
                                         "lognormal(7,0.5)"};
  auto run = [&](const std::string& seed, const std::string& tag) {
    std::vector<std::string> args = base;
    for (const std::string& a : {std::string("--seed"), seed, std::string("--data"), tag + ".txt",
                                 std::string("--truth"), tag + ".json"})
      args.push_back(a);
    const RunResult r = run_simulate(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return stepco::testing::read_file(dir.file(tag + ".txt")) + stepco::testing::read_file(dir.file(tag + ".json"));
  };
  const std::string a = run("5", "a");
  EXPECT_EQ(a, run("5", "b"));
  EXPECT_NE(a, run("6", "c"));
  // The truth on standard output is the same text as the file.
  const RunResult r = run_simulate({"-n", "20", "-l", "5", "--muprior", "gamma(4,1600)", "--Nprior",
                                    "lognormal(7,0.5)", "--seed", "5", "--data", "d.txt"},
                                   dir);
  EXPECT_EQ(r.out, stepco::testing::read_file(dir.file("a.json")));
  const nlohmann::json truth = nlohmann::json::parse(r.out);
  EXPECT_EQ(truth["settings"]["mu"]["prior"], "gamma(4,1600)");
  EXPECT_EQ(truth["seed"], 5);
}

// Growth: the truth names the history and its parameters; beta = 0 is the constant size,
// draw for draw; without --growth the truth has no growth fields at all.
// 9 haplotypes, 4 loci, fixed mu and N: the runs whose truth files the tests compare.
const std::vector<std::string> kTruthBase = {"-n", "9", "-l", "4", "--mu", "0.002", "--N", "1500", "--seed", "4"};

// The truth of a run with `base` (kTruthBase unless given) and `more`, its files TAG.txt
// and TAG.json in dir.
nlohmann::json truth_of(const TempDir& dir, const std::vector<std::string>& more, const std::string& tag,
                        const std::vector<std::string>& base = kTruthBase) {
  std::vector<std::string> args = base;
  args.insert(args.end(), more.begin(), more.end());
  for (const std::string& a : {std::string("--data"), tag + ".txt", std::string("--truth"), tag + ".json"})
    args.push_back(a);
  const RunResult r = run_simulate(args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(stepco::testing::read_file(dir.file(tag + ".json")));
}

TEST(Simulate, GrowthInTheTruthAndNoGrowthAsBefore) {
  TempDir dir;
  auto run = [&](std::vector<std::string> more, const std::string& tag) { return truth_of(dir, more, tag); };
  const nlohmann::json plain = run({}, "plain");
  for (const char* key : {"growth", "growth_rate", "growth_start"}) {
    EXPECT_FALSE(plain.contains(key)) << key;
    EXPECT_FALSE(plain["settings"].contains(key)) << key;
  }
  const nlohmann::json flat = run({"--growth", "exponential", "--growth-rate", "0"}, "flat");
  EXPECT_EQ(stepco::testing::read_file(dir.file("flat.txt")), stepco::testing::read_file(dir.file("plain.txt")));
  EXPECT_EQ(flat["coalescence_times"], plain["coalescence_times"]);
  EXPECT_EQ(flat["growth"], "exponential");
  EXPECT_EQ(flat["growth_rate"], 0.0);

  const nlohmann::json grown = run({"--growth", "expansion", "--growth-rate", "3", "--growth-start", "0.1"}, "grown");
  EXPECT_EQ(grown["growth"], "expansion");
  EXPECT_EQ(grown["growth_rate"], 3.0);
  EXPECT_EQ(grown["growth_start"], 0.1);
  EXPECT_EQ(grown["settings"]["growth_rate"]["fixed"], 3.0);
  EXPECT_EQ(grown["settings"]["growth_start"], 0.1);
  // The same draws on another clock: Lambda(t_i) is the sum of the first i waiting times,
  // which is the constant-size time t_i, so each time is Lambda^-1 of that one.
  const Demography d{Growth::kExpansion, 3.0, 0.1};
  ASSERT_EQ(grown["coalescence_times"].size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const double expected = cumulative_rate_inverse(d, plain["coalescence_times"][i].get<double>());
    EXPECT_NEAR(grown["coalescence_times"][i].get<double>(), expected, 1e-13 * expected) << i;
  }
  EXPECT_LT(grown["coalescence_times"][7].get<double>(), plain["coalescence_times"][7].get<double>());
  // The case has times on both sides of T.
  EXPECT_LT(grown["coalescence_times"][0].get<double>(), d.start);
  EXPECT_GT(grown["coalescence_times"][7].get<double>(), d.start);

  const nlohmann::json drawn = run({"--growth", "exponential", "--growth-rateprior", "gamma(2,2)"}, "drawn");
  EXPECT_EQ(drawn["settings"]["growth_rate"]["prior"], "gamma(2,2)");
  EXPECT_GT(drawn["growth_rate"].get<double>(), 0.0);
  EXPECT_FALSE(drawn.contains("growth_start"));
}

// Relative rates given (scaled to mean 1) or drawn, in the truth; rates all 1 draw the
// data of no rates at all, and without the options the truth has no rates.
TEST(Simulate, RatesInTheTruthAndNoneAsBefore) {
  TempDir dir;
  const std::vector<std::string> base = kTruthBase;
  auto run = [&](std::vector<std::string> more, const std::string& tag) { return truth_of(dir, more, tag); };
  const nlohmann::json plain = run({}, "plain");
  EXPECT_FALSE(plain.contains("locus_rates"));
  EXPECT_FALSE(plain["settings"].contains("rates"));
  stepco::testing::write_file(dir.file("equal"), "2\n2\n2\n2\n");
  const nlohmann::json equal = run({"--rates", "equal"}, "equal");
  EXPECT_EQ(stepco::testing::read_file(dir.file("equal.txt")), stepco::testing::read_file(dir.file("plain.txt")));
  EXPECT_EQ(equal["locus_rates"], nlohmann::json::array({1.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(equal["settings"]["rates"], "equal");

  stepco::testing::write_file(dir.file("unequal"), "# per generation\nDYS19 0.001\nDYS390 0.003\n0.002\n0.006\n");
  const nlohmann::json unequal = run({"--rates", "unequal"}, "unequal");
  EXPECT_EQ(unequal["locus_rates"], nlohmann::json::array({1.0 / 3, 1.0, 2.0 / 3, 2.0}));
  EXPECT_EQ(unequal["coalescence_times"], plain["coalescence_times"]);

  const nlohmann::json drawn = run({"--rates", "unequal", "--rate-prior", "2"}, "drawn");
  EXPECT_EQ(drawn["settings"]["rate_prior"], 2.0);
  double sum = 0;
  for (const auto& r : drawn["locus_rates"]) {
    EXPECT_GT(r.get<double>(), 0.0);
    sum += r.get<double>();
  }
  EXPECT_NEAR(sum, 4.0, 1e-12);
  EXPECT_NE(drawn["locus_rates"], unequal["locus_rates"]);

  stepco::testing::write_file(dir.file("three"), "1\n2\n3\n");
  for (const auto& [more, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--rates", "absent"}, "cannot read the rates file absent"},
           {{"--rates", "three"}, "--rates: the file three holds 3 rates for the 4 loci"},
           {{"--rate-prior", "0"}, "--rate-prior"}}) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    for (const std::string& a : {std::string("--data"), std::string("bad.txt")}) args.push_back(a);
    const RunResult r = run_simulate(args, dir);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.txt")));
  }
}

// --multistep 0 draws as without it; a P changes the data and the truth names it; a prior
// of P is drawn from.
TEST(Simulate, MultistepInTheTruthAndZeroAsBefore) {
  TempDir dir;
  const std::vector<std::string> base = {"-n", "9", "-l", "6", "--mu", "0.004", "--N", "1500", "--seed", "5"};
  auto run = [&](const std::vector<std::string>& more, const std::string& tag) { return truth_of(dir, more, tag, base); };
  const nlohmann::json plain = run({}, "plain");
  EXPECT_FALSE(plain.contains("multistep"));
  const nlohmann::json zero = run({"--multistep", "0"}, "zero");
  EXPECT_EQ(stepco::testing::read_file(dir.file("zero.txt")), stepco::testing::read_file(dir.file("plain.txt")));
  EXPECT_EQ(zero["multistep"], 0.0);
  EXPECT_EQ(zero["settings"]["multistep"]["fixed"], 0.0);
  const nlohmann::json fixed_p = run({"--multistep", "0.6"}, "fixed");
  EXPECT_EQ(fixed_p["multistep"], 0.6);
  EXPECT_EQ(fixed_p["coalescence_times"], plain["coalescence_times"]);
  EXPECT_NE(stepco::testing::read_file(dir.file("fixed.txt")), stepco::testing::read_file(dir.file("plain.txt")));
  const nlohmann::json drawn = run({"--multistep-prior", "uniform(0,0.3)"}, "drawn");
  EXPECT_EQ(drawn["settings"]["multistep"]["prior"], "uniform(0,0.3)");
  EXPECT_GT(drawn["multistep"].get<double>(), 0.0);
  EXPECT_LT(drawn["multistep"].get<double>(), 0.3);
  for (const char* bad : {"uniform(0,1.5)", "beta(0,2)", "gamma(2,3)"}) {
    std::vector<std::string> args = base;
    for (const std::string& a : {std::string("--multistep-prior"), std::string(bad), std::string("--data"),
                                 std::string("bad.txt")})
      args.push_back(a);
    const RunResult r = run_simulate(args, dir);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("--multistep-prior"), std::string::npos) << r.err;
  }
}

TEST(Simulate, RefusesBadSettings) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-l", "3", "--mu", "0.1", "--N", "10", "--data", "d"}, "--haplotypes is required"},
      {{"-n", "1", "-l", "3", "--mu", "0.1", "--N", "10", "--data", "d"}, "--haplotypes"},
      {{"-n", "4", "-l", "0", "--mu", "0.1", "--N", "10", "--data", "d"}, "--loci"},
      {{"-n", "4", "-l", "3", "--N", "10", "--data", "d"}, "give --mu VALUE or --muprior PRIOR"},
      {{"-n", "4", "-l", "3", "--mu", "-1", "--N", "10", "--data", "d"}, "--mu"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--muprior", "gamma(1,1)", "--N", "10", "--data", "d"},
       "excludes"},
      {{"-n", "4", "-l", "3", "--muprior", "uniform", "--N", "10", "--data", "d"}, "improper"},
      {{"-n", "4", "-l", "3", "--muprior", "gamma(0,1)", "--N", "10", "--data", "d"}, "shape and a rate"},
      {{"-n", "4", "-l", "3", "--muprior", "beta(1,2)", "--N", "10", "--data", "d"}, "unknown prior"},
      {{"-n", "4", "-l", "3", "--muprior", "gamma(1,2) junk", "--N", "10", "--data", "d"}, "unexpected text"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10"}, "--data is required"},
      {{"-n", "4", "-l", "3", "--mu", "0", "--N", "10", "--data", "d"}, "--mu: must be a positive finite number, not 0\n"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "0", "--data", "d"}, "--N: must be a positive finite number, not 0\n"},
      {{"-n", "4", "-l", "3", "--mu", "nan", "--N", "10", "--data", "d"}, "--mu: must be a positive finite number"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "inf", "--data", "d"}, "--N: must be a positive finite number"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--data", "d", "--truth", "d"},
       "stepco-simulate: the truth file d is the same file as the data file d; give it another name\n"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--data", "d", "--truth", "./d"},
       "the truth file ./d is the same file as the data file d"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--data", "d", "--truth", "link-to-d"},
       "the truth file link-to-d is the same file as the data file d"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--data", "no/such/dir/d"},
       "no/such/dir/d: cannot write the data file (No such file or directory)"},
      // A truth that cannot be written takes the data file with it.
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--data", "d", "--truth", "no/such/dir/t"},
       "no/such/dir/t: cannot write the truth file (No such file or directory)"},
      // theta = 200: alleles wander far below a root allele of 0.
      {{"-n", "30", "-l", "3", "--mu", "0.1", "--N", "1000", "--root-allele", "0", "--data", "d"},
       "outside 0..100000"},
      {{"-n", "4", "-l", "3", "--mu", "1e30", "--N", "1e30", "--data", "d"}, "mutations on the genealogy"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--growth", "logistic", "--growth-rate", "1", "--data", "d"},
       "--growth"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--growth-rate", "1", "--data", "d"},
       "--growth-rate requires --growth"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--growth", "exponential", "--data", "d"},
       "give --growth-rate VALUE or --growth-rateprior PRIOR"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--growth", "exponential", "--growth-rate", "-1", "--data",
        "d"},
       "--growth-rate: must be a finite number >= 0, not -1"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--growth", "expansion", "--growth-rate", "1",
        "--growth-start", "nan", "--data", "d"},
       "--growth-start: must be a finite number >= 0, not nan"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--growth", "exponential", "--growth-rateprior", "uniform",
        "--data", "d"},
       "improper"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--growth", "expansion", "--growth-rate", "1", "--data", "d"},
       "give --growth-start T for --growth expansion"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--N", "10", "--growth", "exponential", "--growth-rate", "1",
        "--growth-start", "2", "--data", "d"},
       "give --growth expansion"},
      // Priors too vague for double precision: with seed 1 the draw of mu is 0, that of N inf.
      {{"-n", "4", "-l", "3", "--muprior", "gamma(0.001,0.001)", "--N", "10", "--seed", "1", "--data", "d"},
       "the draw of mu from the prior gamma(0.001,0.001) underflowed to 0: that prior spreads its mass beyond the "
       "range of double precision; give a proper prior on the plausible values of mu, e.g. --muprior "
       "'gamma(4,1600)'"},
      {{"-n", "4", "-l", "3", "--mu", "0.1", "--Nprior", "lognormal(800,1)", "--data", "d"},
       "the draw of N from the prior lognormal(800,1) overflowed to infinity"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_symlink("d", dir.file("link-to-d"));  // to a data file not there yet
    const RunResult r = run_simulate(c.args, dir);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("d")));  // nothing half-written
  }
}

TEST(Simulate, HelpDescribesTheTool) {
  TempDir dir;
  const RunResult r = run_simulate({"--help"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--muprior"), std::string::npos);
  EXPECT_NE(r.out.find("Kingman coalescent"), std::string::npos);
  const RunResult v = run_simulate({"--version"}, dir);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("stepco-simulate ") + STEPCO_VERSION + "\n");
}

}  // namespace
}  // namespace stepco::simulate
