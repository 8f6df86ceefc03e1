// SPDX-License-Identifier: GPL-2.0-or-later
// The coalescent log density under a population history: the constant-size bits when
// there is no growth, the quadrature reference, the normalisation of the two-lineage
// density, and its change for one moved node against two densities from scratch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "helpers.hpp"

namespace stepco {
namespace {

using testing::event_order;
using testing::expected_order;
using testing::list_chain;
using testing::list_problem;

std::string describe(const Demography& d) {
  return std::string(growth_name(d.growth)) + " beta " + std::to_string(d.beta) + " T " + std::to_string(d.start);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random event lists of 2 to 30 lineages, half of them on a coarse grid (tied times).
std::vector<double> random_times(std::mt19937& gen, int n) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const bool grid = unit(gen) < 0.5;
  std::vector<double> times;
  for (int j = 1; j < n; ++j)
    times.push_back(grid ? 0.5 * std::uniform_int_distribution<int>(1, 8)(gen) : 0.01 + 5 * unit(gen));
  return times;
}

const std::vector<Demography> kGrowing = {
    {Growth::kExponential, 1e-7, 0.0}, {Growth::kExponential, 0.3, 0.0}, {Growth::kExponential, 1.5, 0.0},
    {Growth::kExpansion, 1.0, 0.8},    {Growth::kExpansion, 2.5, 3.0},   {Growth::kExpansion, 0.7, 0.0},
};

TEST(GrowthLogprior, WithoutGrowthGivesTheConstantSizeBits) {
  std::mt19937 gen(7);
  const Demography none[] = {{}, {Growth::kExponential, 0.0, 0.0}, {Growth::kExpansion, 0.0, 1.5}};
  for (int trial = 0; trial < 2000; ++trial) {
    const ChainState chain = list_chain(random_times(gen, std::uniform_int_distribution<int>(2, 30)(gen)));
    const double constant = coalescent_logprior(chain);
    for (const Demography& d : none) ASSERT_TRUE(same_bits(growth_logprior(chain, d), constant)) << describe(d);
    const double k = chain.n, a = chain.first->time, b = chain.root->time;
    for (const Demography& d : none)
      ASSERT_TRUE(same_bits(growth_interval_term(d, k, a, b), coalescent_interval_term(k, a, b))) << describe(d);
  }
  ChainState one;
  one.n = 1;
  EXPECT_EQ(growth_logprior(one, kGrowing[1]), 0.0);
}

// sum log r(t_event) - sum C(k, 2) (the integral of r over the interval, by quadrature).
double reference_logprior(const ChainState& chain, const Demography& d) {
  double sum = 0.0, previous = 0.0;
  int k = chain.n;
  for (const Node* c = chain.first; c != nullptr; c = c->next, --k) {
    sum += std::log(rate_multiplier(d, c->time)) - k * (k - 1) / 2.0 * cumulative_rate_reference(d, previous, c->time);
    previous = c->time;
  }
  return sum;
}

TEST(GrowthLogprior, AgreesWithQuadrature) {
  std::mt19937 gen(11);
  for (const Demography& d : kGrowing) {
    SCOPED_TRACE(describe(d));
    for (int trial = 0; trial < 300; ++trial) {
      const ChainState chain = list_chain(random_times(gen, std::uniform_int_distribution<int>(2, 30)(gen)));
      const double value = growth_logprior(chain, d);
      const double expected = reference_logprior(chain, d);
      ASSERT_LE(std::fabs(value - expected), 1e-12 * std::fabs(expected)) << value << " vs " << expected;
    }
  }
  // One event at t = 1, beta = ln 2: log 2 - (2 - 1) / ln 2.
  const Demography g{Growth::kExponential, std::log(2.0), 0.0};
  EXPECT_NEAR(growth_logprior(list_chain({1.0}), g), std::log(2.0) - 1 / std::log(2.0), 1e-15);
}

// Two lineages: the density r(t) e^(-Lambda(t)) of the coalescence time integrates to 1
// (Simpson's rule up to Lambda = 50; the rate's kink at T is a grid point).
TEST(GrowthLogprior, TwoLineageDensityIntegratesToOne) {
  for (const Demography& d : kGrowing) {
    SCOPED_TRACE(describe(d));
    double end = 1.0;
    while (cumulative_rate(d, end) < 50) end *= 2;
    const int steps = 200000;
    const double h = end / steps;
    double sum = 0.0;
    for (int i = 0; i <= steps; ++i) {
      const double weight = (i == 0 || i == steps) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
      sum += weight * (i == 0 ? 1.0 : std::exp(growth_logprior(list_chain({i * h}), d)));
    }
    EXPECT_NEAR(sum * h / 3, 1.0, 1e-8);
  }
}

// Every demography of the table, every kind of move (older, younger, to the head, past
// the root, the root down, onto a tied time, to its own time): the change is the
// difference of the densities before and after, the place is that of the constant-size
// function, and kept event places give the same place and the same bits.
TEST(GrowthLogpriorChange, AgreesWithRecomputationOnRandomLists) {
  std::mt19937 gen(20261225);
  std::map<std::string, int> seen;
  std::vector<Demography> demographies = kGrowing;
  demographies.push_back({});  // the constant-size function itself
  for (int trial = 0; trial < 30000; ++trial) {
    const Demography& d = demographies[static_cast<std::size_t>(trial) % demographies.size()];
    const int n = std::uniform_int_distribution<int>(2, 30)(gen);
    ChainState chain = list_chain(random_times(gen, n));
    const int r = std::uniform_int_distribution<int>(n + 1, 2 * n - 1)(gen);
    Node* node = chain.node(r);
    const double t = node->time;
    const double new_time = testing::random_new_time(gen, chain, t);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + describe(d) + ", n " + std::to_string(n) + ", node " +
                 std::to_string(r) + ", time " + std::to_string(t) + " -> " + std::to_string(new_time));

    const std::vector<int> order = event_order(chain);
    const double before = growth_logprior(chain, d);
    double constant_change = 0;
    Node* constant_after = coalescent_logprior_change(constant_change, chain.first, node, new_time, chain);

    ChainState ranked = clone_chain(chain);
    number_events(ranked);
    double ranked_change = 0;
    Node* ranked_after = growth_logprior_change(ranked_change, ranked.first, ranked.node(r), new_time, ranked, d);

    double change = 0;
    Node* after = growth_logprior_change(change, chain.first, node, new_time, chain, d);
    ASSERT_EQ(after, constant_after);
    ASSERT_EQ(ranked.index(ranked_after), chain.index(after));
    ASSERT_TRUE(same_bits(ranked_change, change));
    if (d.growth == Growth::kConstant) {
      ASSERT_TRUE(same_bits(change, constant_change));
    }
    ASSERT_EQ(event_order(chain), order);  // nothing changed by the evaluation
    ASSERT_EQ(node->time, t);

    std::size_t insert_at = 0;
    const std::vector<int> new_order = expected_order(order, chain, r, new_time, insert_at);
    if (new_order == order) {
      seen[new_time >= t ? "keeps place, older" : "keeps place, younger"]++;
    } else {
      if (new_order.front() == r) seen["becomes head"]++;
      if (new_order.back() == r) seen["passes root"]++;
      if (r == order.back()) seen["root moves down"]++;
      seen[new_time >= t ? "moves up" : "moves down"]++;
    }
    if (new_time == t) seen["same time"]++;

    move_event(chain, after, node, new_time);
    chain.root = chain.node(new_order.back());
    ASSERT_EQ(event_order(chain), new_order);
    ASSERT_EQ(list_problem(chain), "");
    const double after_value = growth_logprior(chain, d);
    const double tol = 1e-11 * (1.0 + std::fabs(before) + std::fabs(after_value));
    ASSERT_NEAR(change, after_value - before, tol);
  }
  for (const char* kind : {"keeps place, older", "keeps place, younger", "becomes head", "passes root",
                           "root moves down", "moves up", "moves down", "same time"}) {
    EXPECT_GT(seen[kind], 300) << kind;
  }
}

}  // namespace
}  // namespace stepco

