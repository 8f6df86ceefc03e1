// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace stepco {
namespace {

// Valid rows for the cases whose fault lies elsewhere, so that the data cannot be what stops the
// run.
const std::string kData =
    "26 14 19 14 24\n26 14 20 15 23\n26 16 17 14 24\n27 14 20 14 24\n";
// Ends in a newline, so a case can append a faulty line or put a datafile line in front. Used
// alone, it leaves the data as the only fault.
const std::string kRun = "samples: 2\nwarmup: 1\nNbetsamp: 1\ntreebetN: 1\n";

// For param, empty means nullopt; an empty string would still create a file.
struct BadInput {
  std::optional<std::string> param;  // no parameter file when empty
  std::string data;                  // written to indat
  int status;
  std::string message;  // must appear between the banner lines on standard error
};

TEST(BadInput, EndsWithAMessageOnStandardErrorAndStatusOne) {
  // The numbers sit on either side of a limit: 99999999999 overflows a 32-bit int, while
  // 2000000000 fits one (maximum 2147483647) and so reaches the repeat count limit of 100000. 1e39
  // is above the largest float, about 3.4e38.
  const std::vector<BadInput> cases = {
      {std::nullopt, kData, 1, "unable to open input file"},
      {"datafile: indat\nsamples = 10\n", kData, 1, "error integer should be preceded by a colon"},
      {"datafile: indat\n" + kRun + "tuneN 5\n", kData, 1, "should be a colon before value "},
      {"datafile mydata\n" + kRun, kData, 1, "error reading datafile name"},
      {kRun + "muprior gamma(1,2)\n", kData, 1, "we need a prior type"},
      {"samples: many\n", kData, 1, "samples: expected a whole number after the colon, found \"many\""},
      {"seed: 1.5\n", kData, 1, "seed: expected a whole number after the colon, found \"1.5\""},
      {"samples: 1e5\n", kData, 1, "samples: expected a whole number after the colon, found \"1e5\""},
      {"samples: 99999999999\n", kData, 1, "samples: the value \"99999999999\" does not fit in an int"},
      {"tuneN: 1e39\n", kData, 1, "tuneN: the value \"1e39\" is not finite in single precision"},
      {"badness: lots\n", kData, 1, "badness: expected a number, found \"lots\""},
      {kRun + "muprior: exponential(3)\n", kData, 1,
       "muprior: unknown prior \"exponential\"; known priors are uniform, gamma(shape,rate) and lognormal(mean,sd)"},
      {kRun + "Nprior: gamma(0,1)\n", kData, 1, "Nprior: gamma(0,1) needs a shape and a rate greater than 0"},
      {kRun + "muprior: lognormal(1)\n", kData, 1, "muprior: lognormal needs two numbers"},
      {kRun + "muprior: lognormal(1,-2)\n", kData, 1, "muprior: lognormal(1,-2) needs an sd greater than 0"},
      {kRun, "1 -2\n3 4\n", 1, "This file shopuld just contain integers\nthe data file indat, line 1, column 3"},
      // A missing value in the middle of the data would leave a run on the rows before it.
      {kRun, "26 14\n27 14\n25 ?\n26 13\n26 15\n", 1,
       "the data file indat, line 3, column 4: the character '?' is not part of a whole number, and values follow it"},
      {kRun, "", 1, "the first line of the data file indat holds no integer"},
      {kRun, "\n1 2\n3 4\n", 1, "the first line of the data file indat holds no integer"},
      {kRun, "1 2 3\n", 1, "the data file indat holds only 1 haplotype; at least two are needed"},
      {kRun, "1 2\n3 99999999999\n", 1,
       "the data file indat holds a value too large for an integer at line 2: \"99999999999\""},
      {kRun, "1 2\n3 2000000000\n", 1,
       "the data file indat holds the repeat count 2000000000 at line 2, above the largest supported count of 100000"},
      {"datafile: nothere\n" + kRun, kData, 1, "error opening input file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param.value_or("<no parameter file>") + " | " + c.data);
    // A new folder for each case, so no param or output file from an earlier case can affect this
    // one.
    testing::TempDir dir;
    // The program is given the name param either way, so skipping the write is what makes the open
    // fail.
    if (c.param) testing::write_file(dir.file("param"), *c.param);
    // Written even when the data is empty, which tests a file of no bytes rather than a missing
    // one.
    testing::write_file(dir.file("indat"), c.data);
    const testing::RunResult r = testing::run_stepco_binary({"param", "out"}, dir.path());
    EXPECT_EQ(r.status, c.status);
    // Checking both ends of the text means that extra output before the first banner line or after
    // the last fails the case.
    EXPECT_TRUE(r.err.starts_with("error in stepco\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nreturning\n")) << r.err;
    // A substring search, so a case may give part of a message or span a line break. For "1 -2"
    // the minus sign is the third character, hence column 3.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.par")));  // nothing is written before the input is read
  }
}

}  // namespace
}  // namespace stepco
