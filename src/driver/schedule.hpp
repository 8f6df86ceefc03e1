// SPDX-License-Identifier: GPL-2.0-or-later
// The iteration: the moves of the table in their phases, their acceptance counts, their
// steps and the tuning of the steps in the warm-up.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "driver/move_table.hpp"

namespace stepco {

// Accepted proposals of each move so far.
using AcceptanceSums = PerMove<double>;
// The step of each move that has one (0 for the others).
using MoveSteps = PerMove<double>;
// How many turns of each cycle move were accepted in one cycle (0 or 1 for a move of one
// turn; 0 for the sweep moves).
using CycleAcceptance = PerMove<int>;

// The steps of the parameter file.
MoveSteps initial_steps(const RunParams& params);

// Warm-up tuning state: the number of cycles tuned so far.
struct StepTuner {
  int cycle = 0;
};
// One Robbins-Monro update, after a warm-up cycle, of the step of every move with a step
// that runs with `params`.
void tune_steps(StepTuner& tuner, MoveSteps& steps, const CycleAcceptance& accepted, const RunParams& params);
// "tuned after warm-up:" and one line per tuned step ("tunemu 0.0004").
std::string tuned_steps_text(const MoveSteps& steps, const RunParams& params);

// "proportion accepted:" and one line per move that ran: its accepted proposals over its
// turns in `done` sampling iterations.
std::string acceptance_text(const AcceptanceSums& sums, int done, const RunParams& params);

// Sees every move of an iteration, before it and after it with its outcome (1 accepted,
// 0 rejected); tests use it to check the chain between moves. It only looks: the moves
// and their draws are the same with and without one.
class MoveObserver {
 public:
  virtual ~MoveObserver() = default;
  virtual void before(MoveKind move, const ChainState& chain) = 0;
  virtual void after(MoveKind move, int accepted, const ChainState& chain) = 0;
};

// A stand-in for one move of the schedule (the calibration harness's deliberately wrong
// moves): it runs in the move's place, with its step, and counts and is tuned as that move.
struct MoveSubstitute {
  MoveKind kind;
  std::function<int(ChainState& chain, double step, Rng& rng)> run;
};

struct MoveHooks {
  MoveObserver* observer = nullptr;
  std::optional<MoveSubstitute> substitute;
};

// One iteration with the moves' steps `steps`, adding each move's outcome to `sums`;
// with a tuner (the warm-up of adapt: 1) the steps are tuned after every cycle.
// `tuner` may be null.
void run_iteration(ChainState& chain, const RunParams& params, MoveSteps& steps, StepTuner* tuner, Rng& rng,
                   AcceptanceSums& sums, const MoveHooks& hooks);
void run_iteration(ChainState& chain, const RunParams& params, MoveSteps& steps, StepTuner* tuner, Rng& rng,
                   AcceptanceSums& sums, MoveObserver* observer = nullptr);
// The same with the steps of the parameter file, untuned.
void run_iteration(ChainState& chain, const RunParams& params, Rng& rng, AcceptanceSums& sums,
                   MoveObserver* observer = nullptr);

// Loop step for a phase of `count` iterations: advances i and returns true while i < count;
// never steps past count, so INT_MAX iterations end.
bool next_iteration(int& i, int count);

// Throws InternalError naming the move when check_chain finds a fault; with the build
// option STEPCO_CHECK_EVERY_MOVE (checks_every_move() true) every move of every run
// calls it.
void check_after_move(MoveKind move, const ChainState& chain);
bool checks_every_move();

}  // namespace stepco
