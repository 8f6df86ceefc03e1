// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-summary on runs with the moves along the ridges (rescale: 1) and the steps tuned
// in the warm-up (adapt: 1), and with the joint node moves (jointnode: 1): the tuned
// steps and the acceptances of the new moves read
// from RUN.par into every report, and the verdicts that advise these settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "summary/runs/par_file.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;
using testing::run_summary;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kPriors = "muprior: gamma(2,1000)\nNprior: gamma(2,0.0004)\n";
constexpr const char* kMixing = "rescale: 1\nadapt: 1\n";

// The "name value" lines after `heading` in `text`, up to the next blank line.
std::map<std::string, double> block_after(const std::string& text, const std::string& heading) {
  std::map<std::string, double> out;
  std::istringstream in(text.substr(text.find(heading + "\n") + heading.size() + 1));
  for (std::string line; std::getline(in, line) && !line.empty();) {
    std::istringstream fields(line);
    std::string name;
    double value;
    if (fields >> name >> value) out[name] = value;
  }
  return out;
}

// Two short runs (seeds 1 and 2) with the given extra settings, written as run1, run2.
void make_runs(const TempDir& dir, const std::string& extra1, const std::string& extra2,
               std::vector<std::string>* outputs = nullptr) {
  int seed = 0;
  for (const std::string& extra : {extra1, extra2}) {
    ++seed;
    const auto run = testing::make_stepco_run(
        dir.path(), std::string(testing::kShortRunParams) + kPriors + extra + "seed: " + std::to_string(seed) + "\n",
        "run" + std::to_string(seed));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    if (outputs) outputs->push_back(run.out);
  }
}

