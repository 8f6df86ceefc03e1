// SPDX-License-Identifier: GPL-2.0-or-later
// The starting genealogy: invariants in every pair-choice regime, the exact order and
// number of random draws, the pair choice distributions, and allele filling/rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "helpers.hpp"

namespace stepco {
namespace {

using testing::matrix;
using testing::params_for;
using testing::same_state;
using testing::seeded;

Vec1<int*> table_of(IntMatrix& m) {
  Vec1<int*> t(1, m.rows());
  for (int r = 1; r <= m.rows(); ++r) t[r] = m.row(r);
  return t;
}

TEST(BuildInitialChain, EveryInvariantHoldsInEveryRegime) {
  struct Data { const char* what; int n, nloci, spread; double missing; };
  const std::vector<Data> datasets = {
      {"two haplotypes", 2, 4, 3, 0.0},      {"three haplotypes", 3, 2, 2, 0.0},
      {"one locus", 10, 1, 3, 0.0},          {"many", 25, 6, 4, 0.0},
      {"missing alleles", 15, 5, 3, 0.3},    {"identical rows", 6, 3, 0, 0.0},
  };
  std::mt19937 gen(77);
  for (double badness : {3.0, 1.0, 0.5, 0.01, 0.0, -1.0}) {
    for (const Data& d : datasets) {
      SCOPED_TRACE(std::string(d.what) + ", badness " + std::to_string(badness));
      const RunParams params = params_for(testing::random_data(gen, d.n, d.nloci, d.spread, d.missing), badness);
      const IntMatrix read = params.data;
      Rng rng = seeded(static_cast<int>(gen() % 1000));
      ChainState chain = build_initial_chain(params, rng);
      ASSERT_EQ(check_chain(chain), "");
      // The leaves hold the data with every missing allele filled; the data stays as read.
      for (int r = 1; r <= d.n; ++r) {
        for (int c = 1; c <= d.nloci; ++c) {
          EXPECT_EQ(params.data[r][c], read[r][c]);
          if (read[r][c] >= 0) {
            EXPECT_EQ(chain.node(r)->hap[c], read[r][c]);
          }
          EXPECT_GE(chain.node(r)->hap[c], 0);
        }
      }
      for (int i = 1; i < d.n; ++i)
        for (int c = 1; c <= d.nloci; ++c) EXPECT_GE(chain.internal(i)->hap[c], 0);
      // Block order is age order at the start, with strictly positive branches.
      for (int j = d.n + 2; j < 2 * d.n; ++j) EXPECT_LT(chain.node(j - 1)->time, chain.node(j)->time);
      EXPECT_EQ(chain.first, chain.node(d.n + 1));
      EXPECT_EQ(chain.root, chain.node(2 * d.n - 1));
      EXPECT_GT(chain.mu, 0.0);
      EXPECT_LT(chain.mu, 0.005);
      EXPECT_GT(chain.N, 0.0);
      EXPECT_LT(chain.N, 10000.0);
    }
  }
}

// The pair choices reading the kept distance table give the genealogy the plain choices
// give, draw for draw: the same links, times and alleles, and the generator in the same
// state. Missing alleles (filled as lineages join) and ties (the closest regime) included.
TEST(BuildRandomGenealogy, TabulatedJoinsAreThePlainOnes) {
  struct Data { const char* what; int n, nloci, spread; double missing; };
  const std::vector<Data> datasets = {
      {"three haplotypes", 3, 2, 2, 0.0}, {"four", 4, 3, 2, 0.0},
      {"many", 60, 6, 4, 0.0},            {"missing alleles", 40, 5, 3, 0.3},
      {"identical rows", 12, 3, 0, 0.0},  {"wide", 30, 4, 200, 0.1},
  };
  std::mt19937 gen(5);
  for (double badness : {0.5, 0.01, 0.0, -1.0}) {
    for (const Data& d : datasets) {
      SCOPED_TRACE(std::string(d.what) + ", badness " + std::to_string(badness));
      const IntMatrix data = testing::random_data(gen, d.n, d.nloci, d.spread, d.missing);
      const int seed = static_cast<int>(gen() % 1000);
      Rng a = seeded(seed), b = seeded(seed);
      const ChainState fast = build_random_genealogy(data, d.n, d.nloci, badness, a, JoinSearch::kTabulated);
      const ChainState plain = build_random_genealogy(data, d.n, d.nloci, badness, b, JoinSearch::kPlain);
      ASSERT_TRUE(same_state(a, b));
      for (int i = 1; i < 2 * d.n; ++i) {
        const Node* x = fast.node(i);
        const Node* y = plain.node(i);
        ASSERT_EQ(x->time, y->time) << "node " << i;
        ASSERT_EQ(x->left ? fast.index(x->left) : 0, y->left ? plain.index(y->left) : 0) << "node " << i;
        ASSERT_EQ(x->right ? fast.index(x->right) : 0, y->right ? plain.index(y->right) : 0) << "node " << i;
        for (int j = 1; j <= d.nloci; ++j) ASSERT_EQ(x->hap[j], y->hap[j]) << "node " << i << " locus " << j;
      }
      EXPECT_EQ(fast.tree_length, plain.tree_length);
    }
  }
}

TEST(BuildInitialChain, TwoHaplotypes) {
  RunParams params = params_for(matrix({{14, 23}, {15, 22}}), 0.01);
  Rng rng = seeded(7);
  Rng replay = seeded(7);
  ChainState chain = build_initial_chain(params, rng);
  const double w = -2 * std::log(uniform01(replay)) / 2;
  Node* root = chain.node(3);
  EXPECT_EQ(chain.root, root);
  EXPECT_EQ(chain.first, root);
  EXPECT_EQ(root->time, w);
  EXPECT_EQ(chain.tree_length, 2 * w);
  EXPECT_EQ(root->left, chain.node(1));
  EXPECT_EQ(root->right, chain.node(2));
  EXPECT_EQ(root->prev, chain.node(2));
  EXPECT_EQ(chain.node(2)->next, root);
  EXPECT_EQ(root->next, nullptr);
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_EQ(chain.logprior_tree, -w);
  EXPECT_EQ(check_chain(chain), "");
}

// Starting values of mu and N are the two draws after the genealogy's.
TEST(BuildInitialChain, StartingParametersFollowTheGenealogyDraws) {
  std::mt19937 gen(4);
  RunParams params = params_for(testing::random_data(gen, 9, 4, 3), 0.01);
  set_prior(params.Nprior, kGamma, 2.0, 500.0);
  set_prior(params.muprior, kLognormal, -7.0, 1.0);
  IntMatrix copy = params.data;
  Rng a = seeded(21), b = seeded(21);
  ChainState chain = build_initial_chain(params, a);
  ChainState genealogy = build_random_genealogy(copy, 9, 4, 0.01, b);
  const double N = uniform01(b) * 10000;
  const double mu = uniform01(b) * 0.005;
  EXPECT_TRUE(same_state(a, b));
  EXPECT_EQ(chain.N, N);
  EXPECT_EQ(chain.mu, mu);
  EXPECT_EQ(chain.theta, 2 * mu * N);
  EXPECT_EQ(chain.N_prior.type, kGamma);
  EXPECT_EQ(chain.N_prior.p2, 500.0);
  EXPECT_EQ(chain.mu_prior.type, kLognormal);
  EXPECT_EQ(chain.mu_prior.p1, -7.0);
  for (int j = 1; j < 2 * 9; ++j) EXPECT_EQ(chain.node(j)->time, genealogy.node(j)->time);
  EXPECT_EQ(chain.loglik, tree_loglik(genealogy, chain.theta));
}

// The kinds of draws, in order: U = uniform01, N = normal01 (replayed on a second
// generator, whose state must then match exactly).
TEST(BuildRandomGenealogy, DrawsInTheStatedOrder) {
  struct Case { const char* what; std::vector<std::vector<int>> rows; double badness; std::string draws; };
  const std::vector<Case> cases = {
      {"two haplotypes, weighted: no pair draw", {{1, 2}, {3, 4}}, 0.5, "UNN"},
      {"two haplotypes, random: no pair draw", {{1, 2}, {3, 4}}, 1.0, "UNN"},
      {"two haplotypes, closest: no pair draw", {{1, 2}, {3, 4}}, 0.0, "UNN"},
      {"random pair: two uniforms", {{5}, {9}, {10}}, 1.0, "UUUN" "UN"},
      {"weighted: one uniform", {{5}, {9}, {10}}, 0.01, "UUN" "UN"},
      {"closest, unique minimum: no draw", {{5}, {9}, {10}}, 0.0, "UN" "UN"},
      {"closest, tie: one uniform", {{5}, {6}, {7}}, 0.0, "UUN" "UN"},
      {"closest, negative badness", {{5}, {6}, {7}}, -2.0, "UUN" "UN"},
      {"one allele missing: fill before ancestor", {{-1, 4}, {7, 4}}, 0.01, "UNNN"},
      {"second allele missing", {{7, 4}, {7, -1}}, 0.01, "UNNN"},
      {"both missing: no fill draw", {{-1}, {-1}}, 0.01, "UN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntMatrix data = matrix(c.rows);
    Rng rng = seeded(12), replay = seeded(12);
    ChainState chain = build_random_genealogy(data, data.rows(), data.cols(), c.badness, rng);
    for (char kind : c.draws) {
      if (kind == 'U') uniform01(replay);
      else normal01(replay);
    }
    EXPECT_TRUE(same_state(rng, replay)) << "outputs " << rng.outputs << " vs " << replay.outputs;
    chain.mu = 0.5;
    chain.N = 1.0;
    chain.theta = 1.0;
    chain.logprior_tree = coalescent_logprior(chain);
    chain.loglik = tree_loglik(chain, chain.theta);
    EXPECT_EQ(check_chain(chain), "");
  }
}

TEST(BuildRandomGenealogy, ClosestRegimeJoinsTheClosestPairFirst) {
  IntMatrix data = matrix({{5, 1}, {30, 9}, {12, 2}, {31, 9}});
  Rng rng = seeded(3);
  ChainState chain = build_random_genealogy(data, 4, 2, 0.0, rng);
  const Node* first = chain.node(5);
  EXPECT_EQ(first->left, chain.node(2));
  EXPECT_EQ(first->right, chain.node(4));
}

TEST(BuildRandomGenealogy, FewerThanTwoHaplotypesIsFatal) {
  IntMatrix one = matrix({{3, 4}});
  Rng rng = seeded(1);
  EXPECT_THROW(build_random_genealogy(one, 1, 2, 0.01, rng), FatalError);
}

TEST(HapDistance, SkipsMissingLoci) {
  IntMatrix m = matrix({{10, 12, 7, 3}, {13, 12, 5, -1}, {-1, -1, -1, -1}});
  EXPECT_EQ(hap_distance(m.row(1), m.row(2), 4), 5);
  EXPECT_EQ(hap_distance(m.row(2), m.row(1), 4), 5);
  EXPECT_EQ(hap_distance(m.row(1), m.row(3), 4), 0);
  EXPECT_EQ(hap_distance(m.row(1), m.row(1), 4), 0);
  EXPECT_EQ(hap_distance(m.row(1), m.row(2), 0), 0);
}

TEST(GetNextJoins, TwoLineagesNeedNoDraw) {
  IntMatrix m = matrix({{1}, {9}});
  Vec1<int*> haps = table_of(m);
  for (double badness : {-1.0, 0.0, 0.01, 0.5, 1.0, 4.0}) {
    Rng rng = seeded(1);
    int f = 0, g = 0;
    get_next_joins(haps, 2, f, g, 1, badness, rng);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(rng.outputs, 0u);
  }
}

// Observed pair frequencies against exact probabilities, within five standard errors.
void expect_pair_frequencies(IntMatrix& m, double badness, const std::map<std::pair<int, int>, double>& exact,
                             std::uint64_t draws_per_call) {
  Vec1<int*> haps = table_of(m);
  const int k = m.rows();
  const int trials = 60000;
  std::map<std::pair<int, int>, int> counts;
  Rng rng = seeded(99);
  for (int t = 0; t < trials; ++t) {
    int f = 0, g = 0;
    const std::uint64_t before = rng.outputs;
    get_next_joins(haps, k, f, g, 1, badness, rng);
    ASSERT_EQ(rng.outputs - before, draws_per_call);
    ASSERT_NE(f, g);
    ASSERT_GE(std::min(f, g), 1);
    ASSERT_LE(std::max(f, g), k);
    counts[{std::min(f, g), std::max(f, g)}]++;
  }
  for (const auto& [pair, p] : exact) {
    const double se = std::sqrt(p * (1 - p) / trials);
    EXPECT_NEAR(counts[pair] / double(trials), p, 5 * se) << pair.first << "," << pair.second;
  }
}

TEST(GetNextJoins, RandomRegimeHalvesPairsWithTheLastSlot) {
  IntMatrix m = matrix({{1}, {50}, {9}});
  // f is drawn from slots 1..k-1 and g from the other k-1 slots.
  expect_pair_frequencies(m, 1.0, {{{1, 2}, 0.5}, {{1, 3}, 0.25}, {{2, 3}, 0.25}}, 2);
  IntMatrix m4 = matrix({{1}, {50}, {9}, {4}});
  expect_pair_frequencies(m4, 7.0, {{{1, 2}, 2.0 / 9}, {{1, 4}, 1.0 / 9}, {{3, 4}, 1.0 / 9}}, 2);
}

TEST(GetNextJoins, WeightedRegimeFavoursSimilarPairs) {
  IntMatrix m = matrix({{10}, {11}, {14}});
  const double w12 = 1 / (5.0 + 1), w13 = 1 / (5.0 + 4), w23 = 1 / (5.0 + 3), s = w12 + w13 + w23;
  expect_pair_frequencies(m, 0.5, {{{1, 2}, w12 / s}, {{1, 3}, w13 / s}, {{2, 3}, w23 / s}}, 1);
}

TEST(GetNextJoins, ClosestRegimeSplitsTiesEvenly) {
  IntMatrix m = matrix({{5}, {6}, {7}});
  expect_pair_frequencies(m, 0.0, {{{1, 2}, 0.5}, {{2, 3}, 0.5}, {{1, 3}, 0.0}}, 1);
  IntMatrix unique = matrix({{5}, {9}, {10}});
  expect_pair_frequencies(unique, 0.0, {{{2, 3}, 1.0}}, 0);
}

// Haplotypes that differ by more than 1000 repeats in every pair still have a closest pair.
TEST(GetNextJoins, ClosestRegimeWithVeryDistantHaplotypes) {
  IntMatrix m = matrix({{0}, {2000}, {4500}});
  Vec1<int*> haps = table_of(m);
  Rng rng = seeded(1);
  int f = 0, g = 0;
  get_next_joins(haps, 3, f, g, 1, 0.0, rng);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(rng.outputs, 0u);
}

int rounded(double v) {
  int r = static_cast<int>(v + 0.5);
  return r < 0 ? 0 : r;
}

TEST(JoinHaplotypes, FillsMissingAllelesAndRoundsTheAncestor) {
  for (int seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // locus 1: first missing, partner 7; 2: second missing; 3: both missing;
    // 4: first larger than second (negative spread factor); 5: both 0 with a wide spread
    IVector a(1, 5), b(1, 5), r(1, 5);
    const int av[] = {0, -1, 12, -2, 10, 0}, bv[] = {0, 7, -1, -5, 4, 0};
    for (int i = 1; i <= 5; ++i) {
      a[i] = av[i];
      b[i] = bv[i];
    }
    Rng rng = seeded(seed), replay = seeded(seed);
    join_haplotypes(a.base(), b.base(), r.base(), 4, 0.01, rng);
    const double fill1 = normal01(replay), z1 = normal01(replay);
    const double fill2 = normal01(replay), z2 = normal01(replay);
    const double z3 = normal01(replay), z4 = normal01(replay);
    EXPECT_TRUE(same_state(rng, replay));
    EXPECT_EQ(a[1], 7);  // |z| < 50 always rounds back to the partner's allele
    EXPECT_EQ(a[1], rounded(fill1 * 0.01 + 7));
    EXPECT_EQ(b[2], 12);
    EXPECT_EQ(b[2], rounded(fill2 * 0.01 + 12));
    EXPECT_EQ(a[3], 3);
    EXPECT_EQ(b[3], 3);
    EXPECT_EQ(r[1], rounded(0.5 * 14 + z1 * 0.25 * (0.1 + 0)));
    EXPECT_EQ(r[2], rounded(0.5 * 24 + z2 * 0.25 * (0.1 + 0)));
    EXPECT_EQ(r[3], rounded(0.5 * 6 + z3 * 0.25 * 0.1));
    EXPECT_EQ(r[4], rounded(0.5 * 14 + z4 * 0.25 * (0.1 - 6)));
    EXPECT_EQ(b[5], 0);  // locus 5 is beyond nloci and untouched

    IVector c(1, 1), d(1, 1), s(1, 1);
    c[1] = 0;
    d[1] = 0;
    join_haplotypes(c.base(), d.base(), s.base(), 1, 2.0, rng);
    EXPECT_GE(s[1], 0);
    EXPECT_EQ(s[1], rounded(normal01(replay) * 0.25 * 20));
  }
}

// Summed-out alleles (missing: 1) stay in the leaves: the ancestor takes the other
// child's allele without a draw, or with both summed out one draw around the locus's
// centre; the other loci draw as before.
TEST(JoinHaplotypes, SummedOutAllelesStayAndTheAncestorTakesTheOtherSide) {
  constexpr int M = kSummedOutAllele;
  for (int seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    IVector a(1, 4), b(1, 4), r(1, 4), centres(1, 4);
    const int av[] = {0, M, 12, M, 10}, bv[] = {0, 7, M, M, 4}, cv[] = {0, 0, 0, 21, 0};
    for (int i = 1; i <= 4; ++i) {
      a[i] = av[i];
      b[i] = bv[i];
      centres[i] = cv[i];
    }
    Rng rng = seeded(seed), replay = seeded(seed);
    join_haplotypes(a.base(), b.base(), r.base(), 4, 0.5, rng, centres.base());
    const double z3 = normal01(replay), z4 = normal01(replay);
    EXPECT_TRUE(same_state(rng, replay));
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(a[i], av[i]);
      EXPECT_EQ(b[i], bv[i]);
    }
    EXPECT_EQ(r[1], 7);
    EXPECT_EQ(r[2], 12);
    EXPECT_EQ(r[3], rounded(21 + z3 * 0.25 * 5.0));
    EXPECT_EQ(r[4], rounded(0.5 * 14 + z4 * 0.25 * (5.0 - 6)));
  }
}

// The starting genealogy on data with summed-out alleles: the leaves keep them, no
// ancestor has one, and the chain is consistent; a locus's centre is its median allele.
TEST(BuildRandomGenealogy, LeavesKeepTheirSummedOutAlleles) {
  constexpr int M = kSummedOutAllele;
  const IntMatrix data = matrix({{14, M, 9}, {M, 22, 9}, {16, M, 10}, {15, M, M}, {13, 23, 11}});
  EXPECT_EQ(summed_out_centres(data, 5, 3), (std::vector<int>{0, 14, 22, 9}));
  EXPECT_TRUE(summed_out_centres(matrix({{1, 2}, {3, 4}}), 2, 2).empty());
  for (const double badness : {0.0, 0.01, 1.0}) {
    SCOPED_TRACE(badness);
    for (int seed = 1; seed <= 20; ++seed) {
      Rng rng = seeded(seed);
      RunParams params = params_for(data, badness);
      ChainState chain = build_initial_chain(params, rng);
      EXPECT_EQ(check_chain(chain), "");
      EXPECT_TRUE(chain.summed_out_alleles);
      for (int i = 1; i <= 5; ++i)
        for (int l = 1; l <= 3; ++l) EXPECT_EQ(chain.node(i)->hap[l], data[i][l]);
      EXPECT_TRUE(std::isfinite(chain.loglik));
    }
  }
}

}  // namespace
}  // namespace stepco
