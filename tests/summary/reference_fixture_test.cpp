// SPDX-License-Identifier: GPL-2.0-or-later
// The committed fixture chains against figures computed once with R's posterior package
// and coda (fixtures/make_expected.R wrote fixtures/expected.tsv). ESS, MCSE and R-hat - 1
// must agree within 1% relative; the order statistics follow the same definitions and
// must agree to rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "summary/runs/analysis.hpp"

namespace stepco::summary {
namespace {

using testing::fixture;

using Row = std::map<std::string, double>;

// expected.tsv: set, quantity, then named figures.
std::map<std::string, std::map<std::string, Row>> read_expected() {
  std::ifstream in(fixture("expected.tsv"));
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  {
    std::istringstream h(line);
    std::string field;
    while (std::getline(h, field, '\t')) header.push_back(field);
  }
  std::map<std::string, std::map<std::string, Row>> out;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string set, quantity, field;
    std::getline(l, set, '\t');
    std::getline(l, quantity, '\t');
    Row row;
    for (std::size_t c = 2; std::getline(l, field, '\t'); ++c) row[header.at(c)] = std::stod(field);
    out[set][quantity] = row;
  }
  return out;
}

struct FixtureSet {
  std::string name;
  std::vector<std::string> files;
  std::size_t burnin;
  std::optional<double> years;
};

void PrintTo(const FixtureSet& set, std::ostream* os) { *os << set.name; }

Analysis analyse_fixture(const FixtureSet& set) {
  std::vector<std::string> paths;
  for (const auto& f : set.files) paths.push_back(fixture(f));
  std::vector<std::string> notes;
  std::vector<Run> runs = read_runs(paths, notes);
  AnalysisOptions options;
  options.burnin = set.burnin;
  if (set.years) options.generation_time = GenerationTime{GenerationTime::Kind::kFixed, *set.years, 0};
  return analyse(std::move(runs), options, notes);
}

class ReferenceTest : public ::testing::TestWithParam<FixtureSet> {};

TEST_P(ReferenceTest, AgreesWithPosteriorPackage) {
  static const auto expected = read_expected();
  const FixtureSet& set = GetParam();
  const Analysis a = analyse_fixture(set);
  const auto& rows = expected.at(set.name);
  ASSERT_EQ(a.quantities.size(), rows.size());
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const std::string key = info(a.quantities[k]).key;
    const Row& r = rows.at(key);
    const Summary& s = a.summaries[k];
    auto exact = [&](double got, const char* name) {
      EXPECT_NEAR(got, r.at(name), 1e-12 * std::abs(r.at(name)) + 1e-300) << key << " " << name;
    };
    exact(s.mean, "mean");
    exact(s.sd, "sd");
    exact(s.median, "median");
    exact(s.q025, "q2.5");
    exact(s.q975, "q97.5");
    exact(s.hpd_low, "hpd95_low");
    exact(s.hpd_high, "hpd95_high");
    EXPECT_NEAR(s.ess_bulk, r.at("ess_bulk"), 0.01 * r.at("ess_bulk")) << key;
    EXPECT_NEAR(s.ess_tail, r.at("ess_tail"), 0.01 * r.at("ess_tail")) << key;
    EXPECT_NEAR(s.mcse_mean, r.at("mcse_mean"), 0.01 * r.at("mcse_mean")) << key;
    EXPECT_NEAR(s.rhat - 1, r.at("rhat") - 1, 0.01 * std::abs(r.at("rhat") - 1)) << key;
  }
}

// Four chains of odd length (the split drops each middle draw), one apart in
// log-likelihood and wider in mu, ties in the tree height, an antithetic column; two
// chains of different lengths with a burn-in; one real stepco chain.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReferenceTest,
    ::testing::Values(FixtureSet{"four", {"four_1", "four_2", "four_3", "four_4"}, 0, 25.0},
                      FixtureSet{"uneven", {"uneven_1", "uneven_2"}, 20, std::nullopt},
                      FixtureSet{"real", {"real_1"}, 0, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ReferenceTest, UnevenChainsAreCutWithANote) {
  const Analysis a = analyse_fixture({"uneven", {"uneven_1", "uneven_2"}, 20, std::nullopt});
  EXPECT_EQ(a.length, 180u);
  bool cut_note = false;
  for (const auto& note : a.notes) cut_note = cut_note || note.find("cut to its first 200 samples") != std::string::npos;
  EXPECT_TRUE(cut_note);
}

}  // namespace
}  // namespace stepco::summary
