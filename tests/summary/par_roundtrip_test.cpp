// SPDX-License-Identifier: GPL-2.0-or-later
// The settings file written by the shared line definitions and read back by the
// summary: every key of the settings table and every move, and real runs of every
// schedule, whose files the definitions must rebuild byte for byte from what was read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "helpers.hpp"
#include "input/par_format.hpp"
#include "summary/runs/par_file.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

// A real as the settings file holds it: "%g", read back.
double through_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return std::strtod(text, nullptr);
}

// What the summary must read for `row` from the echo of `p`.
EchoedValue expected_value(const Setting& row, const RunParams& p) {
  struct Value {
    const Setting& row;
    const RunParams& p;
    EchoedValue operator()(std::string RunParams::*m) const { return p.*m; }
    EchoedValue operator()(int RunParams::*m) const { return static_cast<long>(p.*m); }
    EchoedValue operator()(double RunParams::*m) const {
      return through_text(row.echoed_value != nullptr ? row.echoed_value(p) : p.*m);
    }
    EchoedValue operator()(Prior RunParams::*m) const {
      std::string text = prior_echo(p.*m).text;
      text.pop_back();  // its newline
      return text;
    }
  };
  return std::visit(Value{row, p}, row.field);
}

// Every setting the echo of `p` writes is read back as it was, and no other.
void expect_settings_read_back(const RunSettings& s, const RunParams& p) {
  for (const Setting& row : settings_table()) {
    SCOPED_TRACE(std::string(row.key));
    const auto it = s.echoed.find(row.key);
    if (!echoes(row, p)) {
      EXPECT_EQ(it, s.echoed.end());
      continue;
    }
    ASSERT_NE(it, s.echoed.end());
    EXPECT_EQ(it->second, expected_value(row, p));
  }
  EXPECT_EQ(s.loci, p.nloci);
  EXPECT_EQ(s.haplotypes, p.nhap);
  // The fields the summary uses by name.
  EXPECT_EQ(s.samples, p.samples);
  EXPECT_EQ(s.seed, p.seed);
  EXPECT_EQ(s.datafile, p.datafile);
  EXPECT_EQ(s.steps.of("tunemu"), through_text(p.tunemu));
  EXPECT_EQ(s.badness, through_text(p.badness));
  EXPECT_EQ(s.rescale.has_value(), p.mixing_keys);
}

// The tuned block's lines, in the order stepco writes them: every move with a step.
std::vector<std::size_t> stepped_moves() {
  std::vector<std::size_t> out;
  for (std::size_t m = 0; m < kMoveCount; ++m)
    if (has_step(kMoveTable[m])) out.push_back(m);
  return out;
}

TEST(ParRoundTrip, EveryKeyAndEveryMove) {
  // Every setting away from its default, so that every line is written and a value read
  // into the wrong place shows.
  RunParams p;
  p.nloci = 7;
  p.nhap = 23;
  p.mixing_keys = true;
  int i = 0;
  for (const Setting& row : settings_table()) {
    ++i;
    struct Set {
      const Setting& row;
      RunParams& p;
      int i;
      void operator()(std::string RunParams::*m) const { p.*m = "folder/haps" + std::to_string(i) + ".txt"; }
      void operator()(int RunParams::*m) const { p.*m = row.kind == SettingKind::kSwitch ? 1 : 100 + i; }
      void operator()(double RunParams::*m) const { p.*m = 0.25 * i; }
      void operator()(Prior RunParams::*m) const { p.*m = Prior{i % 2 == 0 ? kGamma : kLognormal, 2.5, 0.0004 * i}; }
    };
    std::visit(Set{row, p, i}, row.field);
    p.given_keys.push_back(row.key);
  }
  const std::vector<std::size_t> stepped = stepped_moves();
  ASSERT_GE(stepped.size(), 6u);  // mu, N, scale, ridge, growth, start
  std::vector<double> tuned;
  std::string text = settings_echo(p).text + std::string(kTunedHeading);
  for (std::size_t k = 0; k < stepped.size(); ++k) {
    tuned.push_back(k == 0 ? 0.000412345 : 0.25 + 0.125 * static_cast<double>(k));  // as "%g" writes them
    text += named_value_line(kMoveTable[stepped[k]].step_setting, tuned[k]);
  }
  text += kAcceptanceHeading;
  for (std::size_t m = 0; m < kMoveNames.size(); ++m) text += named_value_line(kMoveNames[m], 0.015625 * (m + 1));
  text += "\n" + interruption_note("SIGTERM", 30, 60);

  const ParReadResult r = parse_par_text("run.par", text);
  ASSERT_TRUE(r.settings) << text;
  EXPECT_TRUE(r.notes.empty());
  expect_settings_read_back(*r.settings, p);
  EXPECT_EQ(r.settings->echoed.size(), settings_table().size());
  for (std::size_t k = 0; k < stepped.size(); ++k) {
    const char* setting = kMoveTable[stepped[k]].step_setting;
    EXPECT_EQ(r.settings->tuned[stepped[k]], tuned[k]) << setting;
    EXPECT_EQ(r.settings->tuned.of(setting), tuned[k]) << setting;
    // Every key was given: the set step is the echo's.
    EXPECT_EQ(r.settings->steps.of(setting), std::get<double>(r.settings->echoed.at(setting))) << setting;
  }
  for (std::size_t m = 0; m < kMoveNames.size(); ++m) EXPECT_EQ(r.settings->acceptance[m], 0.015625 * (m + 1));

  // The defaults: only the settings every run echoes.
  RunParams defaults;
  defaults.nloci = 5;
  defaults.nhap = 20;
  const ParReadResult d = parse_par_text("run.par", settings_echo(defaults).text);
  ASSERT_TRUE(d.settings);
  expect_settings_read_back(*d.settings, defaults);
  EXPECT_FALSE(d.settings->echoed.contains("treegap"));
}

