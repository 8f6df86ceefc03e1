// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-summary on the output of real stepco runs: two chains of the default settings
// with different seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;

TEST(EndToEndTest, SummarisesTwoStepcoRuns) {
  TempDir dir;
  for (int seed : {1, 2}) {
    const std::string params = std::string(testing::kShortRunParams) + "seed: " + std::to_string(seed) + "\n";
    const auto run = testing::make_stepco_run(dir.path(), params, "out" + std::to_string(seed));
    ASSERT_TRUE(std::filesystem::exists(dir.file("out" + std::to_string(seed) + ".par"))) << run.out << run.err;
  }

  const auto r = testing::run_summary(
      {"--burnin", "0", "--format", "json", "--tracer", "--html", "page.html", "out1", "out2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_TRUE(report["notes"].empty()) << report["notes"];  // both .par files read
  ASSERT_EQ(report["chains"].size(), 2u);
  EXPECT_EQ(report["draws_per_chain"], 60);
  for (int c = 0; c < 2; ++c) {
    const auto& chain = report["chains"][c];
    EXPECT_EQ(chain["settings"]["seed"], c + 1);
    EXPECT_EQ(chain["settings"]["muprior"], "uniform");
    // The acceptance proportions are those the run wrote.
    std::istringstream par(read_file(dir.file("out" + std::to_string(c + 1) + ".par")));
    std::string line;
    while (std::getline(par, line) && line != "proportion accepted:") {
    }
    for (const char* move : {"tree", "times", "haplotype", "mu", "N"}) {
      std::string name;
      double value;
      par >> name >> value;
      EXPECT_EQ(name, move);
      EXPECT_DOUBLE_EQ(chain["acceptance"][move].get<double>(), value) << move;
    }
  }

  // Pooled means straight from the two sample files.
  double mu = 0, theta = 0, tmrca = 0;
  int n = 0;
  for (const char* file : {"out1", "out2"}) {
    std::istringstream in(read_file(dir.file(file)));
    double a, b, m, N, h, l;
    while (in >> a >> b >> m >> N >> h >> l) {
      mu += m;
      theta += 2 * m * N;
      tmrca += h * N;
      ++n;
    }
  }
  ASSERT_EQ(n, 120);
  const auto& q = report["quantities"];
  EXPECT_NEAR(q[0]["mean"].get<double>(), theta / n, 1e-9 * theta / n);
  EXPECT_NEAR(q[1]["mean"].get<double>(), mu / n, 1e-9 * mu / n);
  EXPECT_NEAR(q[4]["mean"].get<double>(), tmrca / n, 1e-9 * tmrca / n);

  // A short run with flat priors on both parameters: the verdicts say so.
  bool flat_priors = false;
  for (const auto& v : report["verdicts"]) flat_priors = flat_priors || v.get<std::string>().find("uniform priors") == 0;
  EXPECT_TRUE(flat_priors) << report["verdicts"];

  const std::string log = read_file(dir.file("out1.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 61);  // header and 60 samples
  EXPECT_GT(std::filesystem::file_size(dir.file("page.html")), 10000u);
}

}  // namespace
}  // namespace stepco::summary
