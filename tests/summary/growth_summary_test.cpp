// SPDX-License-Identifier: GPL-2.0-or-later
// The growth of a run, from RUN.demography: its four quantities in every report and in
// the Tracer log, the file's damage refused with file and line, and the reports of runs
// without growth as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

constexpr const char* kGrowthKeys[] = {"growth_rate", "growth_start", "start_size", "growth_per_generation"};
constexpr const char* kGrowthLabels[] = {"growth rate", "start of growth", "size at the start", "growth per generation"};

std::vector<std::vector<double>> read_rows(const std::string& path, bool skip_header) {
  std::ifstream in(path);
  std::vector<std::vector<double>> rows;
  std::string line;
  if (skip_header) std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (std::string f; fields >> f;) row.push_back(std::strtod(f.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

TEST(GrowthSummary, ARunWithGrowthReportsItsFourQuantities) {
  stepco::testing::TempDir dir;
  const std::string params = "datafile: " + dir.file("indat") + "\n" + std::string(testing::kShortRunParams) +
                             "muprior: gamma(2,1000)\nNprior: lognormal(8,0.5)\n"
                             "growth: exponential\ngrowthprior: gamma(2,1)\n";
  const auto run = testing::make_stepco_run(dir.path(), params, "grown");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto demography = read_rows(dir.file("grown.demography"), true);
  ASSERT_EQ(demography.size(), 60u);

  const auto text = testing::run_summary({"grown"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* label : kGrowthLabels) {
    // A row in the estimates table and one in the convergence table.
    std::size_t rows = 0;
    for (std::size_t at = text.out.find(std::string("\n  ") + label); at != std::string::npos;
         at = text.out.find(std::string("\n  ") + label, at + 1))
      ++rows;
    EXPECT_EQ(rows, 2u) << label << "\n" << text.out;
  }

  const auto json_run = testing::run_summary({"--format", "json", "grown"}, dir.path());
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  const auto report = nlohmann::json::parse(json_run.out);
  const auto& quantities = report["quantities"];
  ASSERT_EQ(quantities.size(), 12u);
  // The default burn-in drops 6 of the 60 samples: the mean is that of the other 54.
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& q = quantities[8 + k];
    SCOPED_TRACE(kGrowthKeys[k]);
    EXPECT_EQ(q["quantity"], kGrowthKeys[k]);
    double sum = 0;
    for (std::size_t i = 6; i < 60; ++i) sum += demography[i][k + 1];
    EXPECT_NEAR(q["mean"].get<double>(), sum / 54, 1e-12 * std::abs(sum / 54));
    EXPECT_LE(q["hpd95"][0].get<double>(), q["median"].get<double>());
    EXPECT_GE(q["hpd95"][1].get<double>(), q["median"].get<double>());
    for (const char* figure : {"ess_bulk", "ess_tail", "rhat"}) EXPECT_TRUE(q[figure].is_number()) << figure;
  }

  const auto tracer = testing::run_summary({"--tracer", "grown"}, dir.path());
  ASSERT_EQ(tracer.status, 0) << tracer.err;
  std::ifstream log(dir.file("grown.log"));
  std::string header;
  std::getline(log, header);
  EXPECT_TRUE(header.ends_with("\tgrowth_rate\tgrowth_start\tstart_size\tgrowth_per_generation")) << header;
  const auto lines = read_rows(dir.file("grown.log"), true);
  ASSERT_EQ(lines.size(), 60u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 13u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(lines[i][9 + k], demography[i][k + 1]) << i;
    // Under exponential growth the start is the tree height, the size there N e^(-beta T)
    // and the growth per generation beta / N: the two files agree sample by sample, up to
    // the six significant digits of N and the height in the sample file (a relative error
    // of at most 5e-6 each).
    const double n = lines[i][3], height = lines[i][4], beta = lines[i][9];
    EXPECT_NEAR(lines[i][10], height, 5e-6 * height) << i;
    EXPECT_NEAR(lines[i][11], n * std::exp(-beta * height), 5e-6 * (1 + beta * height) * lines[i][11]) << i;
    EXPECT_NEAR(lines[i][12], beta / n, 5e-6 * lines[i][12]) << i;
  }
}

// Every damage of the demography file is refused, naming the file and the line.
// A rate the settings fix is one value in every sample: stated once, with no verdict that
// the sampler never moved it.
TEST(GrowthSummary, AFixedGrowthRateIsStatedNotSummarised) {
  stepco::testing::TempDir dir;
  const std::string params = "datafile: " + dir.file("indat") + "\n" + std::string(testing::kShortRunParams) +
                             "muprior: gamma(2,1000)\nNprior: lognormal(8,0.5)\n"
                             "growth: exponential\ngrowthrate: 1.5\n";
  ASSERT_EQ(testing::make_stepco_run(dir.path(), params, "fixed").status, 0);
  const auto text = testing::run_summary({"fixed"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("growth rate is fixed at 1.5 in every sample"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("for growth rate: it does not change"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("\n  growth rate "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n  start of growth "), std::string::npos) << text.out;
}

TEST(GrowthSummary, ADamagedDemographyFileIsRefusedWithFileAndLine) {
  stepco::testing::TempDir dir;
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 5; ++i) rows.push_back({-10.0 - i, -50.0 - i, 0.002, 1000.0 + i, 1.0 + 0.1 * i, 4.0 + i});
  stepco::testing::write_file(dir.file("run"), testing::sample_text(rows));
  const std::string header = "# stepco demography: sample growth_rate growth_start start_size growth_per_generation\n";
  // The demography lines of the five samples, with `changed` put in for line k (1-based
  // sample), or left out when it is empty.
  const auto lines = [](int k = 0, const std::string& changed = "", int count = 5) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
      if (i == k) {
        text += changed;
        continue;
      }
      text += std::to_string(i) + " 0.5 1.2 400 0.0005\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a value that is not a number", header + lines(2, "2 0.5 x 400 0.0005\n"),
       "run.demography:3: 'x' is not a number (a demography line holds five numbers)"},
      {"a negative value", header + lines(5, "5 -0.5 1.2 400 0.0005\n"),
       "run.demography:6: the growth rate (column 2) is '-0.5', not a finite number of at least 0"},
      {"a value that is not finite", header + lines(1, "1 0.5 1.2 inf 0.0005\n"),
       "run.demography:2: the size at the start (column 4) is 'inf', not a finite number of at least 0"},
      {"a line too short", header + lines(1, "1 0.5 1.2 400\n"), "run.demography:2: expected five numbers, found 4"},
      {"a missing line in the middle", header + lines(3),
       "run.demography:4: the sample number is '4' where sample 3 is due"},
      {"a missing last line", header + lines(5),
       "run.demography:6: the file ends after 4 samples where the sample file run holds 5"},
      {"a line too many", header + lines(0, "", 6), "run.demography:7: more samples than the 5 of the sample file run"},
      {"no header", lines(), "run.demography:1: expected the '#' header line of a demography file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stepco::testing::write_file(dir.file("run.demography"), c.text);
    const auto r = testing::run_summary({"--burnin", "0", "run"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stepco-summary: " + c.message + "\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  stepco::testing::write_file(dir.file("run.demography"), header + lines());
  EXPECT_EQ(testing::run_summary({"--burnin", "0", "run"}, dir.path()).status, 0);
}

// A run without growth: every report and the Tracer log byte for byte as they were
// before the summary knew of growth (fixtures/no_growth.*, written by that summary).
TEST(GrowthSummary, TheReportsOfARunWithoutGrowthAreUnchanged) {
  stepco::testing::TempDir dir;
  std::filesystem::copy_file(testing::fixture("real_1"), dir.file("real_1"));
  std::filesystem::copy_file(testing::fixture("real_1.par"), dir.file("real_1.par"));
  testing::expect_reports_as_fixtures(dir.path(), "real_1", "no_growth");
}

}  // namespace
}  // namespace stepco::summary
