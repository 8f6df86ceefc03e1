// SPDX-License-Identifier: GPL-2.0-or-later
// The option checks shared by the companion tools, on a command line of their own.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/validators.hpp"

namespace stepco::cli {
namespace {

// The value parsed from `--rate TEXT`, or the parse error's message.
std::string parse_rate(const std::string& text, double& value, const CLI::Validator& check = PositiveFiniteNumber) {
  CLI::App app{"test"};
  app.add_option("--rate", value)->check(check);
  try {
    app.parse({text, "--rate"});  // CLI11 takes the arguments in reverse order
  } catch (const CLI::ParseError& e) {
    return e.what();
  }
  return "";
}

TEST(PositiveFiniteNumber, TakesPositiveFiniteValuesAndNamesTheRule) {
  for (const auto& [text, expected] : {std::pair<std::string, double>{"2.5", 2.5}, {"1e-300", 1e-300},
                                       {"4.9e-324", 4.9e-324}, {"1e300", 1e300}}) {
    double value = 0;
    EXPECT_EQ(parse_rate(text, value), "") << text;
    EXPECT_EQ(value, expected) << text;
  }
  for (const std::string text : {"0", "-0", "0.0", "-1", "inf", "-inf", "nan", "1e400", "abc", "1x", ""}) {
    double value = 0;
    EXPECT_EQ(parse_rate(text, value), "--rate: must be a positive finite number, not " + text) << text;
  }
}

TEST(NonNegativeFiniteNumber, TakesZeroAndPositiveFiniteValuesAndNamesTheRule) {
  for (const auto& [text, expected] : {std::pair<std::string, double>{"0", 0.0}, {"-0", 0.0}, {"2.5", 2.5},
                                       {"4.9e-324", 4.9e-324}, {"1e300", 1e300}}) {
    double value = 1;
    EXPECT_EQ(parse_rate(text, value, NonNegativeFiniteNumber), "") << text;
    EXPECT_EQ(value, expected) << text;
  }
  for (const std::string text : {"-1e-300", "-1", "inf", "-inf", "nan", "1e400", "abc", ""}) {
    double value = 0;
    EXPECT_EQ(parse_rate(text, value, NonNegativeFiniteNumber), "--rate: must be a finite number >= 0, not " + text)
        << text;
  }
}

}  // namespace
}  // namespace stepco::cli
