// SPDX-License-Identifier: GPL-2.0-or-later
// The moves of the sampler, one row each: what the schedule runs, the acceptance block
// prints, the checkpoint records, the tuner adjusts and stepco-summary reads back. A new
// move is its own code and one row here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "genealogy/genealogy.hpp"
#include "input/input.hpp"
#include "moves/moves.hpp"
#include "numerics/numerics.hpp"

namespace stepco {

// The rows' kinds, in the order of the table.
enum class MoveKind {
  topology,
  node_time,
  haplotype,
  mu,
  N,
  tree_scale,
  ridge,
  node_time_haplotype,
  narrow_exchange,
  growth_rate,
  growth_start,
  locus_rates,
  multistep
};

// Where a move runs: in every genealogy sweep (treebetN per cycle), or once at the end of
// every cycle (Nbetsamp per iteration). Its acceptance proportion is over those counts.
enum class MovePhase { sweep, cycle };

// One move's turn: 1 when its proposal was accepted, 0 otherwise. `step` is the move's
// step (0 for a move without one, which ignores it).
using MoveFunction = int (*)(ChainState& chain, double step, Rng& rng);

// Whether a move runs with the run's settings; null for a move of every run (a null
// pointer, unlike two functions' addresses, compares in a constant expression).
using MoveEnabled = bool (*)(const RunParams& params);
constexpr bool with_rescale(const RunParams& params) { return params.rescale != 0; }
constexpr bool with_jointnode(const RunParams& params) { return params.jointnode != 0; }
// The growth rate and its start are moved when their priors are given.
inline bool with_growthprior(const RunParams& params) { return params.given("growthprior"); }
inline bool with_startprior(const RunParams& params) { return params.given("startprior"); }
// The relative rates of the loci are traded when their prior is given.
inline bool with_locusrateprior(const RunParams& params) { return params.given("locusrateprior"); }
// P of the multi-step model is moved when its prior is given.
inline bool with_multistepprior(const RunParams& params) { return params.given("multistepprior"); }

struct MoveRow {
  MoveKind kind;
  const char* name;    // in messages: "the chain check failed after the topology move"
  const char* label;   // its line of the acceptance block, as stepco-summary reads it
  const char* record;  // its checkpoint fields run.accepted.RECORD and run.step.RECORD
  MovePhase phase;
  MoveEnabled enabled;
  MoveFunction run;
  // For a move with a step: the step's setting (also its name on the "tuned after
  // warm-up:" lines), its value at the start, the acceptance the warm-up tunes it
  // towards (adapt: 1) and the bounds the tuning keeps it in. Null for the others.
  const char* step_setting = nullptr;
  double (*initial_step)(const RunParams&) = nullptr;
  double step_target = 0.0;
  double step_lowest = 0.0;
  double step_highest = 0.0;
  // How many times a cycle move runs in each cycle (null: once). Its acceptance
  // proportion and its tuning are over all its turns.
  int (*turns)(const RunParams&) = nullptr;
};

// The target acceptance of every tuned step.
inline constexpr double kTunedAcceptance = 0.3;

// Table order is the order of the acceptance block (the moves of every run first), of the
// checkpoint fields and of MoveKind. The schedule takes the rows of each phase in table
// order: per sweep topology, node time, haplotype [, joint, exchange]; per cycle mu, N
// [, tree scale, ridge], each row its turns in a row. The order of the moves is fixed: they all draw from one stream.
inline constexpr MoveRow kMoveTable[] = {
    {.kind = MoveKind::topology, .name = "topology", .label = "tree", .record = "tree", .phase = MovePhase::sweep,
     .enabled = nullptr, .run = [](ChainState& chain, double, Rng& rng) { return update_topology(chain, rng); }},
    {.kind = MoveKind::node_time, .name = "node time", .label = "times", .record = "times",
     .phase = MovePhase::sweep, .enabled = nullptr,
     .run = [](ChainState& chain, double, Rng& rng) { return update_node_time(chain, rng); }},
    {.kind = MoveKind::haplotype, .name = "haplotype", .label = "haplotype", .record = "haplotype",
     .phase = MovePhase::sweep, .enabled = nullptr,
     .run = [](ChainState& chain, double, Rng& rng) { return update_haplotype(chain, rng); }},
    // The random walks' steps stay positive and finite.
    {.kind = MoveKind::mu, .name = "mu", .label = "mu", .record = "mu", .phase = MovePhase::cycle,
     .enabled = nullptr, .run = update_mu, .step_setting = "tunemu",
     .initial_step = [](const RunParams& params) { return params.tunemu; }, .step_target = kTunedAcceptance,
     .step_lowest = 1e-300, .step_highest = 1e300},
    {.kind = MoveKind::N, .name = "N", .label = "N", .record = "N", .phase = MovePhase::cycle, .enabled = nullptr,
     .run = update_N, .step_setting = "tuneN", .initial_step = [](const RunParams& params) { return params.tuneN; },
     .step_target = kTunedAcceptance, .step_lowest = 1e-300, .step_highest = 1e300},
    // The half-widths of log c stay below 3 (a factor of 20), where a flat prior along a
    // ridge would otherwise let them grow without end.
    {.kind = MoveKind::tree_scale, .name = "tree scale", .label = "scale", .record = "scale",
     .phase = MovePhase::cycle, .enabled = with_rescale, .run = update_tree_scale,
     .step_setting = "tunescale", .initial_step = tree_scale_step, .step_target = kTunedAcceptance,
     .step_lowest = 1e-6, .step_highest = 3.0},
    {.kind = MoveKind::ridge, .name = "ridge", .label = "ridge", .record = "ridge", .phase = MovePhase::cycle,
     .enabled = with_rescale, .run = update_ridge, .step_setting = "tuneridge",
     .initial_step = [](const RunParams& params) { return params.tuneridge; }, .step_target = kTunedAcceptance,
     .step_lowest = 1e-6, .step_highest = 3.0},
    {.kind = MoveKind::node_time_haplotype, .name = "joint", .label = "joint", .record = "joint",
     .phase = MovePhase::sweep, .enabled = with_jointnode,
     .run = [](ChainState& chain, double, Rng& rng) { return update_node_time_haplotype(chain, rng); }},
    {.kind = MoveKind::narrow_exchange, .name = "exchange", .label = "exchange", .record = "exchange",
     .phase = MovePhase::sweep, .enabled = with_jointnode,
     .run = [](ChainState& chain, double, Rng& rng) { return update_narrow_exchange(chain, rng); }},
    // Random walks on the log scale: their steps are bounded as those of the ridges.
    {.kind = MoveKind::growth_rate, .name = "growth rate", .label = "growth", .record = "growth",
     .phase = MovePhase::cycle, .enabled = with_growthprior, .run = update_growth_rate, .step_setting = "tunegrowth",
     .initial_step = [](const RunParams& params) { return params.tunegrowth; }, .step_target = kTunedAcceptance,
     .step_lowest = 1e-6, .step_highest = 3.0},
    {.kind = MoveKind::growth_start, .name = "growth start", .label = "start", .record = "start",
     .phase = MovePhase::cycle, .enabled = with_startprior, .run = update_growth_start, .step_setting = "tunestart",
     .initial_step = [](const RunParams& params) { return params.tunestart; }, .step_target = kTunedAcceptance,
     .step_lowest = 1e-6, .step_highest = 3.0},
    // A walk on the logit of a share: a step of 3 already moves a share by a factor of 20.
    // A trade moves two rates and rescores only their loci, about a tenth of a theta
    // move's work at 20 loci: nloci / 2 trades a cycle give every rate about one turn per
    // cycle (with one trade a rate waited nloci / 2 cycles, and mixed the slowest of all).
    {.kind = MoveKind::locus_rates, .name = "rates", .label = "rates", .record = "rates", .phase = MovePhase::cycle,
     .enabled = with_locusrateprior, .run = update_locus_rates, .step_setting = "tunerates",
     .initial_step = [](const RunParams& params) { return params.tunerates; }, .step_target = kTunedAcceptance,
     .step_lowest = 1e-6, .step_highest = 3.0,
     .turns = [](const RunParams& params) { return std::max(1, params.nloci / 2); }},
    // A random walk on logit(P / U), bounded as the others on a log scale.
    {.kind = MoveKind::multistep, .name = "multistep", .label = "multistep", .record = "multistep",
     .phase = MovePhase::cycle, .enabled = with_multistepprior, .run = update_multistep,
     .step_setting = "tunemultistep", .initial_step = [](const RunParams& params) { return params.tunemultistep; },
     .step_target = kTunedAcceptance, .step_lowest = 1e-6, .step_highest = 3.0},
};

inline constexpr std::size_t kMoveCount = std::size(kMoveTable);

constexpr const MoveRow& move_row(MoveKind kind) { return kMoveTable[static_cast<std::size_t>(kind)]; }
constexpr const char* move_name(MoveKind kind) { return move_row(kind).name; }
constexpr bool has_step(const MoveRow& row) { return row.step_setting != nullptr; }
inline int move_turns(const MoveRow& row, const RunParams& params) {
  return row.turns != nullptr ? row.turns(params) : 1;
}
inline bool move_runs(const MoveRow& row, const RunParams& params) {
  return row.enabled == nullptr || row.enabled(params);
}

// The moves of every run: the first rows. Not a constant expression: a function
// pointer's comparison is none in every build (sanitized builds refuse it), so the order
// of the rows that this count relies on is checked by a test instead.
inline const std::size_t kEveryRunMoves = [] {
  std::size_t count = 0;
  while (count < kMoveCount && kMoveTable[count].enabled == nullptr) ++count;
  return count;
}();

// The labels in table order.
inline constexpr std::array<const char*, kMoveCount> kMoveLabels = [] {
  std::array<const char*, kMoveCount> labels{};
  for (std::size_t m = 0; m < kMoveCount; ++m) labels[m] = kMoveTable[m].label;
  return labels;
}();

// What the compiler can check of every row (a function pointer's comparison is no
// constant expression in a sanitized build: the test of the table checks those).
namespace move_table_checks {
constexpr bool well_formed() {
  for (std::size_t m = 0; m < kMoveCount; ++m) {
    const MoveRow& row = kMoveTable[m];
    if (static_cast<std::size_t>(row.kind) != m) return false;  // MoveKind indexes the table
    if (row.name == nullptr || row.label == nullptr || row.record == nullptr) return false;
    // The tuner adjusts a step once per cycle, from that cycle's one outcome.
    if (has_step(row) && (row.phase != MovePhase::cycle || !(row.step_lowest > 0 && row.step_lowest < row.step_highest)))
      return false;
  }
  return true;
}
}  // namespace move_table_checks
static_assert(move_table_checks::well_formed(), "a row of kMoveTable is out of place or incomplete");

// One value per move, indexed by its kind.
template <class T>
struct PerMove {
  std::array<T, kMoveCount> values{};
  T& operator[](MoveKind kind) { return values[static_cast<std::size_t>(kind)]; }
  const T& operator[](MoveKind kind) const { return values[static_cast<std::size_t>(kind)]; }
  bool operator==(const PerMove&) const = default;
};

}  // namespace stepco
