// Whole runs of the five moves in the driver's schedule on chains from the starting
// genealogy builder: every invariant is recomputed after every move, and a rejected
// move must leave the chain as it was but for the order of children.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;

IntMatrix matrix(const std::vector<std::vector<int>>& rows) {
  IntMatrix m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (int i = 1; i <= m.rows(); ++i)
    for (int j = 1; j <= m.cols(); ++j) m[i][j] = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  return m;
}

IntMatrix seven_by_three() {
  return matrix({{14, 22, 9}, {15, 22, 9}, {14, 23, 10}, {17, 20, 9},
                 {16, 21, 12}, {14, 22, 9}, {19, 24, 11}});
}

struct RunConfig {
  std::string name;
  IntMatrix data;
  double badness;
  Prior muprior;
  Prior Nprior;
  int seed;
};

const char* const kMoveNames[] = {"topology", "node time", "haplotype", "mu", "N"};

// Runs `cycles` cycles of (treebetN sweeps of topology, node time, haplotype; then mu,
// N) and returns the acceptances per move.
std::array<int, 5> run_checked(RunConfig config, int cycles, int treebetN) {
  RunParams params;
  params.nhap = config.data.rows();
  params.nloci = config.data.cols();
  params.data = std::move(config.data);
  params.badness = config.badness;
  params.muprior = config.muprior;
  params.Nprior = config.Nprior;
  Rng rng;
  rng_seed(rng, config.seed);
  ChainState chain = build_initial_chain(params, rng);
  EXPECT_EQ(check_chain(chain), "") << "starting chain";

  std::array<int, 5> accepted{};
  auto run_move = [&](int move, auto&& call) {
    ChainState before = clone_chain(chain);
    const int result = call();
    accepted[static_cast<std::size_t>(move)] += result;
    const std::string problem = check_chain(chain);
    if (!problem.empty()) return kMoveNames[move] + std::string(": ") + problem;
    if (result == 0) {
      const std::string changed = diff_modulo_child_order(chain, before);
      if (!changed.empty()) return kMoveNames[move] + std::string(" rejected but changed ") + changed;
    }
    return std::string();
  };
  for (int cycle = 0; cycle < cycles; ++cycle) {
    std::string problem;
    for (int sweep = 0; sweep < treebetN && problem.empty(); ++sweep) {
      problem = run_move(0, [&] { return update_topology(chain, rng); });
      if (problem.empty()) problem = run_move(1, [&] { return update_node_time(chain, rng); });
      if (problem.empty()) problem = run_move(2, [&] { return update_haplotype(chain, rng); });
    }
    if (problem.empty()) problem = run_move(3, [&] { return update_mu(chain, params.tunemu, rng); });
    if (problem.empty()) problem = run_move(4, [&] { return update_N(chain, params.tuneN, rng); });
    if (!problem.empty()) {
      ADD_FAILURE() << config.name << ", cycle " << cycle << ": " << problem;
      break;
    }
  }
  return accepted;
}

TEST(WholeRun, InvariantsHoldAfterEveryMove) {
  const Prior uniform{kUniform, 0, 0};
  const Prior mu_gamma{kGamma, 2.0, 1000.0};
  const Prior N_gamma{kGamma, 2.0, 0.0005};
  const Prior mu_lognormal{kLognormal, std::log(0.002), 1.0};
  const Prior N_lognormal{kLognormal, std::log(4000.0), 1.0};
  std::vector<RunConfig> configs;
  configs.push_back({"closest pairs (badness 0)", seven_by_three(), 0.0, uniform, uniform, 1});
  configs.push_back({"weighted pairs (badness 0.01)", seven_by_three(), 0.01, mu_gamma, N_gamma, 2});
  configs.push_back({"weighted pairs (badness 0.5)", seven_by_three(), 0.5, mu_lognormal, N_lognormal, 3});
  configs.push_back({"random pairs (badness 1)", seven_by_three(), 1.0, mu_gamma, N_lognormal, 4});
  configs.push_back({"two haplotypes", matrix({{12, 30, 7}, {14, 29, 7}}), 0.01, mu_gamma, N_gamma, 5});
  configs.push_back({"two haplotypes, one locus", matrix({{5}, {9}}), 1.0, mu_lognormal, N_lognormal, 6});
  configs.push_back({"one locus", matrix({{20}, {21}, {19}, {24}, {20}, {22}}), 0.01, uniform, uniform, 7});
  configs.push_back({"alleles near zero", matrix({{0, 1}, {1, 0}, {0, 0}, {2, 1}}), 0.5, mu_gamma, N_gamma, 8});

  const int cycles = 400, treebetN = 5;
  const int calls[] = {cycles * treebetN, cycles * treebetN, cycles * treebetN, cycles, cycles};
  for (const RunConfig& config : configs) {
    SCOPED_TRACE(config.name);
    RunConfig copy{config.name, config.data, config.badness, config.muprior, config.Nprior, config.seed};
    const std::array<int, 5> accepted = run_checked(std::move(copy), cycles, treebetN);
    // Both outcomes occurred for every move, so both paths were checked in every regime.
    for (std::size_t m = 0; m < 5; ++m) {
      EXPECT_GT(accepted[m], 0) << kMoveNames[m];
      EXPECT_LT(accepted[m], calls[m]) << kMoveNames[m];
    }
  }
}

}  // namespace
}  // namespace stepco
