// SPDX-License-Identifier: GPL-2.0-or-later
// The iteration: Nbetsamp cycles, each of treebetN sweeps of the sweep moves and then one
// turn of each cycle move, the moves of each phase in table order.
#include <string>

#include "driver/schedule.hpp"

namespace stepco {

// With STEPCO_CHECK_EVERY_MOVE (a build for hunting faults) every move of every run is
// followed by the full chain check.
#ifdef STEPCO_CHECK_EVERY_MOVE
constexpr bool kCheckEveryMove = true;
#else
constexpr bool kCheckEveryMove = false;
#endif

bool checks_every_move() { return kCheckEveryMove; }

void check_after_move(MoveKind move, const ChainState& chain) {
  const std::string problem = check_chain(chain);
  if (!problem.empty())
    throw InternalError(std::string("internal error: the chain check failed after the ") + move_name(move) +
                        " move: " + problem + "; this is a fault of stepco, please report it");
}

namespace {

// The rows of one phase that run with the settings, in table order.
struct PhaseMoves {
  std::array<const MoveRow*, kMoveCount> rows{};
  std::size_t count = 0;
  const MoveRow* const* begin() const { return rows.data(); }
  const MoveRow* const* end() const { return rows.data() + count; }
};

PhaseMoves phase_moves(MovePhase phase, const RunParams& params) {
  PhaseMoves moves;
  for (const MoveRow& row : kMoveTable)
    if (row.phase == phase && move_runs(row, params)) moves.rows[moves.count++] = &row;
  return moves;
}

// One move, with its hooks around it when there are any (a run has none: its moves are
// called straight from the table).
template <bool kHooked>
int run_move(const MoveRow& row, ChainState& chain, double step, Rng& rng, const MoveHooks& hooks) {
  int accepted = 0;
  if constexpr (kHooked) {
    if (hooks.observer != nullptr) hooks.observer->before(row.kind, chain);
    accepted = hooks.substitute && hooks.substitute->kind == row.kind ? hooks.substitute->run(chain, step, rng)
                                                                      : row.run(chain, step, rng);
  } else {
    accepted = row.run(chain, step, rng);
  }
  if constexpr (kCheckEveryMove) check_after_move(row.kind, chain);
  if constexpr (kHooked) {
    if (hooks.observer != nullptr) hooks.observer->after(row.kind, accepted, chain);
  }
  return accepted;
}

template <bool kHooked>
void run_cycles(ChainState& chain, const RunParams& params, MoveSteps& steps, StepTuner* tuner, Rng& rng,
                AcceptanceSums& sums, const MoveHooks& hooks) {
  const PhaseMoves sweep = phase_moves(MovePhase::sweep, params);
  const PhaseMoves cycle = phase_moves(MovePhase::cycle, params);
  for (int j = 1; j <= params.Nbetsamp; ++j) {
    for (int k = 1; k <= params.treebetN; ++k) {
      for (const MoveRow* row : sweep) sums[row->kind] += run_move<kHooked>(*row, chain, steps[row->kind], rng, hooks);
    }
    CycleAcceptance accepted;
    for (const MoveRow* row : cycle) {
      const int turns = move_turns(*row, params);
      for (int turn = 1; turn <= turns; ++turn) accepted[row->kind] += run_move<kHooked>(*row, chain, steps[row->kind], rng, hooks);
      sums[row->kind] += accepted[row->kind];
    }
    if (tuner != nullptr) tune_steps(*tuner, steps, accepted, params);
  }
}

}  // namespace

void run_iteration(ChainState& chain, const RunParams& params, MoveSteps& steps, StepTuner* tuner, Rng& rng,
                   AcceptanceSums& sums, const MoveHooks& hooks) {
  if (hooks.observer == nullptr && !hooks.substitute) {
    run_cycles<false>(chain, params, steps, tuner, rng, sums, hooks);
  } else {
    run_cycles<true>(chain, params, steps, tuner, rng, sums, hooks);
  }
}

void run_iteration(ChainState& chain, const RunParams& params, MoveSteps& steps, StepTuner* tuner, Rng& rng,
                   AcceptanceSums& sums, MoveObserver* observer) {
  MoveHooks hooks;
  hooks.observer = observer;
  run_iteration(chain, params, steps, tuner, rng, sums, hooks);
}

void run_iteration(ChainState& chain, const RunParams& params, Rng& rng, AcceptanceSums& sums,
                   MoveObserver* observer) {
  MoveSteps steps = initial_steps(params);
  run_iteration(chain, params, steps, nullptr, rng, sums, observer);
}

}  // namespace stepco
