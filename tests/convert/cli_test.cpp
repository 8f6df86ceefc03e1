// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-convert on its command line, and the walk of README from a CSV table to a
// converged summary: stepco-convert, two stepco chains, stepco-summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::run_program;
using stepco::testing::TempDir;
using stepco::testing::write_file;

std::string fixture_path(const std::string& name) { return std::string(STEPCO_CONVERT_FIXTURES) + "/" + name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ConvertCli, WritesTheDataTheIdsAndAReport) {
  TempDir dir;
  const auto r = run_program(STEPCO_CONVERT_BINARY, {fixture_path("plain_blanks.txt"), "haps.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("haps.txt")), "14 24 11 13\n15 23 10 13\n14 24 11 14\n14 24 10 12\n");
  EXPECT_EQ(read_file(dir.file("haps.txt.ids")), "row1\nrow2\nrow3\nrow5\n");
  EXPECT_EQ(read_file(dir.file("haps.txt.loci")), "DYS19\nDYS390\nDYS391\nDYS393\n");
  EXPECT_TRUE(contains(r.out, "haplotypes: 5 read, 4 kept, 1 dropped for missing values\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "distinct haplotypes: 4\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "wrote haps.txt (4 haplotypes x 4 loci) and haps.txt.ids\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "wrote haps.txt.loci (the names of the loci)\n")) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("haps.txt.rates")));
  EXPECT_EQ(r.err, "");
}

TEST(ConvertCli, TheShippedCsvGivesTheShippedDataFile) {
  TempDir dir;
  const auto r = run_program(STEPCO_CONVERT_BINARY,
                             {stepco::testing::source_path("examples/ystr_danes_185x10.csv"), "danes.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("danes.txt")), read_file(stepco::testing::source_path("examples/ystr_danes_185x10.txt")));
  EXPECT_TRUE(contains(r.out, "haplotypes: 185 read, 185 kept\ndistinct haplotypes: 136\n")) << r.out;
}

// A table as a spreadsheet saves it: semicolons, CRLF, ";;" ending every row, an empty
// row, the ids in the third column, a haplogroup, whole counts written "15.0", DYS389 as
// DYS389a and DYS389b.
TEST(ConvertCli, ASpreadsheetExportAsItComes) {
  TempDir dir;
  const auto r = run_program(STEPCO_CONVERT_BINARY, {fixture_path("excel_like.csv"), "haps.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("haps.txt")), "14 13 16 24 11\n15 13 17 23 10\n14 12 16 24 11\n16 14 17 25 10\n");
  EXPECT_EQ(read_file(dir.file("haps.txt.ids")), "E2001\nE2002\nE2003\nE2004\n");
  EXPECT_TRUE(contains(r.out, "cells separated by semicolons, ids in column \"Kit Number\"\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "  DYS389b-DYS389a  16-17\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "note: left out column 4 (Haplogroup)")) << r.out;
}

TEST(ConvertCli, MistakesEndWithAMessageAndStatusOne) {
  TempDir dir;
  write_file(dir.file("bad.csv"), "id,DYS19,DYS390\nA,14,24\nB,14.2,24\n");
  const struct {
    std::vector<std::string> args;
    std::string message;  // on standard error
  } cases[] = {
      {{"bad.csv", "out"},
       "stepco-convert: bad.csv, row 2 (line 3, sample B), column 2 (DYS19): the microvariant \"14.2\""},
      {{"absent.csv", "out"}, "stepco-convert: absent.csv: cannot open the table\n"},
      {{"bad.csv", "out", "--missing", "sometimes"}, "--missing"},
      {{"bad.csv"}, "OUT is required"},
      {{"bad.csv", "kept", "--params", "p", "--microvariant", "drop-locus"}, ""},
  };
  for (const auto& c : cases) {
    const auto r = run_program(STEPCO_CONVERT_BINARY, c.args, dir.path());
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;  // dropping the locus is a way out
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("out")));  // nothing is written after a refusal
  EXPECT_EQ(read_file(dir.file("kept")), "24\n24\n");
  EXPECT_TRUE(read_file(dir.file("p")).starts_with("datafile: kept\n"));
  const auto help = run_program(STEPCO_CONVERT_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "--dys389")) << help.out;
}

// An output that is the table or another output is refused before anything is written,
// however it is spelled; a failure on the way leaves none of the outputs behind.
TEST(ConvertCli, RefusesOutputsOverTheTableOrEachOtherAndLeavesNothingOnFailure) {
  TempDir dir;
  const std::string table = "id,DYS19,DYS390\nA,14,24\nB,15,23\n";
  write_file(dir.file("t.csv"), table);
  write_file(dir.file("x.ids"), table);
  fs::create_symlink("t.csv", dir.file("link.csv"));
  fs::create_directory(dir.file("sub"));
  const struct {
    std::vector<std::string> args;
    std::string message;  // on standard error
  } cases[] = {
      {{"t.csv", "t.csv"}, "stepco-convert: the data file t.csv is the same file as the table t.csv; give it another name\n"},
      {{"t.csv", "./t.csv"}, "the data file ./t.csv is the same file as the table t.csv"},
      {{"t.csv", "link.csv"}, "the data file link.csv is the same file as the table t.csv"},
      {{"t.csv", "sub/../t.csv"}, "the data file sub/../t.csv is the same file as the table t.csv"},
      {{"t.csv", "out", "--params", "t.csv"}, "the parameter file t.csv is the same file as the table t.csv"},
      {{"x.ids", "x"}, "the ids file x.ids is the same file as the table x.ids"},
      {{"t.csv", "out", "--params", "out"}, "the parameter file out is the same file as the data file out"},
      {{"t.csv", "out", "--params", "./out.ids"}, "the parameter file ./out.ids is the same file as the ids file out.ids"},
      // Refused after the conversion: nothing of it may stay.
      {{"t.csv", "out", "--params", "no/such/folder/p"},
       "stepco-convert: no/such/folder/p: cannot write the parameter file (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_program(STEPCO_CONVERT_BINARY, c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(read_file(dir.file("t.csv")), table);
    EXPECT_EQ(read_file(dir.file("x.ids")), table);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.csv", "sub", "t.csv", "x.ids"}));
}

// The lines of a rates file that are no comment, their words joined by one blank.
std::string rate_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string name, rate;
    if (words >> name >> rate) out += name + " " + rate + "\n";
  }
  return out;
}

// The shipped Danish table with the shipped published rates: OUT.rates holds the rates of
// its ten loci in its order (those of examples/rates/danes_185x10_rates.txt), the
// parameter file reads them, and stepco runs on it, its loci checked against OUT.loci.
// The schedule of a parameter file that --params wrote, cut down to a short chain.
void cut_schedule(std::string& params) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"samples: ", "20"}, {"warmup: ", "10"},
                                   {"treegap: ", "5"}}) {
    const std::size_t at = params.find("\n" + key) + 1 + key.size();
    params.replace(at, params.find('\n', at) - at, value);
  }
}

TEST(ConvertCli, RatesOfTheKeptLociForStepco) {
  TempDir dir;
  fs::create_directory(dir.file("d"));
  const std::string rates = stepco::testing::source_path("examples/rates/ystr_mutation_rates.txt");
  const auto r = run_program(STEPCO_CONVERT_BINARY,
                             {stepco::testing::source_path("examples/ystr_danes_185x10.csv"), "d/danes.txt", "--rates",
                              rates, "--params", "run.param"},
                             dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "wrote d/danes.txt.loci (the names of the loci) and d/danes.txt.rates (their rates from " +
                                  rates + ")\n"))
      << r.out;
  EXPECT_EQ(read_file(dir.file("d/danes.txt.loci")),
            "DYS19\nDYS389I\nDYS389II\nDYS390\nDYS391\nDYS392\nDYS393\nDYS437\nDYS438\nDYS439\n");
  const std::string written = read_file(dir.file("d/danes.txt.rates"));
  EXPECT_EQ(written, rate_lines(read_file(stepco::testing::source_path("examples/rates/danes_185x10_rates.txt"))));
  std::string params = read_file(dir.file("run.param"));
  EXPECT_TRUE(params.starts_with("datafile: d/danes.txt\nlocusrates: d/danes.txt.rates\nsamples: 26000\nwarmup: 5200\n"))
      << params.substr(0, 200);

  // A short chain: the template's schedule cut down.
  cut_schedule(params);
  write_file(dir.file("short.param"), params);
  const auto run = stepco::testing::run_stepco_binary({"short.param", "out"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "d/danes.txt.rates")) << run.out.substr(0, 2000);

  // The check is real: the rates of two loci swapped are refused, by the names in OUT.loci.
  std::string swapped = written;
  const std::size_t second = swapped.find('\n') + 1, third = swapped.find('\n', second) + 1;
  swapped = swapped.substr(second, third - second) + swapped.substr(0, second) + swapped.substr(third);
  write_file(dir.file("d/danes.txt.rates"), swapped);
  const auto refused = stepco::testing::run_stepco_binary({"short.param", "out2"}, dir.path());
  EXPECT_NE(refused.status, 0);
  EXPECT_TRUE(contains(refused.err, "line 1 names the locus \"DYS389I\" where locus 1 of the data is \"DYS19\" "
                                    "(d/danes.txt.loci)"))
      << refused.err;
}

// --missing keep: the missing cells written as ?, counted in the report, and a
// parameter file with missing: 1 that stepco runs.
TEST(ConvertCli, MissingCellsKeptForStepco) {
  TempDir dir;
  const auto r = run_program(STEPCO_CONVERT_BINARY,
                             {fixture_path("yhrd_like.csv"), "haps.txt", "--missing", "keep", "--params", "run.param"},
                             dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "haplotypes: 8 read, 8 kept; 2 allele(s) kept missing (?)\n")) << r.out;
  EXPECT_TRUE(contains(read_file(dir.file("haps.txt")), "\n? 13 16 24 11 13 13 11 14 12 12\n"));
  std::string params = read_file(dir.file("run.param"));
  EXPECT_TRUE(params.starts_with("datafile: haps.txt\nmissing: 1\nsamples: ")) << params.substr(0, 200);
  cut_schedule(params);
  write_file(dir.file("short.param"), params);
  const auto run = stepco::testing::run_stepco_binary({"short.param", "out"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(read_file(dir.file("out.par")), "missing: 1\n"));
}

// A locus the table lacks, a bad rate, or the rates table as an output: refused with
// nothing written.
TEST(ConvertCli, RatesRefusalsLeaveNothingBehind) {
  TempDir dir;
  write_file(dir.file("t.csv"), "id,DYS19,DYS390\nA,14,24\nB,15,23\n");
  write_file(dir.file("short.txt"), "# two loci\nDYS19 0.004\nDYS391 0.003\n");
  write_file(dir.file("bad.txt"), "DYS19 0.004\n\nDYS390 -0.1\n");
  const struct {
    std::vector<std::string> args;
    std::string message;  // on standard error
  } cases[] = {
      {{"t.csv", "out", "--rates", "short.txt"},
       "stepco-convert: short.txt: no rate for the locus DYS390; it gives the rates of DYS19, DYS391"},
      {{"t.csv", "out", "--rates", "bad.txt", "--params", "p"},
       "stepco-convert: bad.txt, line 3: the rate -0.1 of DYS390 is not above 0"},
      {{"t.csv", "out", "--rates", "none.txt"}, "stepco-convert: none.txt: cannot open the rates table\n"},
      {{"t.csv", "out", "--rates", "out.rates"}, "the rates file out.rates is the same file as the rates table out.rates"},
      {{"t.csv", "out", "--params", "out.loci"}, "the parameter file out.loci is the same file as the locus names file"},
  };
  write_file(dir.file("out.rates"), "DYS19 0.004\nDYS390 0.002\n");
  for (const auto& c : cases) {
    const auto r = run_program(STEPCO_CONVERT_BINARY, c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  for (const char* name : {"out", "out.ids", "out.loci", "p"}) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  EXPECT_EQ(read_file(dir.file("out.rates")), "DYS19 0.004\nDYS390 0.002\n");

  // --rates without --params still writes the rates.
  write_file(dir.file("all.txt"), "DYS390 2e-3\nDYS19 4e-3\n");
  const auto r = run_program(STEPCO_CONVERT_BINARY, {"t.csv", "kept", "--rates", "all.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("kept.rates")), "DYS19 4e-3\nDYS390 2e-3\n");
  EXPECT_EQ(read_file(dir.file("kept.loci")), "DYS19\nDYS390\n");
}

// The commands of README's walk-through, on a table of 24 Danish haplotypes with a
// multi-copy locus, a population column and two missing values: the parameter file
// written for it, four chains with seeds 1 to 4, and a summary that finds them converged,
// with the TMRCA in years and the genealogies as trees.
TEST(Walkthrough, FromACsvTableToAConvergedSummaryWithTreesAndYears) {
  TempDir dir;
  fs::copy_file(fixture_path("walkthrough.csv"), dir.path() / "mydata.csv");
  const auto convert =
      run_program(STEPCO_CONVERT_BINARY, {"mydata.csv", "haps.txt", "--params", "run.param"}, dir.path());
  ASSERT_EQ(convert.status, 0) << convert.err;
  EXPECT_TRUE(contains(convert.out, "haplotypes: 24 read, 22 kept, 2 dropped for missing values")) << convert.out;
  EXPECT_TRUE(contains(convert.out, "wrote run.param (3000 samples after a warm-up of 600): run four chains"))
      << convert.out;

  // Each chain's parameter file: the same with its own seed.
  const std::string params = read_file(dir.file("run.param"));
  const std::size_t seed = params.find("\nseed: 1\n");
  ASSERT_NE(seed, std::string::npos) << params;
  constexpr int kChains = 4;
  std::vector<std::future<stepco::testing::RunResult>> chains;
  std::vector<std::string> runs;
  for (int k = 1; k <= kChains; ++k) {
    const std::string n = std::to_string(k);
    write_file(dir.file("run" + n + ".param"), std::string(params).replace(seed, 9, "\nseed: " + n + "\n"));
    runs.push_back("chain" + n);
    chains.push_back(std::async(std::launch::async, [&dir, n] {
      return run_program(STEPCO_MAIN_BINARY, {"run" + n + ".param", "chain" + n}, dir.path());
    }));
  }
  for (auto& c : chains) {
    const auto r = c.get();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no near-miss warning for any key or note of the template
  }

  std::vector<std::string> args = runs;
  for (const char* option : {"--generation-time", "30", "--trees", "trees.nex", "--summary-tree", "tree.nex", "--html",
                             "summary.html"})
    args.emplace_back(option);
  const auto summary = run_program(STEPCO_SUMMARY_BINARY, args, dir.path());
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_FALSE(contains(summary.out, "R-hat above")) << summary.out;
  EXPECT_FALSE(contains(summary.out, "ESS below")) << summary.out;
  EXPECT_TRUE(contains(summary.out, "years")) << summary.out;
  EXPECT_TRUE(fs::exists(dir.file("summary.html")));
  // 250 genealogies a chain, less a burn-in of at most a tenth, named by the table's ids.
  const std::string trees = read_file(dir.file("trees.nex"));
  std::size_t count = 0;
  for (std::size_t p = trees.find("TREE STATE_"); p != std::string::npos; p = trees.find("TREE STATE_", p + 1)) ++count;
  EXPECT_GE(count, 900u);
  EXPECT_LE(count, 1000u);
  EXPECT_TRUE(contains(trees, "    DK024\n")) << trees.substr(0, 400);
  EXPECT_TRUE(contains(read_file(dir.file("tree.nex")), "TREE MCC = "));

  args.insert(args.begin(), {"--format", "json"});
  const auto json = run_program(STEPCO_SUMMARY_BINARY, args, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(contains(json.out, "\"converged\": true")) << json.out.substr(0, 2000);
  EXPECT_TRUE(contains(json.out, "\"tmrca_years\"")) << json.out.substr(0, 2000);
}

}  // namespace
