// SPDX-License-Identifier: GPL-2.0-or-later
// The file of relative rates of the loci: its forms, its scaling to mean 1, its faults,
// and the locusrates key as the parameter file gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"
#include "input/par_format.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

using testing::fatal_message;

const std::vector<std::string> kNames = {"DYS19", "DYS390", "DYS391"};

TEST(LocusRates, FormsOfTheFileScaledToMeanOne) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    std::vector<double> expected;
    std::vector<std::string> given;  // the names the file gives, where every line gives one
  };
  const Case cases[] = {
      {"1\n2\n3\n", {}, {0.5, 1.0, 1.5}, {}},
      // Names, comments, blank lines, tabs, no final newline, a return before newlines.
      {"# rates\nDYS19 0.002  # per generation\n\n\tDYS390\t0.004\r\nDYS391 6e-3", kNames, {0.5, 1.0, 1.5}, kNames},
      // Names are checked only where they are given, and without a names file not at all.
      {"DYS19 1\n2\nDYS391 3\n", kNames, {0.5, 1.0, 1.5}, {}},
      {"A 1\nB 1\nC 1\n", {}, {1.0, 1.0, 1.0}, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> given = {"left over"};
    const DVector rates = parse_locus_rates(c.text, "r.txt", 3, c.names, "d.loci", &given);
    EXPECT_EQ(given, c.given);
    ASSERT_EQ(rates.hi(), 3);
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(rates[i], c.expected[static_cast<std::size_t>(i - 1)]);
  }
  // Rates of any scale give the same relative rates; their mean is 1.
  const DVector tiny = parse_locus_rates("0.00437\n0.00152\n0.000394\n0.00836\n", "r", 4, {}, "");
  double sum = 0.0;
  for (int i = 1; i <= 4; ++i) sum += tiny[i];
  EXPECT_NEAR(sum / 4, 1.0, 1e-15);
  EXPECT_NEAR(tiny[4] / tiny[3], 0.00836 / 0.000394, 1e-12);
}

TEST(LocusRates, FaultsNameTheFileAndTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1\n2\n", "locusrates: the file r.txt holds 2 rates for the 3 loci of the data"},
      {"1\n2\n3\n4\n", "locusrates: the file r.txt holds 4 rates for the 3 loci of the data"},
      {"# none\n", "holds 0 rates"},
      {"1\n0\n3\n", "line 2: the rate 0 is not above 0"},
      {"1\n-2\n3\n", "line 2: the rate -2 is not above 0"},
      {"1\n2\ninf\n", "line 3: the rate inf is not a finite number"},
      {"1\nnan\n3\n", "line 2: the rate nan is not a finite number"},
      {"1\n2\n1e999\n", "line 3: the rate 1e999 is not a finite number"},
      {"1\n2x\n3\n", "line 2: expected a rate, found \"2x\""},
      {"1\nDYS390\n3\n", "line 2: expected a rate, found \"DYS390\""},
      {"1\nDYS390 0.1 0.2\n3\n", "line 2: expected a rate, or a locus name and a rate"},
      {"DYS19 1\nDYS391 2\nDYS390 3\n",
       "line 2 names the locus \"DYS391\" where locus 2 of the data is \"DYS390\" (d.loci)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = fatal_message([&] { parse_locus_rates(c.text, "r.txt", 3, kNames, "d.loci"); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

class LocusRatesKey : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(data_, "1 2 3\n3 4 5\n"); }
  RunParams parse(const std::string& text) const {
    RunParams params;
    testing::messages_of([&](MessageSink& messages) { params = parse_params(text, "param", messages); });
    return params;
  }
  testing::TempDir dir_;
  std::string data_ = dir_.file("haps.txt");
};

TEST_F(LocusRatesKey, ReadAndEchoedOnlyWhenGiven) {
  const std::string base = "datafile: " + data_ + "\n";
  const RunParams without = parse(base);
  EXPECT_EQ(without.locus_rates.hi(), 0);
  EXPECT_EQ(settings_echo(without).text.find("locusrates"), std::string::npos);

  const std::string rates = dir_.file("rates.txt");
  testing::write_file(rates, "DYS19 2\nDYS390 4\nDYS391 6\n");
  const RunParams with = parse(base + "locusrates: " + rates + "\n");
  ASSERT_EQ(with.locus_rates.hi(), 3);
  EXPECT_DOUBLE_EQ(with.locus_rates[1], 0.5);
  EXPECT_DOUBLE_EQ(with.locus_rates[3], 1.5);
  const std::string echo = settings_echo(with).text;
  EXPECT_NE(echo.find("read from datafile: " + data_ + "\nlocusrates: " + rates + "\n"), std::string::npos) << echo;
  // The echoed line reads back as the setting.
  const auto line = read_setting_line("locusrates: " + rates);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->row->key, "locusrates");

  // The names beside the data file are checked against the named lines.
  testing::write_file(data_ + ".loci", "DYS19\nDYS391\nDYS390\n");
  EXPECT_NE(fatal_message([&] { parse(base + "locusrates: " + rates + "\n"); })
                .find("line 2 names the locus \"DYS390\" where locus 2 of the data is \"DYS391\" (" + data_ + ".loci)"),
            std::string::npos);
  testing::write_file(data_ + ".loci", "DYS19\nDYS390\n");
  EXPECT_NE(fatal_message([&] { parse(base + "locusrates: " + rates + "\n"); }).find("holds 2 names for the 3 loci"),
            std::string::npos);
}

TEST_F(LocusRatesKey, FaultsOfTheKey) {
  const std::string base = "datafile: " + data_ + "\n";
  EXPECT_NE(fatal_message([&] { parse(base + "locusrates: " + dir_.file("absent") + "\n"); })
                .find("locusrates: unable to open " + dir_.file("absent")),
            std::string::npos);
  EXPECT_NE(fatal_message([&] { parse(base + "locusrates:\n"); }).find("locusrates: expected a file name"),
            std::string::npos);
  EXPECT_NE(fatal_message([&] { parse(base + "locusrates " + data_ + "\n"); }).find("locusrates: expected a colon"),
            std::string::npos);
}

}  // namespace
}  // namespace stepco
