// SPDX-License-Identifier: GPL-2.0-or-later
// The estimate most users came for, in one sentence at the top of the text report and
// the page.
#pragma once

#include <string>

#include "summary/runs/analysis.hpp"

namespace stepco::summary {

// `value` rounded to `significant` digits, in plain digits, a space between groups of
// three from 10 000 on: "1180", "35 000", "13.4", "0.00052".
std::string rounded(double value, int significant);

// "TMRCA: 1180 generations (95% HPD 260–3300), about 35 000 years with a generation
// time of 25–35 years; theta: 13.4 (95% HPD 10.2–16.4)." The TMRCA is its median, in
// years the median of the years (each draw with its own generation time).
std::string headline(const Analysis& a);

// What the years carry, with a generation time: its law and that it was drawn per
// posterior draw; empty without one.
std::string generation_time_note(const Analysis& a);

}  // namespace stepco::summary
