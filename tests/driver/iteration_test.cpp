// SPDX-License-Identifier: GPL-2.0-or-later
// The driver's iteration as exported: the schedule its observer sees, that an observer
// changes nothing, and the chain check after a move (on every move in the checked build).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/driver.hpp"
#include "input/par_format.hpp"
#include "moves/moves.hpp"
#include "support/sampler.hpp"

namespace stepco {
namespace {

RunParams small_run(int Nbetsamp, int treebetN) {
  RunParams params = testing::params_for(testing::matrix({{14, 22}, {15, 22}, {14, 23}, {17, 20}, {16, 21}}), 0.01);
  params.Nbetsamp = Nbetsamp;
  params.treebetN = treebetN;
  return params;
}

// Records the calls it gets, "<" before and ">" after a move.
class Recorder final : public MoveObserver {
 public:
  void before(MoveKind move, const ChainState&) override { calls.push_back(std::string("<") + move_name(move)); }
  void after(MoveKind move, int accepted, const ChainState&) override {
    calls.push_back(std::string(">") + move_name(move));
    EXPECT_TRUE(accepted == 0 || accepted == 1) << accepted;
  }
  std::vector<std::string> calls;
};

// What the recorder keeps of one move.
void add_call(std::vector<std::string>& calls, const char* move) {
  calls.push_back(std::string("<") + move);
  calls.push_back(std::string(">") + move);
}

TEST(Iteration, ObserverSeesEveryMoveInTheScheduleAndChangesNothing) {
  const RunParams params = small_run(2, 3);
  Rng plain_rng, seen_rng;
  rng_seed(plain_rng, 7);
  rng_seed(seen_rng, 7);
  ChainState plain = build_initial_chain(params, plain_rng);
  ChainState seen = build_initial_chain(params, seen_rng);
  AcceptanceSums plain_sums, seen_sums;
  Recorder recorder;
  for (int i = 0; i < 20; ++i) {
    run_iteration(plain, params, plain_rng, plain_sums);
    run_iteration(seen, params, seen_rng, seen_sums, &recorder);
  }

  std::vector<std::string> cycle;
  for (int k = 0; k < 3; ++k)
    for (const char* move : {"topology", "node time", "haplotype"}) add_call(cycle, move);
  for (const char* move : {"mu", "N"}) add_call(cycle, move);
  std::vector<std::string> expected;
  for (int c = 0; c < 20 * 2; ++c) expected.insert(expected.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(recorder.calls, expected);

  // The same draws and the same chain with and without an observer.
  EXPECT_EQ(plain_rng.outputs, seen_rng.outputs);
  EXPECT_EQ(rng_next(plain_rng), rng_next(seen_rng));
  EXPECT_EQ(sample_line_text(plain, 1), sample_line_text(seen, 1));
  EXPECT_EQ(plain.loglik, seen.loglik);
  EXPECT_EQ(plain_sums, seen_sums);
  EXPECT_GT(plain_sums[MoveKind::topology] + plain_sums[MoveKind::mu], 0);  // the moves did move
}

// With rescale and jointnode: the joint node moves end every sweep, the tree-scale and
// ridge moves every cycle.
TEST(Iteration, EveryMoveRunsInItsPhase) {
  RunParams params = small_run(2, 2);
  params.rescale = 1;
  params.jointnode = 1;
  Rng rng = testing::seeded(5);
  ChainState chain = build_initial_chain(params, rng);
  AcceptanceSums sums;
  Recorder recorder;
  run_iteration(chain, params, rng, sums, &recorder);
  std::vector<std::string> expected;
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 2; ++k)
      for (const char* move : {"topology", "node time", "haplotype", "joint", "exchange"}) add_call(expected, move);
    for (const char* move : {"mu", "N", "tree scale", "ridge"}) add_call(expected, move);
  }
  EXPECT_EQ(recorder.calls, expected);
}

// Estimated rates of six loci: three trades end every cycle, and the acceptance block's
// proportion is over all of them.
TEST(Iteration, EveryRateHasATradeEachCycle) {
  RunParams params = testing::params_for(
      testing::matrix({{14, 22, 9, 11, 30, 12}, {15, 22, 9, 12, 31, 12}, {14, 23, 10, 11, 30, 13}, {17, 20, 9, 11, 29, 12}}),
      0.01);
  params.Nbetsamp = 2;
  params.treebetN = 1;
  params.locusrateprior = "dirichlet(2)";
  params.given_keys.push_back("locusrateprior");
  Rng rng = testing::seeded(3);
  ChainState chain = build_initial_chain(params, rng);
  AcceptanceSums sums;
  Recorder recorder;
  run_iteration(chain, params, rng, sums, &recorder);
  std::vector<std::string> expected;
  for (int c = 0; c < 2; ++c)
    for (const char* move : {"topology", "node time", "haplotype", "mu", "N", "rates", "rates", "rates"})
      add_call(expected, move);
  EXPECT_EQ(recorder.calls, expected);

  for (int i = 1; i < 40; ++i) run_iteration(chain, params, rng, sums);
  ASSERT_GT(sums[MoveKind::locus_rates], 0.0);
  const std::string text = acceptance_text(sums, 40, params);
  const std::size_t at = text.find("\nrates ");
  ASSERT_NE(at, std::string::npos) << text;
  const auto line = read_named_value_line(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
  ASSERT_TRUE(line.has_value()) << text;
  EXPECT_NEAR(line->second, sums[MoveKind::locus_rates] / (40 * 2 * 3), 1e-5) << text;
  EXPECT_LE(line->second, 1.0);
}

// The summary's columns and the acceptance block rely on the moves of every run being the
// first rows, with every optional move after them.
// Every row has its function, and a step its starting value.
TEST(Iteration, TheMovesOfEveryRunComeFirstAndEveryRowIsComplete) {
  ASSERT_GT(kEveryRunMoves, 0u);
  for (std::size_t m = 0; m < kMoveCount; ++m) {
    const MoveRow& row = kMoveTable[m];
    EXPECT_EQ(m < kEveryRunMoves, row.enabled == nullptr) << row.name;
    EXPECT_NE(row.run, nullptr) << row.name;
    EXPECT_EQ(has_step(row), row.initial_step != nullptr) << row.name;
  }
}

// A substitute runs in its move's place with the move's step, and counts as that move;
// one that makes the move's own draws leaves the chain as the move would.
TEST(Iteration, ASubstituteTakesItsMovesPlace) {
  RunParams params = small_run(3, 2);
  params.rescale = 1;
  Rng plain_rng = testing::seeded(9), hooked_rng = testing::seeded(9);
  ChainState plain = build_initial_chain(params, plain_rng);
  ChainState hooked = build_initial_chain(params, hooked_rng);
  MoveSteps plain_steps = initial_steps(params), hooked_steps = initial_steps(params);
  plain_steps[MoveKind::ridge] = hooked_steps[MoveKind::ridge] = 0.7;
  AcceptanceSums plain_sums, hooked_sums;
  std::vector<double> steps_seen;
  MoveHooks hooks;
  hooks.substitute = MoveSubstitute{MoveKind::ridge, [&](ChainState& chain, double step, Rng& rng) {
                                      steps_seen.push_back(step);
                                      return update_ridge(chain, step, rng);
                                    }};
  for (int i = 0; i < 10; ++i) {
    run_iteration(plain, params, plain_steps, nullptr, plain_rng, plain_sums);
    run_iteration(hooked, params, hooked_steps, nullptr, hooked_rng, hooked_sums, hooks);
  }
  EXPECT_EQ(steps_seen, std::vector<double>(30, 0.7));
  EXPECT_EQ(plain_sums, hooked_sums);
  EXPECT_EQ(sample_line_text(plain, 1), sample_line_text(hooked, 1));

  // One that always refuses is counted as the ridge move's rejections, and only its.
  hooks.substitute->run = [](ChainState&, double, Rng&) { return 0; };
  AcceptanceSums refused;
  run_iteration(hooked, params, hooked_steps, nullptr, hooked_rng, refused, hooks);
  EXPECT_EQ(refused[MoveKind::ridge], 0);
  EXPECT_GT(refused[MoveKind::mu] + refused[MoveKind::N] + refused[MoveKind::topology], 0);
}

// The acceptance block: a line per move that ran, in table order, each over its own
// count of turns (sweeps for the genealogy moves, cycles for the others).
TEST(Iteration, AcceptanceBlockListsTheMovesThatRan) {
  RunParams params;
  params.Nbetsamp = 2;
  params.treebetN = 5;
  AcceptanceSums sums;
  for (std::size_t m = 0; m < kMoveCount; ++m) sums.values[m] = static_cast<double>(m + 1);
  EXPECT_EQ(acceptance_text(sums, 4, params),
            "\nproportion accepted:\ntree 0.025\ntimes 0.05\nhaplotype 0.075\nmu 0.5\nN 0.625\n");
  params.rescale = 1;
  params.jointnode = 1;
  EXPECT_EQ(acceptance_text(sums, 4, params),
            "\nproportion accepted:\ntree 0.025\ntimes 0.05\nhaplotype 0.075\nmu 0.5\nN 0.625\nscale 0.75\n"
            "ridge 0.875\njoint 0.2\nexchange 0.225\n");
  // No sampling iteration: no proportion, printed as "nan" without a sign.
  EXPECT_EQ(acceptance_text(sums, 0, RunParams{}),
            "\nproportion accepted:\ntree nan\ntimes nan\nhaplotype nan\nmu nan\nN nan\n");
}

TEST(Iteration, ChainCheckAfterAMoveNamesTheMove) {
  const RunParams params = small_run(1, 1);
  Rng rng = testing::seeded(3);
  ChainState chain = build_initial_chain(params, rng);
  EXPECT_NO_THROW(check_after_move(MoveKind::haplotype, chain));
  chain.loglik += 1.0;
  try {
    check_after_move(MoveKind::haplotype, chain);
    ADD_FAILURE() << "a spoiled log-likelihood passed";
  } catch (const InternalError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("internal error: the chain check failed after the haplotype move: loglik"))
        << message;
  }
}

TEST(Iteration, CheckedBuildStopsAtTheFirstMoveOnASpoiledChain) {
  if (!checks_every_move()) GTEST_SKIP() << "built without STEPCO_CHECK_EVERY_MOVE";
  const RunParams params = small_run(1, 1);
  Rng rng = testing::seeded(3);
  ChainState chain = build_initial_chain(params, rng);
  chain.loglik += 1.0;
  AcceptanceSums sums;
  try {
    run_iteration(chain, params, rng, sums);
    ADD_FAILURE() << "the checked iteration ran on a spoiled chain";
  } catch (const InternalError& e) {
    EXPECT_TRUE(std::string(e.what()).find("after the topology move") != std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace stepco
