// SPDX-License-Identifier: GPL-2.0-or-later
// Checks of option values shared by the companion tools' command lines.
#pragma once

#include <cmath>
#include <string>

#include <CLI/CLI.hpp>

namespace stepco::cli {

// A finite number above 0, or from 0 on with zero_allowed; the message names the rule.
inline CLI::Validator finite_number_check(bool zero_allowed, const std::string& rule, const std::string& tag) {
  return CLI::Validator(
      [zero_allowed, rule](std::string& input) -> std::string {
        double value = 0.0;
        const bool read = CLI::detail::lexical_cast(input, value) && std::isfinite(value);
        if (read && (value > 0.0 || (zero_allowed && value == 0.0))) return {};
        return "must be a " + rule + ", not " + input;
      },
      tag, rule);
}

// A number above 0 and finite (a rate, a size, a generation time). CLI11's own
// PositiveNumber would answer 0 with the whole range of doubles written out, and lets a
// "nan" through.
inline const CLI::Validator PositiveFiniteNumber = finite_number_check(false, "positive finite number", "POSITIVE");
// The same from 0 on (a growth rate, a time), where CLI11's NonNegativeNumber has the
// same faults.
inline const CLI::Validator NonNegativeFiniteNumber =
    finite_number_check(true, "finite number >= 0", "NONNEGATIVE");

}  // namespace stepco::cli