namespace stepco {
namespace {

// Beyond beta t of about 709 e^(beta t) overflows: a proposal that takes a node there has
// a change of -inf (a rejection), never NaN, and a density from scratch there is -inf, as
// is the scaled density of the tree-scale move; one step short of it all stay finite.
TEST(GrowthLogprior, OverflowIsMinusInfinityNotNan) {
  ChainState chain = testing::list_chain({0.5, 1.0, 2.0});
  Node* root = chain.root;
  for (const Demography& d : {Demography{Growth::kExponential, 100.0, 0.0}, Demography{Growth::kExpansion, 100.0, 7.5}}) {
    SCOPED_TRACE(describe(d));
    ASSERT_TRUE(std::isfinite(growth_logprior(chain, d)));
    double change = 0;
    growth_logprior_change(change, chain.first, root, 7.0, chain, d);
    EXPECT_TRUE(std::isfinite(change));
    growth_logprior_change(change, chain.first, root, 7.2, chain, d);
    EXPECT_EQ(change, -HUGE_VAL);
    growth_logprior_change(change, chain.first, root, 1e300, chain, d);
    EXPECT_EQ(change, -HUGE_VAL);
    EXPECT_TRUE(std::isfinite(growth_logprior_scaled(chain, d, 3.0)));
    EXPECT_EQ(growth_logprior_scaled(chain, d, 3.7), -HUGE_VAL);
  }
}

}  // namespace
}  // namespace stepco
