// SPDX-License-Identifier: GPL-2.0-or-later
// Reading sample files and settings files: what is accepted, and errors that name the
// file and the line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "helpers.hpp"
#include "summary/runs/par_file.hpp"
#include "summary/runs/sample_file.hpp"
#include "summary/common/summary_error.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

std::string error_of(const std::string& text) {
  try {
    parse_sample_text("run7", text);
  } catch (const SummaryError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SampleFileTest, ReadsLinesAsStepcoWritesThem) {
  // "%g " after each number.
  const SampleFile f = parse_sample_text("run", "-11.9173 -159.001 0.00084963 9540.86 0.393748 2.69742 \n"
                                                "-12 -1.5e+02 1e-05 1e+06 4 7.5\n");
  EXPECT_EQ(f.unfinished_line, 0u);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.columns[kLogCoalescentDensity][0], -11.9173);
  EXPECT_EQ(f.columns[kLogLikelihood][1], -150.0);
  EXPECT_EQ(f.columns[kMu][0], 0.00084963);
  EXPECT_EQ(f.columns[kN][1], 1e6);
  EXPECT_EQ(f.columns[kTreeHeight][1], 4.0);
  EXPECT_EQ(f.columns[kTreeLength][1], 7.5);
}

TEST(SampleFileTest, ALastLineWithoutNewlineIsLeftOut) {
  // A run still being written: its last line may be cut anywhere, and a cut number can
  // still parse ("0.3937" of "0.393748").
  const std::string good = "1 2 3 4 5 6 \n";
  const struct {
    std::string text;
    std::size_t samples, unfinished;
  } cases[] = {
      {good + good, 2, 0},
      {good + good + "7 8 9 10 11 12", 2, 3},  // every number there, the newline not yet
      {good + "7 8 9 10 0.3937", 1, 2},        // five numbers of six
      {good + "7 8 9 1e", 1, 2},               // a number cut in its exponent
      {good + "7 8 9 10 11 12 ", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SampleFile f = parse_sample_text("run7", c.text);
    EXPECT_EQ(f.size(), c.samples);
    EXPECT_EQ(f.unfinished_line, c.unfinished);
    EXPECT_EQ(f.columns[kMu].back(), 3.0);  // the last sample read is a whole line
  }
  const SampleFile f = parse_sample_text("run7", good + good + "7 8");
  EXPECT_EQ(unfinished_line_note(f),
            "run7:3: the last line has no newline (the run is still being written, or was cut off): it is left out "
            "and 2 whole lines are read");
  EXPECT_NE(error_of("1 2 3 4 5 6").find("run7: the sample file holds no samples (only a line without its newline"),
            std::string::npos)
      << error_of("1 2 3 4 5 6");
}

TEST(SampleFileTest, BadLinesNameFileAndLine) {
  struct Case {
    std::string text, message;
  };
  const std::string good = "1 2 3 4 5 6 \n";
  const Case cases[] = {
      {good + "1 2 3 \n", "run7:2: expected six numbers, found 3"},
      {good + good + "1 2 3 4 5 6 7 \n", "run7:3: expected six numbers, found 7"},
      {good + "\n" + good, "run7:2: expected six numbers, found 0"},
      {good + "1 2 3 4 x 6 \n", "run7:2: 'x' is not a number"},
      {"1 2 3 4 5 6e \n", "run7:1: '6e' is not a number"},
      {"1,2 3 4 5 6 7\n", "run7:1: '1,2' is not a number"},
      {"", "run7: the sample file holds no samples"},
      // Numbers no sampled state holds.
      {good + "1 2 3 4 inf 6 \n", "run7:2: the tree height (column 5) is 'inf', not a positive finite number"},
      {good + "1 2 3 nan 5 6 \n", "run7:2: N (column 4) is 'nan', not a positive finite number"},
      {good + "1 2 3 -4 5 6 \n", "run7:2: N (column 4) is '-4', not a positive finite number"},
      {good + "1 -inf 3 4 5 6 \n", "run7:2: the log-likelihood (column 2) is '-inf', not a finite number"},
      {"1 2 0 4 5 6 \n", "run7:1: mu (column 3) is '0', not a positive finite number"},
      {"nan 2 3 4 5 6 \n", "run7:1: the log coalescent density (column 1) is 'nan', not a finite number"},
      {"1 2 3 4 5 -0.5 \n", "run7:1: the total branch length (column 6) is '-0.5', not a positive finite number"},
  };
  for (const Case& c : cases) EXPECT_NE(error_of(c.text).find(c.message), std::string::npos) << error_of(c.text);
}

TEST(SampleFileTest, UnreadableFileNamesThePath) {
  stepco::testing::TempDir dir;
  for (const std::string& path : {dir.file("absent"), dir.path().string()}) {
    try {
      read_sample_file(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const SummaryError& e) {
      EXPECT_NE(std::string(e.what()).find(path + ": cannot open the sample file"), std::string::npos) << e.what();
    }
  }
}

TEST(ParFileTest, ReadsTheSettingsEchoAndAcceptance) {
  // A run with every setting given and gamma priors; its acceptance proportions are
  // fixed by the seed.
  stepco::testing::TempDir dir;
  const auto run = testing::make_stepco_run(dir.path(),
                                            std::string(testing::kShortRunParams) +
                                                "seed: 5\npicgap: 30\ndatafile: indat\nmuprior: gamma(2,1000)\n"
                                                "Nprior: gamma (2, 0.0004)\ntuneN: 1500\ntunemu: 0.0008\n",
                                            "out");
  ASSERT_EQ(run.status, 0) << run.err;
  const ParReadResult r = read_par_file(dir.file("out.par"));
  ASSERT_TRUE(r.settings);
  EXPECT_TRUE(r.notes.empty());
  const RunSettings& s = *r.settings;
  EXPECT_EQ(s.seed, 5);
  EXPECT_EQ(s.samples, 60);
  EXPECT_EQ(s.warmup, 40);
  EXPECT_EQ(s.Nbetsamp, 4);
  EXPECT_EQ(s.treebetN, 5);
  EXPECT_EQ(s.picgap, 30);
  EXPECT_DOUBLE_EQ(*s.steps.of("tunemu"), 0.0008);
  EXPECT_DOUBLE_EQ(*s.steps.of("tuneN"), 1500);
  EXPECT_EQ(s.datafile, "indat");
  EXPECT_EQ(s.muprior, "gamma(2,1000)");
  EXPECT_EQ(s.Nprior, "gamma(2,0.0004)");
  const double accepted[] = {0.0675, 0.569167, 0.0925, 0.241667, 0.5125};
  for (std::size_t m = 0; m < 5; ++m) EXPECT_DOUBLE_EQ(*s.acceptance[m], accepted[m]) << kMoveNames[m];
}

TEST(ParFileTest, PriorNames) {
  EXPECT_EQ(prior_name("uniform"), "uniform");
  EXPECT_EQ(prior_name("gamma(2,1000)"), "gamma");
  EXPECT_EQ(prior_name("dirichlet (0.5,0.5)"), "dirichlet");
}

TEST(ParFileTest, ProblemsAreNotesNotErrors) {
  const std::string echo = "\nAnalysis Details\n================\nseed: 3\nsamples: 10\n\nPriors\n------\n"
                           "muprior: uniform\nNprior: lognormal(9,1)\n\n";
  // A run still going has no acceptance summary yet.
  ParReadResult unfinished = parse_par_text("r.par", echo);
  ASSERT_TRUE(unfinished.settings);
  EXPECT_FALSE(unfinished.settings->has_acceptance());
  ASSERT_EQ(unfinished.notes.size(), 1u);
  EXPECT_NE(unfinished.notes[0].find("r.par has no acceptance proportions"), std::string::npos);
  // 0/0 proportions, written "-nan", are read as nan.
  ParReadResult nan_run = parse_par_text("r.par", echo + "\nproportion accepted:\ntree -nan\ntimes -nan\n"
                                                         "haplotype -nan\nmu 0.5\nN 0.25\n\n");
  EXPECT_TRUE(std::isnan(*nan_run.settings->acceptance[0]));
  EXPECT_EQ(*nan_run.settings->acceptance[4], 0.25);
  // Something else entirely.
  ParReadResult other = parse_par_text("r.par", "hello\nworld\n");
  EXPECT_FALSE(other.settings);
  EXPECT_NE(other.notes.at(0).find("does not look like a stepco settings file"), std::string::npos);
  // No file at all.
  stepco::testing::TempDir dir;
  ParReadResult missing = read_par_file(dir.file("run.par"));
  EXPECT_FALSE(missing.settings);
  EXPECT_NE(missing.notes.at(0).find("cannot read " + dir.file("run.par") + " (No such file or directory)"),
            std::string::npos);
}

}  // namespace
}  // namespace stepco::summary
