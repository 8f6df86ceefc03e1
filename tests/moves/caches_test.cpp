// SPDX-License-Identifier: GPL-2.0-or-later
// The caches the moves keep: the cached computations against their plain versions (bit
// for bit), the parameter proposal's keep and restore, the distance table's updates, and
// moves that allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <tuple>

#include "driver/driver.hpp"
#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;

// A chain from the starting-genealogy builder on random data, run for a while so that
// its alleles and times are those of a typical state.
ChainState warmed_chain(int n, int nloci, int spread, int seed, Rng& rng) {
  std::mt19937 gen(static_cast<unsigned>(seed));
  RunParams params;
  params.nhap = n;
  params.nloci = nloci;
  params.data = IntMatrix(n, nloci);
  std::uniform_int_distribution<int> allele(20 - spread, 20 + spread);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= nloci; ++c) params.data[r][c] = allele(gen);
  params.Nbetsamp = 1;
  params.treebetN = 5;
  params.tunemu = 0.001;
  params.tuneN = 2000;
  rng_seed(rng, seed);
  ChainState chain = build_initial_chain(params, rng);
  AcceptanceSums sums;
  for (int cycle = 0; cycle < 30; ++cycle) run_iteration(chain, params, rng, sums);
  return chain;
}

TEST(BranchTerms, SumAndTermsAreThoseOfThePlainComputation) {
  std::mt19937 gen(4);
  std::uniform_int_distribution<int> allele(0, 12);
  std::uniform_int_distribution<int> wide(58, 70);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 3000; ++trial) {
    const int nloci = 1 + trial % 25;
    std::vector<int> a(static_cast<std::size_t>(nloci) + 1), b(a.size());
    for (int j = 1; j <= nloci; ++j) {
      a[static_cast<std::size_t>(j)] = allele(gen);
      // Mostly differences of 0 and 1, as in real data, some larger; in some trials
      // differences on either side of those branch_terms keeps per branch (below 64).
      const int step = unit(gen) < 0.8 ? static_cast<int>(gen() % 2) : trial % 7 == 0 ? wide(gen) : allele(gen);
      b[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(j)] + (unit(gen) < 0.5 ? step : -step);
    }
    const double length = trial % 50 == 0 ? 0.0 : -std::log(unit(gen)) * 3;
    const double theta = 0.01 + unit(gen) * 10;
    std::vector<double> terms(a.size(), 0.0);
    const double sum = branch_terms(a.data(), b.data(), length, theta, nloci, terms.data());
    ASSERT_EQ(sum, branch_loglik(a.data(), b.data(), length, theta, nloci)) << "trial " << trial;
    double again = 0.0;
    for (int j = 1; j <= nloci; ++j) {
      const int d = std::abs(a[static_cast<std::size_t>(j)] - b[static_cast<std::size_t>(j)]);
      ASSERT_EQ(terms[static_cast<std::size_t>(j)], locus_term(d, length * theta / 2.0)) << "trial " << trial;
      again = again + terms[static_cast<std::size_t>(j)];
    }
    ASSERT_EQ(again, sum);
  }
}

// Both child branches of every node, scored together (sharing one LocusTerms where the
// children have one time, as two leaves do), get the plain per-locus terms and their sum
// in locus order, bit for bit.
TEST(ScoreChildren, AgreesWithThePlainTermsOfEachBranch) {
  Rng rng;
  ChainState chain = warmed_chain(40, 9, 3, 11, rng);
  std::vector<double> left(static_cast<std::size_t>(chain.nloci) + 1), right(left.size());
  int shared = 0;
  for (Node* c = chain.first; c != nullptr; c = c->next) {
    const double kept_left = c->term_left, kept_right = c->term_right;
    score_children(c, chain.theta, chain.nloci, left.data(), right.data());
    shared += c->left->time == c->right->time;
    for (const auto& [child, terms, term] :
         {std::tuple{c->left, &left, c->term_left}, std::tuple{c->right, &right, c->term_right}}) {
      const double x = (c->time - child->time) * chain.theta / 2.0;
      double sum = 0.0;
      for (int j = 1; j <= chain.nloci; ++j) {
        const double plain = locus_term(std::abs(c->hap[j] - child->hap[j]), x);
        ASSERT_EQ((*terms)[static_cast<std::size_t>(j)], plain) << chain.index(child) << " locus " << j;
        sum = sum + plain;
      }
      ASSERT_EQ(term, sum);
    }
    EXPECT_EQ(c->term_left, kept_left);
    EXPECT_EQ(c->term_right, kept_right);
  }
  EXPECT_GT(shared, 3);  // the shared path ran
}