// Real runs: what the summary reads from each settings file rebuilds it byte for byte
// through the line definitions, so stepco writes exactly those lines.
TEST(ParRoundTrip, RealRunsOfEverySchedule) {
  stepco::testing::TempDir dir;
  const std::string mixing = "muprior: gamma(2,1000)\nNprior: lognormal(8,0.5)\n";
  const std::string schedules[] = {
      "seed: 3\n",
      mixing + "rescale: 1\nadapt: 1\njointnode: 1\ntreegap: 10\ncheckpoint: 20\ntuneridge: 0.5\nseed: 4\n",
      mixing + "rescale: 1\ntunescale: 0.3\npicgap: 0\nbadness: 1\n",
      "adapt: 1\njointnode: 1\ntunemu: 0.0007\n",
  };
  int k = 0;
  for (const std::string& schedule : schedules) {
    SCOPED_TRACE(schedule);
    const std::string base = "run" + std::to_string(++k);
    const std::string params =
        "datafile: " + dir.file("indat") + "\n" + std::string(testing::kShortRunParams) + schedule;
    const auto run = testing::make_stepco_run(dir.path(), params, base);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string par = stepco::testing::read_file(dir.file(base + ".par"));

    const ParReadResult r = read_par_file(dir.file(base + ".par"));
    ASSERT_TRUE(r.settings);
    EXPECT_TRUE(r.notes.empty());
    const RunSettings& s = *r.settings;
    CollectedMessages messages;
    const RunParams p = parse_params(params, base + ".param", messages);
    expect_settings_read_back(s, p);

    std::string rebuilt = settings_echo(p).text;
    if (s.tuned.any()) {
      rebuilt += kTunedHeading;
      for (std::size_t m : stepped_moves())
        if (s.tuned[m]) rebuilt += named_value_line(kMoveTable[m].step_setting, *s.tuned[m]);
    }
    rebuilt += kAcceptanceHeading;
    std::size_t moves = 0;
    for (std::size_t m = 0; m < kMoveNames.size(); ++m) {
      EXPECT_EQ(s.acceptance[m].has_value(), s.move_runs(m)) << kMoveNames[m];
      if (s.acceptance[m]) {
        rebuilt += named_value_line(kMoveNames[m], *s.acceptance[m]);
        ++moves;
      }
    }
    rebuilt += "\n";
    EXPECT_EQ(par, rebuilt);
    EXPECT_GE(moves, 5u);
    // The tuned steps are there exactly when the warm-up tuned them.
    EXPECT_EQ(s.tuned.any(), p.adapt != 0);
  }
}

// A run with growth: the summary reads its settings file (the growth keys through the
// settings table, the growth moves' proportions by their labels) and reports on it.
TEST(ParRoundTrip, ARunWithGrowthIsRead) {
  stepco::testing::TempDir dir;
  const std::string params = "datafile: " + dir.file("indat") + "\n" + std::string(testing::kShortRunParams) +
                             "muprior: gamma(2,1000)\nNprior: lognormal(8,0.5)\nrescale: 1\nadapt: 1\n"
                             "growth: expansion\ngrowthstart: 0.5\ngrowthprior: gamma(2,1)\n"
                             "startprior: lognormal(0,1)\n";
  const auto run = testing::make_stepco_run(dir.path(), params, "grown");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const ParReadResult r = read_par_file(dir.file("grown.par"));
  ASSERT_TRUE(r.settings);
  EXPECT_TRUE(r.notes.empty());
  const RunSettings& s = *r.settings;
  for (const char* key : {"growth", "growthstart", "growthprior", "startprior"}) EXPECT_TRUE(s.echoed.contains(key)) << key;
  EXPECT_FALSE(s.echoed.contains("growthrate"));
  EXPECT_EQ(std::get<std::string>(s.echoed.at("growth")), "expansion");
  for (std::size_t m = 0; m < kMoveNames.size(); ++m) {
    const std::string label = kMoveNames[m];
    if (label == "growth" || label == "start") {
      EXPECT_TRUE(s.acceptance[m].has_value()) << label;
      // The growth moves run because their priors are given: the summary knows it.
      EXPECT_TRUE(s.move_runs(m)) << label;
    }
  }
  const auto summary = testing::run_summary({"grown"}, dir.path());
  EXPECT_EQ(summary.status, 0) << summary.err;
}

}  // namespace
}  // namespace stepco::summary
