// SPDX-License-Identifier: GPL-2.0-or-later
// Early rejection of topology, node-time and haplotype proposals: the moves make the plain moves'
// draws and decisions on chains of several sizes, the ratio bound lies above the ratio,
// and the bound is tight enough to reject most of the proposals that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "moves/moves.hpp"
#include "support/sampler.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;

struct Shape {
  int n;
  int nloci;
  int spread;
  double theta;
};

const Shape kShapes[] = {{6, 2, 3, 1.0}, {20, 5, 4, 4.0}, {40, 10, 6, 8.0}, {60, 20, 5, 6.0}};

// With `rated`, loci of rates 0.2 to 3 times the mean, each term at its own x; with
// `gaps`, about one allele in six summed out (missing: 1), each locus keeping one;
// `multistep`, the multi-step model at that fixed P.
struct Model {
  bool rated;
  double multistep;
};
constexpr Model kModels[] = {{false, 0.0}, {true, 0.0}, {false, 0.3}, {true, 0.1}};
std::string model_name(const Model& m) {
  return std::string(m.rated ? ", rates" : "") + (m.multistep > 0.0 ? ", multi-step " + std::to_string(m.multistep) : "");
}

ChainState shaped_chain(const Shape& shape, int seed, bool rated = false, double multistep = 0.0, bool gaps = false) {
  std::mt19937 gen(static_cast<unsigned>(seed));
  IntMatrix data = testing::random_data(gen, shape.n, shape.nloci, shape.spread);
  if (gaps) {
    for (int r = 2; r <= shape.n; ++r)
      for (int c = 1; c <= shape.nloci; ++c)
        if (gen() % 6 == 0) data[r][c] = kSummedOutAllele;
  }
  ChainState chain = testing::scored_chain(data, seed, shape.theta / 2.0, 1.0, shape.theta);
  if (rated) {
    chain.locus_rates = DVector(1, shape.nloci);
    for (int j = 1; j <= shape.nloci; ++j) chain.locus_rates[j] = j % 3 == 0 ? 3.0 : j % 3 == 1 ? 0.2 : 1.0;
    chain.loglik = tree_loglik(chain, chain.theta);
  }
  if (multistep > 0.0) {
    chain.multistep = multistep;
    chain.loglik = tree_loglik(chain, chain.theta);
  }
  return chain;
}

// The three moves in the sampler's alternation, on a chain and its copy: one with early
// rejection, one plain.
TEST(EarlyRejection, SameDrawsAndDecisionsAsThePlainMoves) {
  for (const bool gaps : {false, true})
  for (const Model& model : kModels)
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE("n " + std::to_string(shape.n) + " loci " + std::to_string(shape.nloci) + model_name(model) +
                 (gaps ? ", missing alleles" : ""));
    ChainState early = shaped_chain(shape, 3 + shape.n, model.rated, model.multistep, gaps);
    ChainState plain = clone_chain(early);
    Rng rng_early = testing::seeded(29);
    Rng rng_plain = rng_early;
    int accepted = 0;
    const int rounds = 1500;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const int topology = update_topology(early, rng_early);
      ASSERT_EQ(topology, update_topology_plain(plain, rng_plain));
      const int times = update_node_time(early, rng_early);
      ASSERT_EQ(times, update_node_time_plain(plain, rng_plain));
      const int haplotype = update_haplotype(early, rng_early);
      ASSERT_EQ(haplotype, update_haplotype_plain(plain, rng_plain));
      ASSERT_TRUE(testing::same_state(rng_early, rng_plain));
      accepted += topology + times + haplotype;
      if (round % 100 == 0) {
        ASSERT_EQ(diff_modulo_child_order(early, plain), "");
      }
    }
    EXPECT_EQ(diff_modulo_child_order(early, plain), "");
    EXPECT_EQ(check_chain(early), "");
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 3 * rounds);
  }
}

// The bound of every proposal against its ratio; most failing proposals are caught.
TEST(EarlyRejection, TopologyBoundIsAboveTheRatioAndRejectsMostFailures) {
  for (const Model& model : kModels)
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE("n " + std::to_string(shape.n) + " loci " + std::to_string(shape.nloci) + model_name(model));
    ChainState chain = shaped_chain(shape, 5 + shape.n, model.rated, model.multistep);
    Rng rng = testing::seeded(31);
    int failing = 0;
    int caught = 0;
    for (int round = 0; round < 2000; ++round) {
      TopologyProposal p = propose_topology(chain, rng);
      const double bound = topology_log_ratio_bound(chain, p);
      const double ratio = topology_accept_ratio(chain, p);
      ASSERT_LE(ratio, ratio_ceiling(bound)) << "round " << round;
      // How the move would fare with a uniform of 1/2: caught when the bound alone
      // decides.
      if (ratio <= 0.5) {
        ++failing;
        caught += bound < kBoundBelowOne && 0.5 >= ratio_ceiling(bound);
      }
      // Move on to other genealogies now and then.
      if (round % 10 == 0) update_node_time(chain, rng);
      if (round % 20 == 0 && ratio > 0.0) {
        for (int k = 0; k < 50 && update_topology(chain, rng) == 0; ++k) {
        }
      }
    }
    ASSERT_GT(failing, 500);
    EXPECT_GT(caught, failing / 2) << caught << " of " << failing;
  }
}

}  // namespace
}  // namespace stepco
