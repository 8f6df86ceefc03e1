// SPDX-License-Identifier: GPL-2.0-or-later
// Checks of option values shared by the companion tools' command lines.
#pragma once

#include <cmath>
#include <string>

#include <CLI/CLI.hpp>

namespace stepco::cli {

// A number above 0 and finite (a rate, a size, a generation time). CLI11's own
// PositiveNumber would answer 0 with the whole range of doubles written out, and lets a
// "nan" through.
inline const CLI::Validator PositiveFiniteNumber(
    [](std::string& input) -> std::string {
      double value = 0.0;
      if (CLI::detail::lexical_cast(input, value) && std::isfinite(value) && value > 0.0) return {};
      return "must be a positive finite number, not " + input;
    },
    "POSITIVE", "positive finite number");

}  // namespace stepco::cli
