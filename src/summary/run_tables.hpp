// SPDX-License-Identifier: GPL-2.0-or-later
// What the text report and the page show of each run's settings: which moves ran and
// the steps the sampling phase used (tuned in the warm-up with adapt: 1).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "summary/analysis.hpp"

namespace stepco::summary {

// Whether any run sets rescale or adapt; the columns of the newer moves and settings
// are shown only then.
bool any_mixing_settings(const Analysis& analysis);

// Moves whose acceptance is shown: the five of every run, and the tree-scale and ridge
// moves when any run has them.
std::size_t shown_moves(const Analysis& analysis);

struct StepsTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // one per run, "?" where unknown
  std::size_t left_columns = 1;
};

// Per run: rescale and adapt (when any run sets them) and the steps of the sampling
// phase, each "tuned (from set)" where the warm-up tuned it.
StepsTable steps_table(const Analysis& analysis);

}  // namespace stepco::summary