TEST(TunedStepsTest, ReadFromARealRun) {
  TempDir dir;
  std::vector<std::string> stdout_of;
  make_runs(dir, std::string(kMixing) + "jointnode: 1\n", "", &stdout_of);

  // The tuned steps stepco printed on standard output are those read from run1.par.
  const std::map<std::string, double> printed = block_after(stdout_of[0], "tuned after warm-up:");
  ASSERT_EQ(printed.size(), 4u) << stdout_of[0];
  const ParReadResult tuned_run = read_par_file(dir.file("run1.par"));
  ASSERT_TRUE(tuned_run.settings);
  EXPECT_TRUE(tuned_run.notes.empty());
  const RunSettings& s = *tuned_run.settings;
  EXPECT_EQ(s.rescale, 1);
  EXPECT_EQ(s.adapt, 1);
  EXPECT_EQ(s.jointnode, 1);
  EXPECT_DOUBLE_EQ(*s.tuned.of("tunemu"), printed.at("tunemu"));
  EXPECT_DOUBLE_EQ(*s.tuned.of("tuneN"), printed.at("tuneN"));
  EXPECT_DOUBLE_EQ(*s.tuned.of("tunescale"), printed.at("tunescale"));
  EXPECT_DOUBLE_EQ(*s.tuned.of("tuneridge"), printed.at("tuneridge"));
  // The set values stay those of the echo (the defaults here).
  const std::string par = read_file(dir.file("run1.par"));
  const auto echoed = [&](const std::string& key) {
    const std::size_t at = par.find("\n" + key + ": ");
    return at == std::string::npos ? -1.0 : std::stod(par.substr(at + key.size() + 3));
  };
  EXPECT_DOUBLE_EQ(*s.steps.of("tunemu"), 0.001);
  EXPECT_DOUBLE_EQ(*s.steps.of("tuneN"), 2000);
  EXPECT_DOUBLE_EQ(*s.steps.of("tunescale"), echoed("tunescale"));
  EXPECT_DOUBLE_EQ(*s.steps.of("tuneridge"), echoed("tuneridge"));
  EXPECT_NE(*s.steps.of("tunescale"), *s.tuned.of("tunescale"));
  EXPECT_DOUBLE_EQ(*s.sampling_steps().of("tuneridge"), printed.at("tuneridge"));
  // The acceptance proportion of every move the schedule runs (all but the growth, the
  // rates and the multi-step moves), as printed.
  const std::map<std::string, double> accepted = block_after(stdout_of[0], "proportion accepted:");
  std::size_t ran = 0;
  for (std::size_t m = 0; m < kMoveNames.size(); ++m) {
    if (!s.move_runs(m)) continue;
    ++ran;
    EXPECT_DOUBLE_EQ(*s.acceptance[m], accepted.at(kMoveNames[m])) << kMoveNames[m];
  }
  EXPECT_EQ(ran, kMoveNames.size() - 4);
  ASSERT_EQ(accepted.size(), ran) << stdout_of[0];

  // The classic run: no tuned steps, no new settings, five proportions.
  const ParReadResult classic = read_par_file(dir.file("run2.par"));
  ASSERT_TRUE(classic.settings);
  EXPECT_FALSE(classic.settings->tuned.any());
  EXPECT_FALSE(classic.settings->rescale);
  EXPECT_FALSE(classic.settings->steps.of("tunescale"));
  EXPECT_TRUE(classic.settings->acceptance[4]);
  EXPECT_FALSE(classic.settings->acceptance[5]);

  // The JSON report carries both the set and the tuned steps of each chain.
  const auto r = run_summary({"--format", "json", "--html", "page.html", "run1", "run2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  const auto& first = report["chains"][0];
  EXPECT_EQ(first["settings"]["rescale"], 1);
  EXPECT_EQ(first["settings"]["adapt"], 1);
  EXPECT_EQ(first["settings"]["jointnode"], 1);
  EXPECT_DOUBLE_EQ(first["settings"]["tunemu"].get<double>(), 0.001);
  for (const char* step : {"tunemu", "tuneN", "tunescale", "tuneridge"})
    EXPECT_DOUBLE_EQ(first["tuned"][step].get<double>(), printed.at(step)) << step;
  EXPECT_DOUBLE_EQ(first["acceptance"]["ridge"].get<double>(), accepted.at("ridge"));
  EXPECT_DOUBLE_EQ(first["acceptance"]["exchange"].get<double>(), accepted.at("exchange"));
  const auto& second = report["chains"][1];
  EXPECT_TRUE(second["tuned"].is_null());
  EXPECT_TRUE(second["settings"]["rescale"].is_null());
  EXPECT_TRUE(second["acceptance"]["scale"].is_null());

  // The text report and the page show the tuned steps beside the set ones, and the
  // new moves' acceptance ("-" for the run without them).
  char tuned_mu[64];
  std::snprintf(tuned_mu, sizeof tuned_mu, "%.4g (from 0.001)", printed.at("tunemu"));
  const auto text = run_summary({"run1", "run2"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(contains(text.out, "Steps\n  run   rescale  adapt  jointnode")) << text.out;
  EXPECT_TRUE(contains(text.out, tuned_mu)) << text.out;
  EXPECT_TRUE(contains(text.out, "  scale  ridge  joint  exchange\n")) << text.out;
  EXPECT_TRUE(contains(text.out, "      -         -\n")) << text.out;  // run2 had neither
  const std::string page = read_file(dir.file("page.html"));
  EXPECT_TRUE(contains(page, "<th>tuneridge</th>"));
  EXPECT_TRUE(contains(page, tuned_mu));
  EXPECT_TRUE(contains(page, "<th>ridge accepted</th>"));
  EXPECT_TRUE(contains(page, "<th>exchange accepted</th>"));
}

// The steps of the growth moves: read from the echo (or their default where it leaves
// them out) and from the tuned block, and shown in the text, the page and the JSON
// beside those of a run without growth, which has none.
TEST(TunedStepsTest, TheGrowthStepsAreReadAndReported) {
  TempDir dir;
  std::vector<std::string> stdout_of;
  make_runs(dir,
            "adapt: 1\ngrowth: expansion\ngrowthprior: gamma(2,1)\nstartprior: lognormal(0,1)\ntunegrowth: 0.3\n",
            "", &stdout_of);
  const std::map<std::string, double> printed = block_after(stdout_of[0], "tuned after warm-up:");
  ASSERT_TRUE(printed.contains("tunegrowth") && printed.contains("tunestart")) << stdout_of[0];
  const ParReadResult grown = read_par_file(dir.file("run1.par"));
  ASSERT_TRUE(grown.settings);
  const RunSettings& s = *grown.settings;
  EXPECT_DOUBLE_EQ(*s.steps.of("tunegrowth"), 0.3);
  EXPECT_DOUBLE_EQ(*s.steps.of("tunestart"), 0.5);  // not given: the default it ran with
  EXPECT_DOUBLE_EQ(*s.tuned.of("tunegrowth"), printed.at("tunegrowth"));
  EXPECT_DOUBLE_EQ(*s.tuned.of("tunestart"), printed.at("tunestart"));
  EXPECT_DOUBLE_EQ(*s.sampling_steps().of("tunestart"), printed.at("tunestart"));
  const ParReadResult classic = read_par_file(dir.file("run2.par"));
  ASSERT_TRUE(classic.settings);
  EXPECT_FALSE(classic.settings->steps.of("tunegrowth"));
  EXPECT_FALSE(classic.settings->steps.of("tunestart"));

  const auto text = run_summary({"--html", "page.html", "run1", "run2"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  char tuned[96];
  std::snprintf(tuned, sizeof tuned, "%.4g (from 0.3)  %.4g (from 0.5)\n", printed.at("tunegrowth"),
                printed.at("tunestart"));
  EXPECT_TRUE(contains(text.out, tuned)) << text.out;
  EXPECT_TRUE(contains(text.out, "tunegrowth") && contains(text.out, "tunestart\n")) << text.out;
  // run2 ran no growth moves: its line of the steps ends in two "-".
  const std::size_t steps = text.out.find("\nSteps\n");
  const std::size_t at = text.out.find("\n  run2 ", steps);
  ASSERT_NE(at, std::string::npos) << text.out;
  std::istringstream run2_line(text.out.substr(at + 1, text.out.find('\n', at + 1) - at - 1));
  std::vector<std::string> cells;
  for (std::string cell; run2_line >> cell;) cells.push_back(cell);
  ASSERT_EQ(cells.size(), 7u) << text.out;
  EXPECT_EQ(cells[5], "-");
  EXPECT_EQ(cells[6], "-");
  const std::string page = read_file(dir.file("page.html"));
  EXPECT_TRUE(contains(page, "<th>tunegrowth</th><th>tunestart</th>"));

  const auto r = run_summary({"--format", "json", "run1", "run2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  const auto& first = report["chains"][0];
  EXPECT_DOUBLE_EQ(first["settings"]["tunegrowth"].get<double>(), 0.3);
  EXPECT_DOUBLE_EQ(first["settings"]["tunestart"].get<double>(), 0.5);
  for (const char* step : {"tunegrowth", "tunestart"})
    EXPECT_DOUBLE_EQ(first["tuned"][step].get<double>(), printed.at(step)) << step;
  const auto& second = report["chains"][1];
  EXPECT_FALSE(second["settings"].contains("tunegrowth"));
  EXPECT_FALSE(second["settings"].contains("tunestart"));
  EXPECT_TRUE(second["settings"]["tunescale"].is_null());
}

// Classic runs keep their five columns and show no settings they never had.
TEST(TunedStepsTest, ClassicRunsShowTheirOwnSteps) {
  TempDir dir;
  make_runs(dir, "", "tunemu: 0.0005\n");
  const auto text = run_summary({"run1", "run2"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(contains(text.out, "Steps\n  run   tunemu  tuneN\n  run1   0.001   2000\n  run2  0.0005   2000\n"))
      << text.out;
  EXPECT_FALSE(contains(text.out, "tunescale")) << text.out;
  EXPECT_FALSE(contains(text.out, "  scale  ridge")) << text.out;
  EXPECT_FALSE(contains(text.out, "adapt  ")) << text.out;
}

TEST(TunedStepsTest, RidgeAdviceOnlyWhereRescaleIsOff) {
  TempDir dir;
  const std::string advice = "ran without rescale. Setting rescale: 1";
  struct Case {
    const char* name;
    std::string extra1, extra2;
    std::vector<std::string> present, absent;
  };
  // 60 samples: theta and the tree height are far short of 400 effective draws.
  const Case cases[] = {
      {"classic", "", "", {"theta (R-hat", "tree height (R-hat", "the runs " + advice, "adapt: 1 (the steps"}, {}},
      {"rescale and adapt", kMixing, kMixing, {"bulk-ESS below 400 for theta"}, {advice}},
      {"one of each", kMixing, "", {"and run2 " + advice}, {"run1 ran", "the runs ran"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_runs(dir, c.extra1, c.extra2);
    const auto r = run_summary({"run1", "run2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& p : c.present) EXPECT_TRUE(contains(r.out, p)) << p << "\n" << r.out;
    for (const auto& a : c.absent) EXPECT_FALSE(contains(r.out, a)) << a << "\n" << r.out;
  }

  // Well-mixed chains of classic runs: nothing to advise.
  const Chains x = testing::ar1_chains(6, 4000, 0.0, 78);
  for (int k = 0; k < 2; ++k) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < 4000; ++i)
      rows.push_back({-10 + x[3 * k][i], -150 + x[1 + 3 * k][i], 0.001 * std::exp(0.1 * x[2 + 3 * k][i]),
                      5000 + 100 * x[1 + 3 * k][i], 0.4 + 0.01 * std::abs(x[3 * k][i]), 3 + 0.1 * x[2 + 3 * k][i]});
    const std::string name = "ok" + std::to_string(k + 1);
    write_file(dir.file(name), testing::sample_text(rows));
    std::filesystem::copy_file(testing::fixture("real_1.par"), dir.file(name + ".par"));
  }
  const auto good = run_summary({"ok1", "ok2"}, dir.path());
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(contains(good.out, "Steps\n  run  tunemu  tuneN\n")) << good.out;  // the settings were read
  EXPECT_FALSE(contains(good.out, "rescale: 1")) << good.out;
}

// A settings file of a finished run with the ridge moves, given settings and acceptance
// proportions, and a tuned block when `tuned` is not empty.
std::string mixing_par(const std::string& priors, int adapt, const std::string& tuned, const std::string& accepted,
                       const std::string& more_settings = "") {
  return "\nAnalysis Details\n================\nseed: 1\nsamples: 301\nwarmup: 40 \ntunemu: 0.001 \ntuneN: 2000 \n"
         "rescale: 1\nadapt: " +
         std::to_string(adapt) + "\n" + more_settings + "tunescale: 0.67\ntuneridge: 1\n\nPriors\n------\n" + priors +
         "\n" +
         (tuned.empty() ? "" : "\ntuned after warm-up:\n" + tuned) + "\nproportion accepted:\n" + accepted + "\n";
}

TEST(TunedStepsTest, AcceptanceVerdictsKnowTheTuning) {
  TempDir dir;
  for (int k = 1; k <= 2; ++k) {
    std::filesystem::copy_file(testing::fixture("four_" + std::to_string(k)), dir.file("run" + std::to_string(k)));
  }
  const std::string genealogy = "tree 0.07\ntimes 0.5\nhaplotype 0.09\n";
  const std::string tuned = "tunemu 0.0004\ntuneN 1800\ntunescale 3\ntuneridge 2.5\n";
  struct Case {
    const char* name;
    std::string par;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      // Tuned, yet far off: the warm-up was too short. A wide scale step accepted often
      // is no fault (the cap of the tuning).
      {"tuned",
       mixing_par(kPriors, 1, tuned, genealogy + "mu 0.02\nN 0.3\nscale 0.95\nridge 0.3"),
       {"run1: mu moves accepted 0.02 of the time although the warm-up tuned tunemu (now 0.0004)",
        "Lengthen the warmup"},
       {"scale moves", "Lower tunemu"}},
      // Not tuned: the setting to change, or adapt.
      {"set by hand",
       mixing_par(kPriors, 0, "", genealogy + "mu 0.3\nN 0.3\nscale 0.05\nridge 0.95"),
       {"run1: scale moves accepted 0.05 of the time: the steps are too large. Lower tunescale (now 0.67)",
        "run1: ridge moves accepted 0.95 of the time: the steps are too small to travel. Raise tuneridge (now 1)",
        "or set adapt: 1"},
       {"mu moves"}},
      // Flat priors on mu and N: the ridge move's ratio is 1, every proposal accepted.
      {"flat priors",
       mixing_par("muprior: uniform\nNprior: uniform\n", 0, "", genealogy + "mu 0.3\nN 0.3\nscale 0.3\nridge 1"),
       {"uniform priors on both mu and N"},
       {"ridge moves"}},
      // The growth moves' steps, set (tunegrowth) or left at their default (tunestart):
      // steps like any other, not moves without one.
      {"growth moves",
       mixing_par(std::string(kPriors) + "growthprior: gamma(2,1)\nstartprior: lognormal(0,1)\n", 0, "",
                  genealogy + "mu 0.3\nN 0.3\nscale 0.3\nridge 0.3\ngrowth 0.02\nstart 0.97",
                  "growth: expansion\ntunegrowth: 0.3\n"),
       {"run1: growth moves accepted 0.02 of the time: the steps are too large. Lower tunegrowth (now 0.3)",
        "run1: start moves accepted 0.97 of the time: the steps are too small to travel. Raise tunestart (now 0.5)",
        "tuneridge  tunegrowth  tunestart\n"},
       {"changes very rarely", "nearly every proposal"}},
      // The joint node moves have no step: only their extremes are reported.
      {"joint node moves",
       mixing_par(kPriors, 1, tuned, genealogy + "mu 0.3\nN 0.3\nscale 0.3\nridge 0.3\njoint 0.3\nexchange 0.004",
                  "jointnode: 1\n"),
       {"run1: exchange moves accepted 0.004 of the time: the genealogy changes very rarely this way",
        "  run   rescale  adapt  jointnode", "ridge  joint  exchange\n",
        "joint and exchange with jointnode: 1 only"},
       {"joint moves"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("run1.par"), c.par);
    write_file(dir.file("run2.par"), c.par);
    const auto r = run_summary({"run1", "run2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& p : c.present) EXPECT_TRUE(contains(r.out, p)) << p << "\n" << r.out;
    for (const auto& a : c.absent) EXPECT_FALSE(contains(r.out, a)) << a << "\n" << r.out;
  }
}

}  // namespace
}  // namespace stepco::summary
