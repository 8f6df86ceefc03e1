// SPDX-License-Identifier: GPL-2.0-or-later
// Joint node moves: the decision against the ratio recomputed from scratch (alleles
// summed out on the same windows, from the likelihood's own per-locus terms), the
// state after acceptance and after rejection, the draws consumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;
using testing::naive_logprior;

// sum_j log sum_{a in W_j} exp(sum_B term(|a - B_j|, x_B)) over the neighbours B with
// their x = length * theta / 2; -inf when a current allele lies outside its window
// (`current`, or null when not asked).
double naive_log_mass(const ChainState& chain, const Node* const* nb, const double* x, int count, int margin,
                      const int* current) {
  double total = 0.0;
  for (int j = 1; j <= chain.nloci; ++j) {
    int lo = nb[0]->hap[j], hi = lo;
    for (int b = 1; b < count; ++b) {
      lo = std::min(lo, nb[b]->hap[j]);
      hi = std::max(hi, nb[b]->hap[j]);
    }
    lo -= margin;
    hi += margin;
    if (current != nullptr && (current[j] < lo || current[j] > hi)) return -HUGE_VAL;
    double z = 0.0;
    for (int a = lo; a <= hi; ++a) {
      double log_w = 0.0;
      for (int b = 0; b < count; ++b) log_w += locus_term(std::abs(a - nb[b]->hap[j]), x[b]);
      z += std::exp(log_w);
    }
    total += std::log(z);
  }
  return total;
}

double log_mass_at(const ChainState& chain, const Node* a, const Node* b, const Node* parent, double s, int margin,
                   const int* current) {
  const Node* nb[3] = {a, b, parent};
  double x[3] = {(s - a->time) * chain.theta / 2, (s - b->time) * chain.theta / 2, 0.0};
  if (parent != nullptr) x[2] = (parent->time - s) * chain.theta / 2;
  return naive_log_mass(chain, nb, x, parent != nullptr ? 3 : 2, margin, current);
}

struct Tally {
  int calls = 0, accepted = 0;
};

// The joint time move, predicted from a copy of the generator.
void replay_time(ChainState& chain, int calls, Rng& rng, Tally& tally) {
  for (int call = 0; call < calls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ChainState before = clone_chain(chain);
    Rng predicted = rng;
    const int k = static_cast<int>(uniform01(predicted) * (chain.n - 1)) + 1;
    const Node* x = before.internal(k);
    const double lower = std::max(x->left->time, x->right->time);
    const double younger = std::min(x->left->time, x->right->time);
    const double u2 = uniform01(predicted);
    const bool root = x->parent == nullptr;
    const double t_new = root ? lower - std::log(u2) : lower + u2 * (x->parent->time - lower);
    const double span = root ? lower - younger + 1.0 : x->parent->time - younger;
    const int margin = joint_window_margin(before.theta, span);
    ChainState moved = clone_chain(before);
    moved.internal(k)->time = t_new;
    const double log_ratio =
        log_mass_at(before, x->left, x->right, x->parent, t_new, margin, nullptr) -
        log_mass_at(before, x->left, x->right, x->parent, x->time, margin, x->hap) + naive_logprior(moved) -
        naive_logprior(before) + (root ? t_new - x->time : 0.0);
    const double u3 = uniform01(predicted);

    const int result = update_node_time_haplotype(chain, rng);
    ASSERT_EQ(check_chain(chain), "");
    const double ratio = std::exp(log_ratio);
    if (std::fabs(u3 - ratio) < 1e-9) continue;  // a near tie
    ++tally.calls;
    ASSERT_EQ(result, u3 < ratio ? 1 : 0) << "log ratio " << log_ratio;
    if (result == 0) {
      ASSERT_EQ(rng.outputs, predicted.outputs);
      ASSERT_EQ(diff_modulo_child_order(chain, before), "");
      continue;
    }
    ++tally.accepted;
    ASSERT_EQ(rng.outputs, predicted.outputs + chain.nloci);  // one more uniform per locus
    EXPECT_EQ(chain.internal(k)->time, t_new);
    for (int i = 1; i < chain.n; ++i) {
      if (i != k) {
        EXPECT_EQ(chain.internal(i)->time, before.internal(i)->time);
      }
    }
  }
}

