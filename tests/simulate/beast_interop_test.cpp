// SPDX-License-Identifier: GPL-2.0-or-later
// BEAST 1 runs the XML that bench/beast-growth writes for the comparison under growth, and
// computes the model the script says it does. Each test skips, saying why, when beast-mcmc
// or python3 is not installed (scripts/install-deps trees installs BEAST); with
// STEPCO_REQUIRE_TREE_TOOLS=1 (as in CI) a missing program fails instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/interop.hpp"
#include "support/support.hpp"

namespace stepco::testing {
namespace {

bool installed(const std::string& path) { return std::filesystem::exists(path); }

// The mutation rate per generation that the script fixes in both programs.
constexpr double kMu = 0.002;

struct BeastRun {
  RunResult run;
  std::string xml;
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;  // every logged state
  double column(std::size_t row, const std::string& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return rows[row][i];
    ADD_FAILURE() << "no column " << name << " in BEAST's log";
    return NAN;
  }
};

// bench/beast-growth --beast-only on `data` (one haplotype a line) for `length` states.
BeastRun run_beast(const TempDir& dir, const std::string& data, int length) {
  write_file(dir.file("data.txt"), data);
  BeastRun b;
  b.run = run_program("/usr/bin/python3",
                      {source_path("bench/beast-growth"), "--beast-only", "data.txt", "beast", "--beast-length",
                       std::to_string(length), "--seed", "7"},
                      dir.path());
  if (b.run.status != 0) return b;
  b.xml = read_file(dir.file("beast/beast.xml"));
  std::istringstream log(read_file(dir.file("beast/beast.log")));
  for (std::string line; std::getline(log, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (b.columns.empty()) {
      for (std::string name; std::getline(fields, name, '\t');) b.columns.push_back(name);
      continue;
    }
    std::vector<double> row;
    for (std::string value; std::getline(fields, value, '\t');) row.push_back(std::stod(value));
    b.rows.push_back(row);
  }
  return b;
}

// log of the likelihood of alleles a and b at the two tips of a genealogy of height t
// generations under the one-step model at mu per generation (up and down at mu/2 each)
// on the repeat counts lo..hi (an end state has only its one neighbour) with the root
// allele uniform on them: (1/K) exp(2 t G)(a, b), the chain being symmetric, by
// uniformisation (exp(sG) = sum over n of Poisson(n; s mu) M^n, M = I + G/mu).
double bounded_pair_log_likelihood(int lo, int hi, int a, int b, double t) {
  const int K = hi - lo + 1;
  std::vector<double> v(static_cast<std::size_t>(K), 0.0), next(v.size()), sum(v.size(), 0.0);
  v[static_cast<std::size_t>(b - lo)] = 1.0;
  const double rate = 2.0 * t * kMu;
  double log_weight = -rate;  // log Poisson(0; rate)
  for (int n = 0; n < 100000; ++n) {
    for (int i = 0; i < K; ++i) sum[static_cast<std::size_t>(i)] += std::exp(log_weight) * v[static_cast<std::size_t>(i)];
    if (n > rate && log_weight < std::log(1e-18)) break;
    for (int i = 0; i < K; ++i) {
      const double down = i > 0 ? v[static_cast<std::size_t>(i - 1)] : v[static_cast<std::size_t>(i)];
      const double up = i + 1 < K ? v[static_cast<std::size_t>(i + 1)] : v[static_cast<std::size_t>(i)];
      next[static_cast<std::size_t>(i)] = 0.5 * (down + up);
    }
    v.swap(next);
    log_weight += std::log(rate) - std::log(n + 1.0);
  }
  return std::log(sum[static_cast<std::size_t>(a - lo)] / K);
}

TEST(BeastInterop, RunsTheGrowthComparisonsXmlOnSimulatedData) {
  if (!installed("/usr/bin/beast-mcmc")) STEPCO_SKIP_OR_FAIL("BEAST 1 (beast-mcmc) is not installed");
  if (!installed("/usr/bin/python3")) STEPCO_SKIP_OR_FAIL("python3 is not installed");
  TempDir dir;
  const RunResult sim = run_program(STEPCO_SIMULATE_BINARY,
                                    {"-n", "6", "-l", "3", "--mu", "0.002", "--N", "2000", "--growth", "exponential",
                                     "--growth-rate", "2", "--seed", "3", "--data", "sim.txt", "--truth", "truth.json"},
                                    dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  const BeastRun b = run_beast(dir, read_file(dir.file("sim.txt")), 2000);
  ASSERT_EQ(b.run.status, 0) << b.run.out << b.run.err;
  // 2000 states logged at every one, and state 0.
  ASSERT_EQ(b.rows.size(), 2001u);
  for (std::size_t r = 0; r < b.rows.size(); ++r) {
    for (double x : b.rows[r]) ASSERT_TRUE(std::isfinite(x)) << "row " << r;
    const double N = b.column(r, "exponential.popSize"), growth = b.column(r, "exponential.growthRate");
    EXPECT_GT(N, 0.0);
    EXPECT_GE(growth, 0.0);
    EXPECT_NEAR(b.column(r, "beta"), N * growth, 1e-9 * N * growth) << "beta is not popSize x growthRate";
    EXPECT_GT(b.column(r, "treeModel.rootHeight"), 0.0);
  }
  // The chain moved: the tree and both demographic parameters.
  EXPECT_NE(b.column(0, "treeModel.rootHeight"), b.column(2000, "treeModel.rootHeight"));
  EXPECT_NE(b.column(0, "exponential.popSize"), b.column(2000, "exponential.popSize"));
  EXPECT_NE(b.column(0, "beta"), b.column(2000, "beta"));
}

// Two haplotypes: BEAST's likelihood is a function of the root height alone, which the
// chain moves, and must be the bounded one-step model at mu per generation at every
// logged state, so the clock rates the script sets (mu (K-1)/K per locus, BEAST scaling
// the rates to a mean of 1 over the K states) give an allele rate of mu. A clock of mu
// would be off by a factor K/(K-1) in every branch.
TEST(BeastInterop, ComputesTheBoundedOneStepModelAtMuPerGeneration) {
  if (!installed("/usr/bin/beast-mcmc")) STEPCO_SKIP_OR_FAIL("BEAST 1 (beast-mcmc) is not installed");
  if (!installed("/usr/bin/python3")) STEPCO_SKIP_OR_FAIL("python3 is not installed");
  TempDir dir;
  const std::vector<std::pair<int, int>> loci = {{20, 23}, {15, 15}, {31, 30}};
  std::string data;
  for (int tip = 0; tip < 2; ++tip) {
    for (const auto& l : loci) data += std::to_string(tip == 0 ? l.first : l.second) + " ";
    data += "\n";
  }
  const BeastRun b = run_beast(dir, data, 400);
  ASSERT_EQ(b.run.status, 0) << b.run.out << b.run.err;
  ASSERT_EQ(b.rows.size(), 401u);
  // The repeat range of each locus, as the XML gives it.
  const std::regex range_re(R"re(<microsatellite id="msat(\d+)" min="(\d+)" max="(\d+)")re");
  std::vector<std::pair<int, int>> ranges;
  for (std::sregex_iterator it(b.xml.begin(), b.xml.end(), range_re), end; it != end; ++it)
    ranges.emplace_back(std::stoi((*it)[2]), std::stoi((*it)[3]));
  ASSERT_EQ(ranges.size(), loci.size());
  std::map<double, int> heights;
  for (std::size_t r = 0; r < b.rows.size(); ++r) {
    const double t = b.column(r, "treeModel.rootHeight");
    ++heights[t];
    double expected = 0.0;
    for (std::size_t k = 0; k < loci.size(); ++k)
      expected += bounded_pair_log_likelihood(ranges[k].first, ranges[k].second, loci[k].first, loci[k].second, t);
    EXPECT_NEAR(b.column(r, "likelihood"), expected, 1e-7) << "root height " << t;
  }
  EXPECT_GT(heights.size(), 20u) << "the root height hardly moved: too few heights checked";
}

}  // namespace
}  // namespace stepco::testing
