// SPDX-License-Identifier: GPL-2.0-or-later
// The driver's iteration as exported: the schedule its observer sees, that an observer
// changes nothing, and the chain check after a move (on every move in the checked build).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/driver.hpp"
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
    for (const char* move : {"topology", "node time", "haplotype"}) {
      cycle.push_back(std::string("<") + move);
      cycle.push_back(std::string(">") + move);
    }
  for (const char* move : {"mu", "N"}) {
    cycle.push_back(std::string("<") + move);
    cycle.push_back(std::string(">") + move);
  }
  std::vector<std::string> expected;
  for (int c = 0; c < 20 * 2; ++c) expected.insert(expected.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(recorder.calls, expected);

  // The same draws and the same chain with and without an observer.
  EXPECT_EQ(plain_rng.outputs, seen_rng.outputs);
  EXPECT_EQ(rng_next(plain_rng), rng_next(seen_rng));
  EXPECT_EQ(sample_line_text(plain, 1), sample_line_text(seen, 1));
  EXPECT_EQ(plain.loglik, seen.loglik);
  EXPECT_EQ(plain_sums.tree, seen_sums.tree);
  EXPECT_EQ(plain_sums.times, seen_sums.times);
  EXPECT_EQ(plain_sums.haplotype, seen_sums.haplotype);
  EXPECT_EQ(plain_sums.mu, seen_sums.mu);
  EXPECT_EQ(plain_sums.N, seen_sums.N);
  EXPECT_GT(plain_sums.tree + plain_sums.mu, 0);  // the moves did move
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