// The narrow exchange, predicted the same way.
void replay_exchange(ChainState& chain, int calls, Rng& rng, Tally& tally) {
  for (int call = 0; call < calls; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ChainState before = clone_chain(chain);
    Rng predicted = rng;
    const int k = static_cast<int>(uniform01(predicted) * (chain.n - 1)) + 1;
    const double u2 = uniform01(predicted);
    const double u3 = uniform01(predicted);
    const Node* x = before.internal(k);
    const Node* p = x->parent;
    int expected = 0;
    double log_ratio = -HUGE_VAL;
    const Node* c = nullptr;
    const Node* s = nullptr;
    if (p != nullptr) {
      c = u2 < 0.5 ? x->left : x->right;
      const Node* d = c == x->left ? x->right : x->left;
      s = p->left == x ? p->right : p->left;
      if (s->time < x->time) {
        const int margin =
            joint_window_margin(before.theta, p->time - std::min({c->time, d->time, s->time}));
        log_ratio = branch_loglik_reference(c->hap, p->hap, p->time - c->time, before.theta, before.nloci) +
                    log_mass_at(before, d, s, p, x->time, margin, nullptr) -
                    branch_loglik_reference(s->hap, p->hap, p->time - s->time, before.theta, before.nloci) -
                    log_mass_at(before, d, c, p, x->time, margin, x->hap);
        expected = u3 < std::exp(log_ratio) ? 1 : 0;
      }
    }
    const int result = update_narrow_exchange(chain, rng);
    ASSERT_EQ(check_chain(chain), "");
    if (std::isfinite(log_ratio) && std::fabs(u3 - std::exp(log_ratio)) < 1e-9) continue;
    ++tally.calls;
    ASSERT_EQ(result, expected) << "log ratio " << log_ratio;
    if (result == 0) {
      ASSERT_EQ(rng.outputs, predicted.outputs);
      ASSERT_EQ(diff_modulo_child_order(chain, before), "");
      continue;
    }
    ++tally.accepted;
    ASSERT_EQ(rng.outputs, predicted.outputs + chain.nloci);
    // S now hangs from X and C from P; no time changed.
    const int ci = testing::index_of(before, c), si = testing::index_of(before, s);
    EXPECT_EQ(testing::index_of(chain, chain.node(si)->parent), testing::index_of(before, x));
    EXPECT_EQ(testing::index_of(chain, chain.node(ci)->parent), testing::index_of(before, p));
    for (int i = 1; i < chain.n; ++i) EXPECT_EQ(chain.internal(i)->time, before.internal(i)->time);
  }
}

TEST(JointNodeMoves, ReplayAgainstFromScratchRatios) {
  for (const double theta : {0.6, 1.5, 6.0}) {
    SCOPED_TRACE("theta " + std::to_string(theta));
    IntMatrix data = testing::five_leaf_data();
    ChainState chain = testing::five_leaf_chain(data, theta);
    Rng rng;
    rng_seed(rng, 31);
    Tally time_tally, exchange_tally;
    // Alternated, so that each move starts from states the other one made.
    for (int round = 0; round < 60; ++round) {
      replay_time(chain, 5, rng, time_tally);
      replay_exchange(chain, 5, rng, exchange_tally);
      if (HasFatalFailure()) return;
    }
    // Both outcomes occurred for both moves.
    EXPECT_GT(time_tally.accepted, 0);
    EXPECT_LT(time_tally.accepted, time_tally.calls);
    EXPECT_GT(exchange_tally.accepted, 0);
    EXPECT_LT(exchange_tally.accepted, exchange_tally.calls);
  }
}

}  // namespace
}  // namespace stepco
