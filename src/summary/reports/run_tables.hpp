// SPDX-License-Identifier: GPL-2.0-or-later
// What the text report and the page show of each run's settings: which moves ran and
// the steps the sampling phase used (tuned in the warm-up with adapt: 1).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "summary/runs/analysis.hpp"

namespace stepco::summary {

// Whether any run sets rescale, adapt or jointnode; the columns of these settings are
// shown only then.
bool any_mixing_settings(const Analysis& analysis);

// Moves (indices into kMoveNames) whose acceptance is shown: the five of every run, and
// each newer one that some run has.
std::vector<std::size_t> shown_moves(const Analysis& analysis);

// The note under a table of the shown moves' acceptances.
std::string moves_note(const std::vector<std::size_t>& moves);

// An acceptance cell: the proportion, "?" where the run should have one but it is not
// known, "-" where the move did not run.
std::string acceptance_text(const Run& run, std::size_t m, int significant);

struct StepsTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // one per run, "?" where unknown
  std::size_t left_columns = 1;
};

// Per run: rescale and adapt (when any run sets them), jointnode (when any run sets it)
// and the steps of the sampling phase (tunemu and tuneN, and those of the other moves
// some run runs), each "tuned (from set)" where the warm-up tuned it, "-" where the run
// did not run the move.
StepsTable steps_table(const Analysis& analysis);

}  // namespace stepco::summary
