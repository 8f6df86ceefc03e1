// SPDX-License-Identifier: GPL-2.0-or-later
// The stepco-summary program: options, exit statuses, messages, the three report formats
// and the Tracer log.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;
using testing::fixture;
using testing::run_summary;

// An empty `part` is found in every text, so a case that expects no message needs its own branch
// rather than an empty string passed here.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A newline at the end adds no empty line, so "a\nb\n" and "a\nb" both give two lines. The tests
// rely on this when they take the size as a count of lines, or as the number of the last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An empty field between two tabs is kept, so the column indices stay right, but one after a final
// tab is dropped: "a\t\tb" gives three fields and "a\t" gives one.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

// Copies fixture chains into `dir` under the names given.
void copy_fixture(const TempDir& dir, const std::string& from, const std::string& to) {
  // Only the sample file is copied. No .par comes with it, so a run made this way is summarised
  // with a note that its .par cannot be read.
  write_file(dir.file(to), read_file(fixture(from)));
}

TEST(CliTest, HelpAndVersion) {
  TempDir dir;
  // The program is started with the temporary directory as its second argument here, which lets
  // the tests name runs by bare relative names and find the same names in the messages.
  const auto help = run_summary({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--burnin", "--generation-time", "--format", "--html", "--tracer", "--trees-every",
                             "--trees-count", "--no-tree-haplotypes", "--clades", "--loci", "--version", "RUN"})
    EXPECT_TRUE(contains(help.out, option)) << option;
  const auto version = run_summary({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  // The two strings are joined by the compiler, which works only while STEPCO_VERSION expands to a
  // string literal.
  EXPECT_TRUE(contains(version.out, "stepco-summary " STEPCO_VERSION)) << version.out;
}

TEST(CliTest, UsageErrorsExitWithOne) {
  TempDir dir;
  copy_fixture(dir, "four_1", "run");
  // Apart from the empty list, each case ends in a run that exists and can be read, so the option
  // before it is the only thing that can cause the failure.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--format", "xml", "run"}, {"--burnin", "-1", "run"}, {"--generation-time", "0", "run"}, {"--frobnicate", "run"}};
  for (const auto& args : cases) {
    const auto r = run_summary(args, dir.path());
    // The empty case has no args[0] to print, hence the label chosen here.
    EXPECT_EQ(r.status, 1) << (args.empty() ? "(no arguments)" : args[0]);
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST(CliTest, InputErrorsNameFileAndLine) {
  TempDir dir;
  copy_fixture(dir, "four_1", "good");
  // The first two lines hold six numbers and pass; the third holds five, which gives the
  // "short_line:3" and "found 5" of the expected message. The space before each newline must not
  // count as a field.
  write_file(dir.file("short_line"), "1 2 3 4 5 6 \n1 2 3 4 5 6 \n1 2 3 4 5 \n");
  write_file(dir.file("empty"), "");
  // A directory cannot be opened for writing as a file, whatever the permissions of the user
  // running the tests. Only the --tracer case touches this path, so the other cases with `good`
  // are not disturbed.
  std::filesystem::create_directory(dir.file("good.log"));  // in the way of the Tracer log
  write_file(dir.file("good.par"), "samples: 301\nseed: 4\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The messages are looked up anywhere in stderr, so some leave out the program name. In the
  // burn-in case 301 - 300 = 1 draw is left, below the minimum of 4. Where two runs are given the
  // first is readable, so the error must come from the second.
  const Case cases[] = {
      {{"good", "absent"}, "stepco-summary: absent: cannot open the sample file (No such file or directory)"},
      {{"good", "short_line"}, "stepco-summary: short_line:3: expected six numbers, found 5"},
      {{"empty"}, "stepco-summary: empty: the sample file holds no samples"},
      {{"--burnin", "300", "good"}, "good: 301 samples leave 1 after a burn-in of 300; at least 4 are needed"},
      {{"--html", "nodir/page.html", "good"}, "nodir/page.html: cannot write the page (No such file or directory)"},
      {{"--tracer", "good"}, "good.log: cannot write the Tracer log (Is a directory)"},
      // One of a run's other files given for the run: the error says what to give.
      {{"good.par"}, "good.par:1: 'samples:' is not a number (a sample line holds six numbers)\n"
                     "good.par is the settings file of the run good: give the run's base name, "
                     "stepco-summary good"},
  };
  for (const Case& c : cases) {
    const auto r = run_summary(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    // This holds for the --html and --tracer cases too, where the samples themselves are fine: a
    // report must not reach stdout when one of the other outputs cannot be written.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST(CliTest, AGenerationTimeIsANumberARangeOrANormalLawOfYears) {
  TempDir dir;
  copy_fixture(dir, "four_1", "run");
  // The checks differ by case. 1e308 is finite and positive, so it passes the first check and is
  // stopped by the limit of 1000. In 25-2000 the upper end breaks that limit. normal(8,3) is
  // refused because 8 - 3 * 3 = -1 is not above 0, while normal(30,3), accepted further down,
  // reaches only 30 - 9 = 21.
  const struct {
    std::string value, message;
  } cases[] = {
      {"0", "--generation-time: must be a positive finite number, not 0"},
      {"-25", "--generation-time: must be a positive finite number, not -25"},
      {"nan", "--generation-time: must be a positive finite number, not nan"},
      {"inf", "--generation-time: must be a positive finite number, not inf"},
      {"25y", "--generation-time: cannot read '25y' (a number of years, A-B for a uniform range, or normal(M,S))"},
      {"1e308", "--generation-time: 1e308 years per generation is more than any organism has (at most 1000)"},
      {"35-25", "--generation-time: the range 35-25 must run from the smaller to the larger value"},
      {"25-25", "--generation-time: the range 25-25 must run from the smaller to the larger value"},
      {"0-35", "--generation-time: the start of the range A-B must be a positive finite number, not 0"},
      {"25-2000", "--generation-time: 2000 years per generation is more than any organism has (at most 1000)"},
      {"25-35-45", "--generation-time: cannot read '25-35-45'"},
      {"normal(30,0)", "--generation-time: the sd of normal(M,S) must be a positive finite number, not 0"},
      {"normal(-30,3)", "--generation-time: the mean of normal(M,S) must be a positive finite number, not -30"},
      {"normal(8,3)", "--generation-time: normal(8,3) puts generation times of 0 or less within 3 sd of its mean"},
      {"normal(30)", "--generation-time: cannot read 'normal(30)'"},
      {"gamma(30,3)", "--generation-time: cannot read 'gamma(30,3)'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto r = run_summary({"--generation-time", c.value, "run"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at the very start, so the message must
    // open stderr. Text may follow it, which is why some expected messages stop after the quoted
    // value.
    EXPECT_EQ(r.err.rfind("stepco-summary: " + c.message, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // 1000 is the limit itself and must still be accepted.
  const auto r = run_summary({"--generation-time", "1000", "--format", "json", "run"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["generation_time"], 1000.0);
  EXPECT_EQ(report["quantities"][5]["quantity"], "tmrca_years");
  // Entry 4 is the TMRCA in generations and entry 5 the same in years, so a quantity inserted
  // before them would shift these indices. The comparison allows a few units in the last place,
  // since the mean of scaled draws and the scaled mean may round differently.
  EXPECT_DOUBLE_EQ(report["quantities"][5]["mean"].get<double>(), 1000 * report["quantities"][4]["mean"].get<double>());
  // Blanks around the parts are allowed.
  for (const std::string value : {" 25 - 35 ", "normal( 30 , 3 )"})
    EXPECT_EQ(run_summary({"--generation-time", value, "run"}, dir.path()).status, 0) << value;
}

// A generation time that is a law: the years of every draw are its TMRCA in generations
// times a generation time of its own, drawn from the law, the same in every summary.
TEST(CliTest, AGenerationTimeLawIsDrawnForEveryDrawAndTheYearsCarryIt) {
  TempDir dir;
  copy_fixture(dir, "four_1", "a");
  copy_fixture(dir, "four_2", "b");
  struct Law {
    std::string option;
    double mean, sd, lo, hi;  // of the law, and the range its draws keep to
    // A braced list of pairs that each start with a string becomes a JSON object, so this is
    // compared as a whole with the report's generation_time.
    nlohmann::json echo;
  };
  // The sd of a uniform law is its width over the square root of 12: 10 / 3.464 = 2.887 for 25-35.
  // The normal law has no ends of its own, so its draws are only held between 0 and the limit of
  // 1000.
  const Law laws[] = {{"25-35", 30, 10 / std::sqrt(12.0), 25, 35, {{"distribution", "uniform"}, {"from", 25.0}, {"to", 35.0}}},
                      {"normal(30,3)", 30, 3, 0, 1000, {{"distribution", "normal"}, {"mean", 30.0}, {"sd", 3.0}}}};
  for (const Law& law : laws) {
    SCOPED_TRACE(law.option);
    // Two chains are needed to see that their generation times differ, and --tracer is what
    // exposes the value used for each single sample.
    const std::vector<std::string> args = {"--generation-time", law.option, "--format", "json", "--tracer", "a", "b"};
    const auto r = run_summary(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["generation_time"], law.echo);
    // The same summary again: the same bytes.
    EXPECT_EQ(run_summary(args, dir.path()).out, r.out);
    // The generation time of each sample, from the Tracer logs: within the law's range,
    // with its mean and sd (to within 4 standard errors of 602 draws), and not the same
    // sequence in both chains.
    std::vector<std::vector<double>> drawn(2);
    for (std::size_t c = 0; c < 2; ++c) {
      const auto lines = lines_of(read_file(dir.file(c == 0 ? "a.log" : "b.log")));
      // One header and 301 samples. The log also holds the samples of the burn-in, so the default
      // burn-in does not reduce the number of draws checked below.
      ASSERT_EQ(lines.size(), 302u);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = fields_of(lines[i]);
        // Column 5 is the TMRCA in generations and column 6 the TMRCA in years, so their ratio
        // gives back the generation time drawn for that sample.
        const double g = std::stod(f[6]) / std::stod(f[5]);
        EXPECT_GE(g, law.lo);
        EXPECT_LE(g, law.hi);
        drawn[c].push_back(g);
      }
    }
    // Equal sequences would mean that both chains used the same random stream, which would tie
    // their years together.
    EXPECT_NE(drawn[0], drawn[1]);
    double sum = 0, squares = 0;
    for (const auto& chain : drawn)
      for (double g : chain) {
        sum += g;
        squares += g * g;
      }
    // 602 is 2 chains of 301 samples. The sd divides by n and not n - 1, a difference of about
    // 0.08%, far inside the tolerance of about 11.5% allowed for it.
    const double n = 602, mean = sum / n, sd = std::sqrt(squares / n - mean * mean);
    // For 25-35 the allowance is 4 * 2.887 / 24.54 = 0.47 years, for normal(30,3) it is 0.49.
    EXPECT_NEAR(mean, law.mean, 4 * law.sd / std::sqrt(n));
    // sd / sqrt(2n) is the standard error of an sd under a normal law. A uniform law has lighter
    // tails and a smaller error, so the bound is wider than four standard errors there.
    EXPECT_NEAR(sd, law.sd, 4 * law.sd / std::sqrt(2 * n));
    // The report says that the years carry it.
    const auto text = run_summary({"--generation-time", law.option, "a", "b"}, dir.path());
    EXPECT_TRUE(contains(text.out, "the intervals in years include its uncertainty")) << text.out;
  }
}

TEST(CliTest, TheBurnInIsATenthOfEachChainUnlessGivenAndEveryReportSaysIt) {
  TempDir dir;
  copy_fixture(dir, "four_1", "a");  // 301 samples
  copy_fixture(dir, "uneven_2", "b");  // 200 samples: a tenth of the chains as cut to it
  // The chains are first cut to the shorter one, 200 samples, and the tenth is taken of that: 20.
  // A tenth of the 301 samples of `a` would have been 30.
  const std::string note = "the burn-in is 20 samples of each chain, a tenth of it (the default: --burnin K drops "
                           "another number, --burnin 0 none)";
  const auto json = run_summary({"--format", "json", "a", "b"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["burnin"], 20);
  EXPECT_EQ(report["draws_per_chain"], 180);
  // The note holds no character that JSON escapes, so it appears unchanged in the dumped array and
  // a plain text search finds it.
  EXPECT_TRUE(contains(report["notes"].dump(), note)) << report["notes"];
  const auto text = run_summary({"a", "b"}, dir.path());
  EXPECT_TRUE(contains(text.out, "180 draws each after a burn-in of 20 samples")) << text.out;
  EXPECT_TRUE(contains(text.out, note)) << text.out;
  const auto tsv = run_summary({"--format", "tsv", "a", "b"}, dir.path());
  // In the TSV format notes go to stderr, so that stdout holds nothing but the table.
  EXPECT_TRUE(contains(tsv.err, "note: " + note)) << tsv.err;
  // The figures are those of the samples after it: the same as --burnin 20 gives.
  const auto given = nlohmann::json::parse(run_summary({"--format", "json", "--burnin", "20", "a", "b"}, dir.path()).out);
  EXPECT_EQ(given["quantities"], report["quantities"]);
  EXPECT_FALSE(contains(given["notes"].dump(), "a tenth")) << given["notes"];
  // --burnin 0 keeps every sample, and the TSV messages say so.
  const auto none = run_summary({"--format", "tsv", "--burnin", "0", "a", "b"}, dir.path());
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_TRUE(contains(none.err, "note: the burn-in is 0 samples of each chain (--burnin)\n")) << none.err;
  EXPECT_FALSE(contains(none.err, "a tenth")) << none.err;
  const auto all = nlohmann::json::parse(run_summary({"--format", "json", "--burnin", "0", "a", "b"}, dir.path()).out);
  // Without a burn-in the longer chain is still cut to the 200 samples of the shorter one.
  EXPECT_EQ(all["draws_per_chain"], 200);
}

TEST(CliTest, ARunStillBeingWrittenIsReadToItsLastWholeLine) {
  TempDir dir;
  const std::string whole = read_file(fixture("four_1"));
  // The search for the last line below starts from this final newline; without it the cut would
  // fall in the wrong place.
  ASSERT_EQ(whole.back(), '\n');
  // Cut in the middle of the last line's numbers.
  const std::size_t last_line = whole.rfind('\n', whole.size() - 2) + 1;
  write_file(dir.file("run"), whole.substr(0, last_line + 12));
  // The reference run has the same samples without the partial line, so equal figures mean that
  // the partial line was left out and not read as a shorter number.
  write_file(dir.file("done"), whole.substr(0, last_line));
  const auto r = run_summary({"--format", "json", "run"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  // The partial line keeps the number of the whole line it was cut from, so the count of lines in
  // the uncut fixture is the number the note must give.
  const std::string note = "run:" + std::to_string(lines_of(whole).size()) +
                           ": the last line has no newline (the run is still being written, or was cut off)";
  bool noted = false;
  for (const auto& n : report["notes"]) noted = noted || contains(n.get<std::string>(), note);
  EXPECT_TRUE(noted) << report["notes"];
  // The figures are those of the whole lines before it.
  const auto before = nlohmann::json::parse(run_summary({"--format", "json", "done"}, dir.path()).out);
  // Two empty lists would compare equal and prove nothing, so the list must hold something first.
  ASSERT_FALSE(report["quantities"].empty());
  EXPECT_EQ(report["quantities"], before["quantities"]);
}

TEST(CliTest, TheReportStatesTheData) {
  TempDir dir;
  const auto run = testing::make_stepco_run(dir.path(), testing::kShortRunParams, "run");
  ASSERT_EQ(run.status, 0) << run.err;
  // The distinct rows of the data, counted here from the data file.
  std::istringstream data(read_file(dir.file("indat")));
  std::set<std::vector<int>> distinct;
  std::size_t rows = 0;
  // The row is counted and stored only after all five reads succeed, so the failed read at the end
  // of the data adds nothing. The set keeps one copy of each repeated row.
  for (std::vector<int> row(5); data >> row[0] >> row[1] >> row[2] >> row[3] >> row[4]; ++rows) distinct.insert(row);
  ASSERT_EQ(rows, 20u);
  ASSERT_LT(distinct.size(), rows);  // the fixture repeats haplotypes, so the count shows
  const std::string both = "data: 20 haplotypes (" + std::to_string(distinct.size()) + " distinct) at 5 loci\n";

  const auto text = run_summary({"run"}, dir.path());
  EXPECT_TRUE(contains(text.out, both)) << text.out;
  const auto json = nlohmann::json::parse(run_summary({"--format", "json", "run"}, dir.path()).out);
  EXPECT_EQ(json["data"], (nlohmann::json{{"haplotypes", 20}, {"distinct_haplotypes", distinct.size()}, {"loci", 5}}));
  // Each file tells its part: the .par the counts, the starting genealogy the distinct.
  std::filesystem::remove(dir.file("run.iit"));
  // The order of removal matters. With the starting genealogy gone and the .par still there, the
  // line keeps its counts and loses only the distinct number; once the .par is gone too, no data
  // line is left.
  EXPECT_TRUE(contains(run_summary({"run"}, dir.path()).out, "data: 20 haplotypes at 5 loci\n"));
  std::filesystem::remove(dir.file("run.par"));
  EXPECT_FALSE(contains(run_summary({"run"}, dir.path()).out, "data:"));
}

TEST(CliTest, MissingParIsANote) {
  TempDir dir;
  copy_fixture(dir, "four_1", "run");
  const auto r = run_summary({"run"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // In the text format the notes are part of the report on stdout, unlike in the TSV format.
  EXPECT_TRUE(contains(r.out, "cannot read run.par (No such file or directory)")) << r.out;
  EXPECT_TRUE(contains(r.out, "Posterior estimates"));
  EXPECT_TRUE(contains(r.out, "R-hat"));
}

TEST(CliTest, TsvHoldsEveryQuantityAndJsonTheSameFigures) {
  TempDir dir;
  for (int k = 1; k <= 4; ++k) copy_fixture(dir, "four_" + std::to_string(k), "run" + std::to_string(k));
  const std::vector<std::string> runs = {"run1", "run2", "run3", "run4"};
  // The format must stay the second element, because it is replaced below to ask for JSON with
  // otherwise equal arguments. With a burn-in of 0 the figures are those of all 301 samples of
  // each chain.
  std::vector<std::string> args = {"--format", "tsv", "--generation-time", "25", "--burnin", "0"};
  args.insert(args.end(), runs.begin(), runs.end());
  const auto tsv = run_summary(args, dir.path());
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const auto rows = lines_of(tsv.out);
  ASSERT_EQ(rows.size(), 10u);  // header and nine quantities
  EXPECT_EQ(rows[0], "quantity\tmean\tsd\tmedian\tq2.5\tq97.5\thpd95_low\thpd95_high\tess_bulk\tess_tail\tmcse_mean\trhat");
  EXPECT_TRUE(contains(tsv.err, "note: cannot read run1.par")) << tsv.err;  // messages kept off the data
  EXPECT_TRUE(contains(tsv.err, "warning: R-hat above 1.01 for theta (1.023)")) << tsv.err;

  args[1] = "json";
  const auto js = run_summary(args, dir.path());
  ASSERT_EQ(js.status, 0) << js.err;
  const auto report = nlohmann::json::parse(js.out);
  EXPECT_EQ(report["chains"].size(), 4u);
  EXPECT_EQ(report["draws_per_chain"], 301);
  // One R-hat above 1.01, here 1.023 for theta, is enough to deny convergence.
  EXPECT_FALSE(report["converged"].get<bool>());
  ASSERT_EQ(report["quantities"].size(), 9u);
  for (std::size_t k = 0; k < 9; ++k) {
    // Row 0 is the header, so quantity k stands in row k + 1. The column indices used below follow
    // that header: 7 is hpd95_high, 9 ess_tail and 11 rhat. An "NA" would make std::stod throw, so
    // this comparison works only on chains whose figures are all defined.
    const auto fields = fields_of(rows[k + 1]);
    const auto& q = report["quantities"][k];
    EXPECT_EQ(q["quantity"], fields[0]);
    // tsv numbers read back exactly, so both formats give the same doubles.
    EXPECT_EQ(q["mean"].get<double>(), std::stod(fields[1])) << fields[0];
    EXPECT_EQ(q["hpd95"][1].get<double>(), std::stod(fields[7])) << fields[0];
    EXPECT_EQ(q["ess_tail"].get<double>(), std::stod(fields[9])) << fields[0];
    EXPECT_EQ(q["rhat"].get<double>(), std::stod(fields[11])) << fields[0];
  }
  EXPECT_EQ(report["quantities"][5]["quantity"], "tmrca_years");
  EXPECT_EQ(report["quantities"][5]["unit"], "years");
}

TEST(CliTest, UndefinedFiguresAreNaInTsvAndNullInJson) {
  TempDir dir;
  // The tree height never changes: no ESS and no R-hat.
  std::vector<std::vector<double>> rows;
  // The columns are log coalescent density, log-likelihood, mu, N, tree height and tree length.
  // Only the tree height is constant; the others change from row to row, so they keep defined
  // figures.
  for (int i = 0; i < 40; ++i) rows.push_back({-10.0 - i % 7, -150.0 + i % 5, 0.001 * (1 + i % 3), 5000.0 + i, 0.4, 3.0 + i % 4});
  write_file(dir.file("run"), testing::sample_text(rows));
  const auto tsv = run_summary({"--format", "tsv", "run"}, dir.path());
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  // Row 0 is the header and theta, mu and N come before it, so the tree height is row 4 here but
  // entry 3 in the JSON list.
  const auto height = fields_of(lines_of(tsv.out).at(4));
  ASSERT_EQ(height.at(0), "tree_height");
  // The exact text is required: a mean that picked up rounding error while adding up many values
  // of 0.4 would print with more digits and fail.
  EXPECT_EQ(height.at(1), "0.4");
  EXPECT_EQ(height.at(8), "NA");
  EXPECT_EQ(height.at(11), "NA");
  EXPECT_TRUE(contains(tsv.err, "no ESS or R-hat for tree height")) << tsv.err;
  const auto js = nlohmann::json::parse(run_summary({"--format", "json", "run"}, dir.path()).out);
  EXPECT_TRUE(js["quantities"][3]["ess_bulk"].is_null());
  EXPECT_TRUE(js["quantities"][3]["rhat"].is_null());
  EXPECT_EQ(js["quantities"][3]["sd"].get<double>(), 0.0);
}

TEST(CliTest, TracerLogHasStateAndEveryQuantity) {
  TempDir dir;
  copy_fixture(dir, "uneven_1", "a");
  copy_fixture(dir, "uneven_2", "b");
  // A generation time of 2 keeps the comparisons below exact, because doubling a double adds no
  // rounding error. A value such as 25 could make the result depend on the order of the
  // multiplications.
  const auto r = run_summary({"--tracer", "--burnin", "10", "--generation-time", "2", "a", "b"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, count] : {std::pair<std::string, std::size_t>{"a", 250}, {"b", 200}}) {
    const auto lines = lines_of(read_file(dir.file(name + ".log")));
    // The log keeps all 250 samples of `a`, although the report uses only the first 200 so that
    // both chains have equal length.
    ASSERT_EQ(lines.size(), count + 1) << name;  // every sample, burn-in included
    EXPECT_EQ(lines[0], "state\ttheta\tmu\tN\ttree_height\ttmrca_generations\ttmrca_years\ttree_length\t"
                        "log_likelihood\tlog_coalescent_density");
    const auto samples = lines_of(read_file(dir.file(name)));
    // The first, middle and last samples are enough to show a shift between the log and the sample
    // file.
    for (std::size_t i : {std::size_t{0}, count / 2, count - 1}) {
      const auto f = fields_of(lines[i + 1]);
      ASSERT_EQ(f.size(), 10u);
      // States count from 1, so sample index 0 is state 1.
      EXPECT_EQ(f[0], std::to_string(i + 1));
      std::istringstream in(samples[i]);
      // A sample line starts with the log coalescent density and then the log-likelihood, while
      // the log writes the likelihood first, in column 8, and the density in column 9. The tree
      // height is in units of N generations, hence height * N for the TMRCA.
      double logc, logl, mu, N, height, length;
      in >> logc >> logl >> mu >> N >> height >> length;
      EXPECT_EQ(std::stod(f[1]), 2 * mu * N);
      EXPECT_EQ(std::stod(f[2]), mu);
      EXPECT_EQ(std::stod(f[3]), N);
      EXPECT_EQ(std::stod(f[5]), height * N);
      EXPECT_EQ(std::stod(f[6]), height * N * 2);
      EXPECT_EQ(std::stod(f[8]), logl);
      EXPECT_EQ(std::stod(f[9]), logc);
    }
  }
  EXPECT_TRUE(contains(r.out, "cut to its first 200 samples")) << r.out;
}

// A settings file of a finished run with the given priors and acceptance proportions.
std::string par_text(const std::string& muprior, const std::string& Nprior, int seed, const std::string& acceptance) {
  // The verdicts quote tunemu 0.001 and tuneN 2000 from this text, and one case replaces the words
  // "from 20 haplotypes" in it, so changing any of these here means changing the expected messages
  // too.
  return "\nTree Details\n============\n5 microsatellite loci sampled from 20 haplotypes,\nread from datafile: indat\n\n"
         "Analysis Details\n================\nbadness: 0.01\nseed: " +
         std::to_string(seed) +
         "\nsamples: 301\nwarmup: 40 \nNbetsamp: 4 \ntreebetN: 5 \ntunemu: 0.001 \ntuneN: 2000 \npicgap: 500\n\n"
         "Priors\n------\nmuprior: " +
         muprior + "\nNprior: " + Nprior + "\n\n\nproportion accepted:\n" + acceptance + "\n";
}

TEST(CliTest, VerdictsNameTheProblemAndTheRemedy) {
  TempDir dir;
  for (int k = 1; k <= 2; ++k) copy_fixture(dir, "four_" + std::to_string(k), "run" + std::to_string(k));
  // These proportions draw no advice on tuning, so a run that uses them stays silent and any
  // advice in a case comes from the other run.
  const std::string tuned = "tree 0.07\ntimes 0.5\nhaplotype 0.09\nmu 0.4\nN 0.3\n";
  struct Case {
    std::string par1, par2;
    std::vector<std::string> present, absent;
  };
  // Each case changes few things against a quiet pair of runs. The second has mu accepted 0.02 of
  // the time, too rarely, so the step must shrink, and N 0.97, too often, so it must grow; both
  // runs also use seed 1. The third makes tree moves rare and gives the runs different priors for
  // mu. The fourth differs in the number of haplotypes only.
  const Case cases[] = {
      {par_text("uniform", "uniform", 1, tuned), par_text("uniform", "uniform", 2, tuned),
       {"uniform priors on both mu and N: the data inform only theta"},
       {"tunemu (now", "tuneN (now", "share seed"}},
      {par_text("gamma(2,1000)", "uniform", 1, "tree 0.07\ntimes 0.5\nhaplotype 0.09\nmu 0.02\nN 0.97\n"),
       par_text("gamma(2,1000)", "uniform", 1, tuned),
       {"run1: mu moves accepted 0.02 of the time: the steps are too large. Lower tunemu (now 0.001)",
        "run1: N moves accepted 0.97 of the time: the steps are too small to travel. Raise tuneN (now 2000)",
        "run1 and run2 share seed 1"},
       {"uniform priors", "run2: mu moves"}},
      {par_text("gamma(2,1000)", "uniform", 1, "tree 0.001\ntimes 0.5\nhaplotype 0.09\nmu 0.4\nN 0.3\n"),
       par_text("lognormal(-7,1)", "uniform", 2, tuned),
       {"run1: tree moves accepted 0.001 of the time", "treebetN", "the runs do not share their priors"},
       {"tunemu (now"}},
      {par_text("gamma(2,1000)", "uniform", 1, tuned),
       std::regex_replace(par_text("gamma(2,1000)", "uniform", 2, tuned), std::regex("from 20 haplotypes"),
                          "from 19 haplotypes"),
       {"the runs were not run on the same data (run1: 20 haplotypes at 5 loci and run2: 19 haplotypes at 5 loci)"},
       {"share seed"}},
  };
  for (const Case& c : cases) {
    // Both settings files are overwritten for each case while the sample files stay as they are,
    // so a change in the verdicts can come only from the settings.
    write_file(dir.file("run1.par"), c.par1);
    write_file(dir.file("run2.par"), c.par2);
    const auto r = run_summary({"run1", "run2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& p : c.present) EXPECT_TRUE(contains(r.out, p)) << p << "\n" << r.out;
    for (const auto& a : c.absent) EXPECT_FALSE(contains(r.out, a)) << a << "\n" << r.out;
  }
}

TEST(CliTest, APosteriorOfMuCloseToItsPriorGetsAVerdict) {
  TempDir dir;
  // Two chains of 2000 independent draws of ln mu = -7 + sd z: as wide as the prior, or
  // far narrower. The sd of ln mu under gamma(4, rate) is sqrt(trigamma(4)) = 0.5328.
  const Chains z = testing::ar1_chains(2, 2000, 0.0, 5);
  const std::string verdict = "the posterior of mu is close to its prior";
  // What counts is the width of the posterior against that of the prior: 0.5 / 0.5 = 1 gets the
  // verdict, 0.32 / 0.5 = 0.64 does not. The centre does not prevent it: under gamma(4,1600) the
  // mean of ln mu is 1.256 - 7.378 = -6.12, while the draws lie around -7. A uniform prior gets no
  // verdict at the same spread of 0.5.
  const struct {
    std::string prior;
    double sd;
    bool verdict;
  } cases[] = {
      {"lognormal(-7,0.5)", 0.5, true},  {"lognormal(-7,0.5)", 0.32, false}, {"lognormal(-7,0.5)", 0.05, false},
      {"gamma(4,1600)", 0.5328, true},   {"gamma(4,1600)", 0.1, false},      {"uniform", 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prior + " " + std::to_string(c.sd));
    for (int k = 0; k < 2; ++k) {
      std::vector<std::vector<double>> rows;
      for (std::size_t i = 0; i < 2000; ++i)
        rows.push_back({-10, -150, std::exp(-7 + c.sd * z[static_cast<std::size_t>(k)][i]), 5000, 0.4 + 1e-4 * static_cast<double>(i % 7), 3});
      write_file(dir.file("run" + std::to_string(k)), testing::sample_text(rows));
      // The prior of N is not uniform, so the verdict on two uniform priors cannot arise even
      // where mu has one. The seeds are 1 and 2, and the empty last argument leaves out the
      // acceptance proportions.
      write_file(dir.file("run" + std::to_string(k) + ".par"), par_text(c.prior, "gamma(2,0.0002)", k + 1, ""));
    }
    // With a generation time given the TMRCA is also reported in years, and the verdict then names
    // both units.
    const auto r = run_summary({"--generation-time", "25", "run0", "run1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contains(r.out, verdict), c.verdict) << r.out;
    if (c.verdict) {
      EXPECT_TRUE(contains(r.out, "TMRCA in generations and years is mostly the prior speaking")) << r.out;
    }
  }
}

TEST(CliTest, RunsWhoseHaplotypesDifferThoughTheirCountsAgreeGetAVerdict) {
  TempDir dir;
  for (int k = 1; k <= 2; ++k) {
    copy_fixture(dir, "four_" + std::to_string(k), "run" + std::to_string(k));
    // Both settings files name the same data file, which each case below rewrites.
    write_file(dir.file("run" + std::to_string(k) + ".par"),
               "2 microsatellite loci sampled from 3 haplotypes,\nread from datafile: data\nseed: " +
                   std::to_string(k) + "\n");
  }
  // The starting genealogies: their leaves are the data rows as each run read them.
  const auto tree = [](const std::string& second, const std::string& third) {
    // Every leaf is at depth 1.2, since 0.5 + 0.7 = 1.2. The labels after the closing brackets
    // belong to inner nodes; the leaves are 14-12 and the two given here.
    return "(('14-12':0.5,'" + second + "':0.5)'14-12':0.7,'" + third + "':1.2)'14-12';\n";
  };
  const std::string verdict = "the runs were not run on the same data (";
  // An allele that differs in a complete row gives the verdict. When the last row of the data
  // lacks its second allele, the runs may hold 14-13 and 14-11 for it without one, but a
  // difference in a complete row, 15-12 against 15-13, is still reported.
  const struct {
    std::string data, iit2, expected;  // run1.iit is tree("15-12", "14-13")
  } cases[] = {
      {"14 12\n15 12\n14 13\n", tree("15-12", "14-13"), ""},
      // One allele of a haplotype only one row has: the counts agree.
      {"14 12\n15 12\n14 13\n", tree("15-12", "14-14"), verdict + "run2's leaves hold 14-14 where run1's do not, though "
                                                                   "their counts agree)"},
      // A short last row is filled by each run in its own way.
      {"14 12\n15 12\n14\n", tree("15-12", "14-11"), ""},
      {"14 12\n15 12\n14\n", tree("15-13", "14-13"), verdict + "run2's leaves hold 15-13 where run1's do not"},
  };
  write_file(dir.file("run1.iit"), tree("15-12", "14-13"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data + c.iit2);
    write_file(dir.file("data"), c.data);
    write_file(dir.file("run2.iit"), c.iit2);
    const auto r = run_summary({"run1", "run2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The counts are the same in all cases, so they cannot tell the runs apart; only the leaves
    // can.
    EXPECT_TRUE(contains(r.out, "data: 3 haplotypes (3 distinct) at 2 loci")) << r.out;
    if (c.expected.empty())
      EXPECT_FALSE(contains(r.out, verdict)) << r.out;
    else
      EXPECT_TRUE(contains(r.out, c.expected)) << r.out;
  }
}

TEST(CliTest, ConvergenceVerdicts) {
  TempDir dir;
  // Two well-mixed chains of 4000 independent draws: no problem to report but the priors.
  const Chains x = testing::ar1_chains(6, 4000, 0.0, 77);
  for (int k = 0; k < 2; ++k) {
    std::vector<std::vector<double>> rows;
    // Each series feeds two columns, so those columns move together within a run, but successive
    // rows stay independent. The exponential keeps mu positive and the absolute value keeps the
    // tree height at 0.4 or more.
    for (std::size_t i = 0; i < 4000; ++i)
      rows.push_back({-10 + x[0 + 3 * k][i], -150 + x[1 + 3 * k][i], 0.001 * std::exp(0.1 * x[2 + 3 * k][i]),
                      5000 + 100 * x[1 + 3 * k][i], 0.4 + 0.01 * std::abs(x[0 + 3 * k][i]), 3 + 0.1 * x[2 + 3 * k][i]});
    write_file(dir.file("ok" + std::to_string(k)), testing::sample_text(rows));
  }
  const auto good = run_summary({"ok0", "ok1"}, dir.path());
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_FALSE(contains(good.out, "R-hat above")) << good.out;
  EXPECT_FALSE(contains(good.out, "ESS below")) << good.out;

  // The fixture chains: one apart in log-likelihood, all short of 400 draws of
  // log coalescent density.
  for (int k = 1; k <= 4; ++k) copy_fixture(dir, "four_" + std::to_string(k), "run" + std::to_string(k));
  // The R-hat and ESS values expected below are those of all 301 samples, so the default burn-in
  // must be switched off.
  const auto bad = run_summary({"--burnin", "0", "run1", "run2", "run3", "run4"}, dir.path());
  ASSERT_EQ(bad.status, 0) << bad.err;
  // The three names must follow each other directly, so an additional quantity listed between them
  // would fail the test.
  EXPECT_TRUE(contains(bad.out, "R-hat above 1.01 for theta (1.023), mu (1.056), log-likelihood (1.037)")) << bad.out;
  EXPECT_TRUE(contains(bad.out, "bulk-ESS below 400 for")) << bad.out;
  EXPECT_TRUE(contains(bad.out, "log coalescent density (71)")) << bad.out;
  EXPECT_TRUE(contains(bad.out, "run more chains")) << bad.out;

  // One chain: a reminder that its R-hat compares halves only.
  const auto one = run_summary({"ok0"}, dir.path());
  EXPECT_TRUE(contains(one.out, "only one chain")) << one.out;

  // The well-mixed chains, cut short by the burn-in: too few draws for the figures.
  EXPECT_FALSE(contains(good.out, "draws after the burn-in: too few")) << good.out;
  // 4000 - 3950 leaves 50 draws in each chain, which is too few even though the chains mix well.
  // The run with a burn-in of 3900 leaves 100 and gets no such verdict, so the limit lies above 50
  // and not above 100.
  const auto cut = run_summary({"--burnin", "3950", "--format", "json", "ok0", "ok1"}, dir.path());
  ASSERT_EQ(cut.status, 0) << cut.err;
  const auto report = nlohmann::json::parse(cut.out);
  EXPECT_FALSE(report["converged"].get<bool>());
  EXPECT_TRUE(contains(report["verdicts"].dump(), "each chain has only 50 draws after the burn-in: too few")) << report;
  const auto enough = run_summary({"--burnin", "3900", "--format", "json", "ok0", "ok1"}, dir.path());
  EXPECT_FALSE(contains(enough.out, "draws after the burn-in: too few")) << enough.out;
}

}  // namespace
}  // namespace stepco::summary
