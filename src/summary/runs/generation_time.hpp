// SPDX-License-Identifier: GPL-2.0-or-later
// The generation time (years per generation) of --generation-time: read in one place,
// since other forms of it (a range, a distribution) are to come.
#pragma once

#include <string>

namespace stepco::summary {

// More years per generation than any organism has: a value above it is a slip (a rate or
// an age given instead), and would turn the TMRCA in years into an overflow.
inline constexpr double kMostYearsPerGeneration = 1000;

// Reads the option's text; throws SummaryError "--generation-time: ..." for anything
// but a positive finite number up to kMostYearsPerGeneration.
double read_generation_time(const std::string& text);

}  // namespace stepco::summary
