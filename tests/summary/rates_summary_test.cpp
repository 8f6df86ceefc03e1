// SPDX-License-Identifier: GPL-2.0-or-later
// The estimated rates of the loci and the multi-step probability P, from RUN.rates: each
// column in every report, on the page and in the Tracer log, the verdicts on them, the
// file's damage refused with file and line, and the reports of runs without it as they
// were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kRatesComment =
    "# stepco rates: sample, then each estimated locus's relative rate (mean 1 over the loci) and the multi-step "
    "probability P where estimated\n";

// RUN.rates as stepco writes it: the comment, the given line (when `given` is not
// empty), the column line and one line per sample, values as "%.17g".
std::string rates_text(const std::vector<double>& given, const std::vector<std::string>& names,
                       const std::vector<std::vector<double>>& rows) {
  std::string text = kRatesComment;
  char buf[64];
  if (!given.empty()) {
    text += "# given:";
    for (double g : given) {
      std::snprintf(buf, sizeof buf, " %.17g", g);
      text += buf;
    }
    text += "\n";
  }
  text += "sample";
  for (const std::string& n : names) text += " " + n;
  text += "\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text += std::to_string(i + 1);
    for (double v : rows[i]) {
      std::snprintf(buf, sizeof buf, " %.17g", v);
      text += buf;
    }
    text += "\n";
  }
  return text;
}

// Sample lines of well-mixed chains (independent draws), `count` of them.
std::vector<std::vector<double>> sample_rows(std::size_t count, unsigned long long seed) {
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back({-10 + z(generator), -150 + z(generator), 0.002 * std::exp(0.1 * z(generator)),
                    5000 * std::exp(0.1 * z(generator)), 0.5 + 0.01 * std::abs(z(generator)), 3 + 0.1 * std::abs(z(generator))});
  return rows;
}

constexpr std::size_t kSamples = 400;
const std::vector<std::string> kNames = {"DYS19", "DYS389I", "DYS448", "multistep"};
const std::vector<double> kGiven = {1.2, 1.0, 0.8};

// The rates of chain c: DYS19 slowly mixing around its given 1.2; DYS448 at 0.5, well
// below its given 0.8; DYS389I the rest of the sum of 3 (about 1.3, above its given 1);
// P independent draws around 0.05.
std::vector<std::vector<double>> rate_rows(std::size_t c) {
  const Chains slow = testing::ar1_chains(1, kSamples, 0.97, 100 + c);
  std::mt19937_64 generator(200 + c);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double dys19 = 1.2 + 0.05 * std::sqrt(1 - 0.97 * 0.97) * slow[0][i];
    const double dys448 = 0.5 + 0.03 * z(generator);
    rows.push_back({dys19, 3 - dys19 - dys448, dys448, std::abs(0.05 + 0.01 * z(generator))});
  }
  return rows;
}

// Two chains r1, r2 with their rates files in `dir`.
void write_rated_runs(const TempDir& dir) {
  for (std::size_t c = 0; c < 2; ++c) {
    const std::string run = "r" + std::to_string(c + 1);
    write_file(dir.file(run), testing::sample_text(sample_rows(kSamples, 10 + c)));
    write_file(dir.file(run + ".rates"), rates_text(kGiven, kNames, rate_rows(c)));
  }
}

