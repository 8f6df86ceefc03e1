// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a run's settings file (RUN.par): the settings echo written at start-up, the
// steps tuned in the warm-up (adapt: 1) and the acceptance proportions appended at the
// end of the run.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/move_table.hpp"
#include "input/par_format.hpp"

namespace stepco::summary {

// The moves in the order of the acceptance summary, by the labels stepco prints: the five
// of every run, the tree-scale and ridge moves with rescale: 1, the joint node moves with
// jointnode: 1.
inline constexpr std::array<const char*, kMoveCount> kMoveNames = kMoveLabels;
inline const std::size_t kClassicMoves = kEveryRunMoves;
// The moves the JSON report lists for every run, null where they did not run: those
// before the rates move, as its reports always have; the later ones only where they ran.
inline constexpr std::size_t kAlwaysListedMoves = static_cast<std::size_t>(MoveKind::locus_rates);

// The step of each move that has one (a row of the move table with a step setting:
// tunemu, tuneN, tunescale, tuneridge, tunegrowth, tunestart, ...), by move index.
struct Steps {
  std::array<std::optional<double>, kMoveCount> by_move;
  std::optional<double>& operator[](std::size_t m) { return by_move[m]; }
  const std::optional<double>& operator[](std::size_t m) const { return by_move[m]; }
  // By the step's setting ("tunemu"); absent for a name no move has.
  std::optional<double> of(std::string_view setting) const;
  bool any() const;
};

// The move whose step `setting` names, or kMoveCount for none.
std::size_t move_of_step(std::string_view setting);

struct RunSettings {
  std::string path;
  // Every setting the echo holds, by key, as the shared definition of its line reads it;
  // the fields below are those of them the summary uses.
  std::map<std::string, EchoedValue, std::less<>> echoed;
  std::optional<std::string> datafile;
  std::optional<long> loci, haplotypes;  // "L microsatellite loci sampled from H haplotypes"
  std::optional<long> samples, warmup, Nbetsamp, treebetN, seed, picgap;
  std::optional<double> badness;
  std::optional<long> rescale, adapt, jointnode;  // echoed only when the file sets them
  // As set: the echo, where tunemu and tuneN always are; a step echoed only when given
  // (tunegrowth, tunestart) holds its default when its move runs and the echo leaves it out.
  Steps steps;
  Steps tuned;                         // after the warm-up, with adapt: 1
  std::optional<std::string> muprior, Nprior;       // as echoed, e.g. "gamma(2,1000)"
  std::array<std::optional<double>, kMoveNames.size()> acceptance;  // absent until the run ends
  bool has_acceptance() const;
  bool rescale_on() const { return rescale.value_or(0) != 0; }
  bool adapt_on() const { return adapt.value_or(0) != 0; }
  bool jointnode_on() const { return jointnode.value_or(0) != 0; }
  // Whether move m of kMoveNames runs with these settings.
  bool move_runs(std::size_t m) const;
  // The steps the sampling phase ran with: the tuned ones where the warm-up tuned them.
  Steps sampling_steps() const;
};

// The name of an echoed prior: "gamma" for "gamma(2,1000)", "dirichlet" for "dirichlet (1,1)".
std::string prior_name(const std::string& echoed);

struct ParReadResult {
  std::optional<RunSettings> settings;  // absent when the file cannot be read at all
  std::vector<std::string> notes;       // what was missing, for the reader of the summary
};

// Parses the text of a settings file; `path` names it in the notes.
ParReadResult parse_par_text(const std::string& path, const std::string& text);

// Reads PATH; a missing or unreadable file gives a note, never an error.
ParReadResult read_par_file(const std::string& path);

}  // namespace stepco::summary