// The haplotype move's branch sums from the cached terms equal branch_loglik on the
// changed alleles, bit for bit: new differences of 0, 1 and more, present elsewhere on
// the branch or not.
TEST(BranchWithLocus, AgreesWithBranchLoglikOnTheChangedAlleles) {
  Rng rng;
  ChainState chain = warmed_chain(25, 8, 3, 17, rng);
  ASSERT_EQ(check_chain(chain), "");
  std::mt19937 gen(9);
  int checked = 0;
  for (int i = 1; i < 2 * chain.n; ++i) {
    Node* lower = chain.node(i);
    const Node* upper = lower->parent;
    if (upper == nullptr) continue;
    for (int j = 1; j <= chain.nloci; ++j) {
      for (int new_d = 0; new_d <= 5; ++new_d) {
        double new_term = 0.0;
        const double got = branch_with_locus(chain, lower, upper, j, new_d, new_term);
        // The same difference from a changed lower allele.
        std::vector<int> hap(lower->hap, lower->hap + chain.nloci + 1);
        hap[static_cast<std::size_t>(j)] = upper->hap[j] + new_d;
        const double expected =
            branch_loglik(hap.data(), upper->hap, upper->time - lower->time, chain.theta, chain.nloci);
        ASSERT_EQ(got, expected) << "node " << i << " locus " << j << " d " << new_d;
        ASSERT_EQ(new_term, locus_term(new_d, (upper->time - lower->time) * chain.theta / 2.0));
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, (2 * chain.n - 2) * chain.nloci * 6);
}

// A parameter proposal keeps the current terms aside: restoring gives the chain back bit
// for bit, keeping gives what a full rescoring at the proposed theta gives. The largest
// theta takes many branches beyond x = 8, 8.5 and 12.5, the other forms. With relative
// rates of the loci the proposal's total is the plain rescoring's to within rounding (its
// logarithms are those of products of factors), and keeping still gives the plain
// rescoring's terms bit for bit.
void expect_restore_and_keep_match_plain_rescoring(ChainState& chain) {
  const bool rated = chain.rates() != nullptr;
  for (double theta : {chain.theta * 1.3, chain.theta * 0.2, 7.5, chain.theta * 60.0}) {
    ChainState before = clone_chain(chain);
    ChainState plain = clone_chain(chain);
    const double expected = tree_loglik(plain, theta);
    for (const bool keep : {false, true}) {
      const double scored = score_at_theta(chain, theta);
      if (rated) {
        EXPECT_NEAR(scored, expected, 1e-13 * std::fabs(expected));
      } else {
        EXPECT_EQ(scored, expected);
      }
      if (!keep) {
        restore_terms(chain);
        EXPECT_EQ(diff_modulo_child_order(chain, before), "");
      }
    }
    keep_scored_terms(chain);
    chain.theta = plain.theta = theta;
    chain.loglik = plain.loglik = expected;
    chain.N = plain.N = theta / (2 * chain.mu);
    plain.theta = chain.theta = 2 * chain.mu * chain.N;
    EXPECT_EQ(diff_modulo_child_order(chain, plain), "");
    chain.loglik = tree_loglik(chain, chain.theta);
    EXPECT_EQ(check_chain(chain), "");
  }
}

TEST(ScoreAtTheta, RestoreAndKeepMatchThePlainRescoring) {
  Rng rng;
  ChainState chain = warmed_chain(30, 10, 3, 3, rng);
  expect_restore_and_keep_match_plain_rescoring(chain);
}

TEST(ScoreAtTheta, WithRatesRestoreAndKeepMatchThePlainRescoring) {
  Rng rng;
  ChainState chain = warmed_chain(30, 10, 3, 3, rng);
  chain.locus_rates = DVector(1, chain.nloci);
  double total = 0.0;
  for (int j = 1; j <= chain.nloci; ++j) total += chain.locus_rates[j] = std::exp(0.35 * j - 2.0);
  for (int j = 1; j <= chain.nloci; ++j) chain.locus_rates[j] /= total / chain.nloci;
  chain.loglik = refresh_caches(chain);
  ASSERT_EQ(check_chain(chain), "");
  expect_restore_and_keep_match_plain_rescoring(chain);
}

TEST(SetAllele, KeepsTheDistanceTableOfAFullRecount) {
  Rng rng;
  ChainState chain = warmed_chain(12, 5, 4, 8, rng);
  std::mt19937 gen(1);
  for (int step = 0; step < 500; ++step) {
    Node* v = chain.node(1 + static_cast<int>(gen() % static_cast<unsigned>(2 * chain.n - 1)));
    const int j = 1 + static_cast<int>(gen() % static_cast<unsigned>(chain.nloci));
    set_allele(chain, v, j, v->hap[j] + static_cast<int>(gen() % 7) - 3);
  }
  const std::vector<int> kept = chain.caches.distances;
  refresh_distances(chain);
  EXPECT_EQ(kept, chain.caches.distances);
  EXPECT_EQ(chain.distance(3, 3), 0);
  EXPECT_EQ(chain.distance(2, 9), chain.distance(9, 2));
}

TEST(SimilarityOfDistance, IsHapSimilarityOnEitherSideOfTheTable) {
  for (int d = 0; d < kSimilarities + 50; ++d) {
    const int a[2] = {0, 7};
    const int b[2] = {0, 7 + d};
    ASSERT_EQ(similarity_of_distance(d), hap_similarity(a, b, 1)) << d;
    ASSERT_EQ(similarity_of_distance(d), 1.0 / (1 + d)) << d;
  }
}

// The table is (2n)^2 ints: kept up to kDistanceTableBytes (n = 2048), not beyond.
TEST(DistanceTable, KeptOnlyWhereItFits) {
  for (const auto& [n, kept] : {std::pair{100, true}, std::pair{2049, false}}) {
    ChainState chain;
    chain.n = n;
    chain.nloci = 2;
    chain.nodes.resize(static_cast<std::size_t>(2 * n));
    size_caches(chain);
    EXPECT_EQ(chain.caches.distances_kept, kept) << n;
    EXPECT_EQ(chain.caches.distances.size(), kept ? static_cast<std::size_t>(4 * n * n) : 0u) << n;
  }
}

// A chain that computes its regraft weights without the distance table (one too large
// for it) runs as the chain with the table does: the same moves, the same draws, the
// same state after each move.
TEST(DistanceTable, ChainWithoutItRunsTheSameChain) {
  Rng rng;
  ChainState with = warmed_chain(30, 8, 3, 21, rng);
  ChainState without = clone_chain(with);
  drop_distance_table(without);
  ASSERT_FALSE(without.caches.distances_kept);
  ASSERT_EQ(check_chain(without), "");
  Rng other = rng;
  int accepted = 0;
  for (int step = 0; step < 600; ++step) {
    const int a = update_topology(with, rng);
    ASSERT_EQ(update_topology(without, other), a) << "step " << step;
    accepted += a;
    ASSERT_EQ(update_haplotype(with, rng), update_haplotype(without, other)) << "step " << step;
    ASSERT_EQ(testing::diff_modulo_child_order(with, without), "") << "step " << step;
    ASSERT_EQ(check_chain(without), "") << "step " << step;
  }
  EXPECT_EQ(rng.outputs, other.outputs);
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(check_chain(with), "");
}

// Every move, accepted or not, works in the chain's own space: after the chain is
// built, thousands of moves allocate nothing.
// A chain whose rates are estimated, starting from unequal ones of mean 1.
ChainState chain_with_estimated_rates(Rng& rng) {
  ChainState chain = warmed_chain(30, 6, 3, 7, rng);
  const double rates[] = {0.3, 2.0, 0.7, 1.5, 0.25, 1.25};
  chain.locus_rates = DVector(1, 6);
  chain.rate_prior_alpha = DVector(1, 6);
  for (int j = 1; j <= 6; ++j) chain.locus_rates[j] = rates[j - 1], chain.rate_prior_alpha[j] = 2 * rates[j - 1];
  chain.rates_estimated = true;
  chain.loglik = tree_loglik(chain, chain.theta);
  return chain;
}

// Two loci rescored on every branch give the bits of the whole rescoring at the new rates,
// and a restore gives back the chain as it was.
TEST(RescoreLocusPair, RestoreAndKeepMatchThePlainRescoring) {
  Rng rng;
  ChainState chain = chain_with_estimated_rates(rng);
  ASSERT_EQ(check_chain(chain), "");
  struct Trade {
    int i, j;
    double ri, rj;
  };
  // Rates far apart (x beyond 12.5 on long branches) and a share near 0.
  for (const Trade& t : {Trade{1, 2, 1.9, 0.4}, Trade{6, 3, 1.9, 0.05}, Trade{2, 5, 1e-9, 2.25 - 1e-9}, Trade{4, 1, 0.9, 0.9}}) {
    SCOPED_TRACE(std::to_string(t.i) + " " + std::to_string(t.j));
    const ChainState before = clone_chain(chain);
    ChainState plain = clone_chain(chain);
    plain.locus_rates[t.i] = t.ri;
    plain.locus_rates[t.j] = t.rj;
    const double expected = tree_loglik(plain, plain.theta);
    plain.loglik = expected;
    EXPECT_EQ(rescore_locus_pair(chain, t.i, t.j, t.ri, t.rj), expected);
    restore_locus_pair(chain, t.i, t.j);
    EXPECT_EQ(diff_modulo_child_order(chain, before), "");

    EXPECT_EQ(rescore_locus_pair(chain, t.i, t.j, t.ri, t.rj), expected);
    chain.locus_rates[t.i] = t.ri;
    chain.locus_rates[t.j] = t.rj;
    chain.loglik = expected;
    EXPECT_EQ(diff_modulo_child_order(chain, plain), "");
  }
}

TEST(Moves, AllocateNothing) {
  Rng rng;
  ChainState chain = warmed_chain(40, 12, 3, 5, rng);
  int accepted[5] = {0, 0, 0, 0, 0};
  const long before = testing::allocation_count();
  for (int cycle = 0; cycle < 200; ++cycle) {
    for (int k = 0; k < 10; ++k) {
      accepted[0] += update_topology(chain, rng);
      accepted[1] += update_node_time(chain, rng);
      accepted[2] += update_haplotype(chain, rng);
    }
    accepted[3] += update_mu(chain, 0.0005, rng);
    accepted[4] += update_N(chain, 500, rng);
  }
  EXPECT_EQ(testing::allocation_count(), before);
  for (int m = 0; m < 5; ++m) EXPECT_GT(accepted[m], 0) << "move " << m;
  EXPECT_EQ(check_chain(chain), "");

  ChainState rated = chain_with_estimated_rates(rng);
  int traded = 0;
  const long before_trades = testing::allocation_count();
  for (int turn = 0; turn < 200; ++turn) traded += update_locus_rates(rated, 0.5, rng);
  EXPECT_EQ(testing::allocation_count(), before_trades);
  EXPECT_GT(traded, 0);
  EXPECT_LT(traded, 200);
  EXPECT_EQ(check_chain(rated), "");
}

}  // namespace
}  // namespace stepco