TEST(RatesSummary, EachRateAndPInEveryReportThePageAndTheTracerLog) {
  TempDir dir;
  write_rated_runs(dir);
  const std::vector<std::string> keys = {"rate_DYS19", "rate_DYS389I", "rate_DYS448", "multistep"};
  const std::vector<std::string> labels = {"rate of DYS19", "rate of DYS389I", "rate of DYS448", "multi-step P"};

  const auto json_run = testing::run_summary({"--format", "json", "--burnin", "40", "r1", "r2"}, dir.path());
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  const auto report = nlohmann::json::parse(json_run.out);
  const auto& quantities = report["quantities"];
  ASSERT_EQ(quantities.size(), 12u);
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& q = quantities[8 + k];
    SCOPED_TRACE(keys[k]);
    EXPECT_EQ(q["quantity"], keys[k]);
    EXPECT_EQ(q["label"], labels[k]);
    // The mean of the draws after the burn-in of both chains, as the files hold them.
    double sum = 0;
    for (std::size_t c = 0; c < 2; ++c) {
      const auto rows = rate_rows(c);
      for (std::size_t i = 40; i < kSamples; ++i) sum += rows[i][k];
    }
    const double mean = sum / (2 * (kSamples - 40));
    EXPECT_NEAR(q["mean"].get<double>(), mean, 1e-12 * mean);
    EXPECT_LE(q["hpd95"][0].get<double>(), q["median"].get<double>());
    EXPECT_GE(q["hpd95"][1].get<double>(), q["median"].get<double>());
    for (const char* figure : {"ess_bulk", "ess_tail", "rhat"}) EXPECT_TRUE(q[figure].is_number()) << figure;
    if (k < 3) EXPECT_EQ(q["given"].get<double>(), kGiven[k]);
    else EXPECT_FALSE(q.contains("given"));
  }
  // The slow rate's ESS is said as for any quantity; the well-mixed ones are not named.
  // The two loci whose given rates lie outside their intervals are named, DYS19 not.
  std::string ess, pulled;
  for (const auto& v : report["verdicts"]) {
    const std::string text = v.get<std::string>();
    if (text.starts_with("bulk-ESS below 400")) ess = text;
    if (text.starts_with("the data pull")) pulled = text;
  }
  EXPECT_TRUE(contains(ess, "rate of DYS19 (")) << ess;
  EXPECT_FALSE(contains(ess, "rate of DYS448 (")) << ess;
  EXPECT_FALSE(contains(ess, "multi-step P (")) << ess;
  EXPECT_TRUE(pulled.starts_with("the data pull DYS389I (given 1, 95% HPD 1.")) << pulled;
  EXPECT_TRUE(contains(pulled, " and DYS448 (given 0.8, 95% HPD 0.4")) << pulled;
  EXPECT_TRUE(contains(pulled, "away from their given rates: the data have DYS389I faster and DYS448 slower")) << pulled;
  EXPECT_FALSE(contains(pulled, "DYS19")) << pulled;

  const auto text = testing::run_summary({"--burnin", "40", "--html", "page.html", "--tracer", "r1", "r2"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  for (const std::string& label : labels) {
    std::size_t rows = 0;  // one in the estimates table, one in the convergence table
    for (std::size_t at = text.out.find("\n  " + label + " "); at != std::string::npos;
         at = text.out.find("\n  " + label + " ", at + 1))
      ++rows;
    EXPECT_EQ(rows, 2u) << label << "\n" << text.out;
  }

  const auto tsv = testing::run_summary({"--format", "tsv", "--burnin", "40", "r1", "r2"}, dir.path());
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  std::istringstream tsv_lines(tsv.out);
  std::vector<std::string> first_cells;
  for (std::string line; std::getline(tsv_lines, line);) first_cells.push_back(line.substr(0, line.find('\t')));
  ASSERT_EQ(first_cells.size(), 13u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(first_cells[9 + k], keys[k]);

  // The Tracer log holds every sample's rates as the file does, to the last bit.
  std::ifstream log(dir.file("r2.log"));
  std::string header;
  std::getline(log, header);
  EXPECT_TRUE(header.ends_with("\ttmrca_generations\ttree_length\tlog_likelihood\tlog_coalescent_density\trate_DYS19"
                               "\trate_DYS389I\trate_DYS448\tmultistep"))
      << header;
  const auto rows = rate_rows(1);
  std::size_t lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    std::istringstream fields(line);
    std::vector<double> values;
    for (std::string f; fields >> f;) values.push_back(std::strtod(f.c_str(), nullptr));
    ASSERT_EQ(values.size(), 13u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(values[9 + k], rows[lines][k]) << lines;
  }
  EXPECT_EQ(lines, kSamples);

  // The page: P drawn as every quantity is (trace, density, autocorrelation), the loci's
  // rates in one figure with a row each, the two pulled loci's bars in the warning colour.
  const std::string page = read_file(dir.file("page.html"));
  std::size_t svgs = 0;
  for (std::size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1)) ++svgs;
  EXPECT_EQ(svgs, 3u * 9 + 2 + 1);
  EXPECT_TRUE(contains(page, "Trace of multi-step P"));
  EXPECT_FALSE(contains(page, "Trace of rate of"));
  const std::size_t figure = page.find("aria-label=\"Relative rates of the loci\"");
  ASSERT_NE(figure, std::string::npos);
  const std::string rates_svg = page.substr(figure, page.find("</svg>", figure) - figure);
  for (const char* name : {">DYS19</text>", ">DYS389I</text>", ">DYS448</text>"}) EXPECT_TRUE(contains(rates_svg, name));
  std::size_t pulled_bars = 0;
  for (std::size_t at = rates_svg.find("fill=\"#e8a27c\" stroke=\"#5a6b7b\""); at != std::string::npos;
       at = rates_svg.find("fill=\"#e8a27c\" stroke=\"#5a6b7b\"", at + 1))
    ++pulled_bars;
  EXPECT_EQ(pulled_bars, 2u);
}

// P alone (no rates estimated, so no given line), runs of which only some have the
// file, runs that estimate different rates, and runs with different given rates.
TEST(RatesSummary, PAloneAndRunsThatDoNotAgree) {
  TempDir dir;
  std::vector<std::vector<double>> p_rows;
  for (std::size_t i = 0; i < kSamples; ++i) p_rows.push_back({rate_rows(0)[i][3]});
  for (const char* run : {"p1", "p2", "q1", "q2"}) write_file(dir.file(run), testing::sample_text(sample_rows(kSamples, 5)));
  write_file(dir.file("p1.rates"), rates_text({}, {"multistep"}, p_rows));
  write_file(dir.file("p2.rates"), rates_text({}, {"multistep"}, p_rows));
  const auto alone = testing::run_summary({"--format", "json", "p1", "p2"}, dir.path());
  ASSERT_EQ(alone.status, 0) << alone.err;
  const auto report = nlohmann::json::parse(alone.out);
  ASSERT_EQ(report["quantities"].size(), 9u);
  EXPECT_EQ(report["quantities"][8]["quantity"], "multistep");
  for (const auto& v : report["verdicts"]) EXPECT_FALSE(contains(v.get<std::string>(), "the data pull"));
  const auto text = testing::run_summary({"--html", "page.html", "p1", "p2"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(contains(text.out, "(from RUN.rates: multi-step P, the probability that a mutation changes the repeat "
                                 "count by more than one)"))
      << text.out;
  EXPECT_FALSE(contains(read_file(dir.file("page.html")), "Relative rates of the loci"));

  struct Case {
    const char* name;
    std::string q1, q2;  // the rates files of q1 and q2, none where empty
    std::string said;    // in the notes or verdicts
    std::size_t quantities;
  };
  const std::vector<Case> cases = {
      {"only one run has the file", rates_text(kGiven, kNames, rate_rows(0)), "",
       "only 1 of the 2 runs have a rates file (RUN.rates): the rates are not summarised", 8},
      {"different columns", rates_text(kGiven, kNames, rate_rows(0)), rates_text({}, {"multistep"}, p_rows),
       "the rates files name different columns (q1.rates: DYS19 DYS389I DYS448 multistep; q2.rates: multistep): the "
       "runs estimate different rates, which are not summarised",
       8},
      {"different given rates", rates_text(kGiven, kNames, rate_rows(0)),
       rates_text({1, 1, 1}, kNames, rate_rows(1)), "the runs do not share their priors", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("q1.rates"));
    std::filesystem::remove(dir.file("q2.rates"));
    if (!c.q1.empty()) write_file(dir.file("q1.rates"), c.q1);
    if (!c.q2.empty()) write_file(dir.file("q2.rates"), c.q2);
    const auto r = testing::run_summary({"--format", "json", "q1", "q2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["quantities"].size(), c.quantities);
    EXPECT_TRUE(contains(r.out, c.said)) << r.out;
  }
}

// Every damage of the rates file is refused, naming the file and the line.
TEST(RatesSummary, ADamagedRatesFileIsRefusedWithFileAndLine) {
  TempDir dir;
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 5; ++i) rows.push_back({-10.0 - i, -50.0 - i, 0.002, 1000.0 + i, 1.0 + 0.1 * i, 4.0 + i});
  write_file(dir.file("run"), testing::sample_text(rows));
  const std::string head = std::string(kRatesComment) + "# given: 1.2 1 0.8\nsample DYS19 DYS389I DYS448 multistep\n";
  // The lines of the five samples, with `changed` put in for sample k, or left out when
  // it is empty.
  const auto lines = [](int k = 0, const std::string& changed = "", int count = 5) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += i == k ? changed : std::to_string(i) + " 1.1 1.2 0.7 0.05\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no header", "sample DYS19\n" + lines(), "run.rates:1: expected the '#' header line of a rates file"},
      {"a given rate that is not a number",
       std::string(kRatesComment) + "# given: 1 x 1\nsample DYS19 DYS389I DYS448 multistep\n" + lines(),
       "run.rates:2: given rate 2 is 'x', not a positive finite number"},
      {"a given rate of 0", std::string(kRatesComment) + "# given: 1 1 0\nsample DYS19 DYS389I DYS448 multistep\n" + lines(),
       "run.rates:2: given rate 3 is '0', not a positive finite number"},
      {"no column line", std::string(kRatesComment) + lines(),
       "run.rates:2: expected the column line 'sample NAME ...' or the line '# given: RATE ...'"},
      {"fewer loci than given rates",
       std::string(kRatesComment) + "# given: 1.2 1 0.8\nsample DYS19 DYS389I multistep\n" + lines(),
       "run.rates:3: the columns after 'sample' are 'DYS19 DYS389I multistep' where the file should name 3 loci (one per given rate on line "
       "2), then 'multistep' where P is estimated"},
      {"loci without given rates", std::string(kRatesComment) + "sample DYS19 multistep\n" + lines(),
       "run.rates:2: the columns after 'sample' are 'DYS19 multistep' where the file should name only 'multistep' (without a given "
       "line no locus rate is estimated)"},
      {"a column named twice",
       std::string(kRatesComment) + "# given: 1.2 1 0.8\nsample DYS19 DYS19 DYS448 multistep\n" + lines(),
       "run.rates:3: the column DYS19 is named twice"},
      {"a rate of 0", head + lines(2, "2 0 1.2 0.7 0.05\n"),
       "run.rates:5: the rate of DYS19 (column 2) is '0', not a positive finite number"},
      {"a rate that is not finite", head + lines(1, "1 1.1 1.2 inf 0.05\n"),
       "run.rates:4: the rate of DYS448 (column 4) is 'inf', not a positive finite number"},
      {"P of 1", head + lines(5, "5 1.1 1.2 0.7 1\n"),
       "run.rates:8: the multi-step probability (column 5) is '1', not a number from 0 up to (not including) 1"},
      {"a value that is not a number", head + lines(1, "1 1.1 x 0.7 0.05\n"),
       "run.rates:4: 'x' is not a number (a rates line holds 5 numbers)"},
      {"a line too short", head + lines(3, "3 1.1 1.2 0.7\n"), "run.rates:6: expected 5 numbers, found 4"},
      {"a missing line in the middle", head + lines(3), "run.rates:6: the sample number is '4' where sample 3 is due"},
      {"a missing last line", head + lines(5),
       "run.rates:8: the file ends after 4 samples where the sample file run holds 5"},
      {"a line too many", head + lines(0, "", 6), "run.rates:9: more samples than the 5 of the sample file run"},
      {"the file ends in its header", std::string(kRatesComment) + "# given: 1.2 1 0.8\n",
       "run.rates:3: the file ends before its column line 'sample NAME ...'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("run.rates"), c.text);
    const auto r = testing::run_summary({"--burnin", "0", "run"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stepco-summary: " + c.message + "\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // The same lines whole, and a last line still being written, are read.
  write_file(dir.file("run.rates"), head + lines() + "6 1.1 1.");
  EXPECT_EQ(testing::run_summary({"--burnin", "0", "run"}, dir.path()).status, 0);
}

// Runs without RUN.rates: every report, the Tracer log and the page byte for byte as
// stepco-summary wrote them before it read the file (fixtures growth_1.* of a run with
// growth; no_rates.html of real_1, its clip paths numbered in page order).
TEST(RatesSummary, TheReportsOfRunsWithoutRatesAreUnchanged) {
  TempDir dir;
  for (const char* file : {"growth_1", "growth_1.par", "growth_1.demography", "real_1", "real_1.par"})
    std::filesystem::copy_file(testing::fixture(file), dir.file(file));
  testing::expect_reports_as_fixtures(dir.path(), "growth_1", "growth_1");

  ASSERT_EQ(testing::run_summary({"--html", "page.html", "real_1"}, dir.path()).status, 0);
  std::string expected = read_file(testing::fixture("no_rates.html"));
  const std::string version_line = "Written by stepco-summary 0.2.0.";
  ASSERT_NE(expected.find(version_line), std::string::npos);
  expected.replace(expected.find(version_line), version_line.size(), "Written by stepco-summary " STEPCO_VERSION ".");
  EXPECT_EQ(read_file(dir.file("page.html")), expected);
}

}  // namespace
}  // namespace stepco::summary
