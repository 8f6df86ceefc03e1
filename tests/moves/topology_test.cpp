// SPDX-License-Identifier: GPL-2.0-or-later
// Topology move: draws, proposal densities against a from-scratch reference, the
// bookkeeping of every regraft case, and the distribution of the regraft choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>

#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::diff_modulo_child_order;
using testing::index_of;
using testing::naive_loglik;
using testing::naive_logprior;

bool in_subtree(const Node* x, const Node* top) {
  for (; x != nullptr; x = x->parent)
    if (x == top) return true;
  return false;
}

// The regraft candidates of pruning S, found from the tree itself: every node outside
// S's subtree other than P whose parent in the pruned genealogy (B's is G) is older
// than S, or which is that genealogy's root.
struct Candidates {
  std::vector<const Node*> nodes;
  double total_weight = 0.0;
};

const Node* pruned_parent(const Node* x, const Node* s) {
  const Node* p = s->parent;
  const Node* b = p->left == s ? p->right : p->left;
  return x == b ? p->parent : x->parent;
}

Candidates naive_candidates(const ChainState& chain, const Node* s) {
  Candidates c;
  for (int i = 1; i < 2 * chain.n; ++i) {
    const Node* x = chain.node(i);
    if (in_subtree(x, s) || x == s->parent) continue;
    const Node* up = pruned_parent(x, s);
    if (up == nullptr || up->time > s->time) {
      c.nodes.push_back(x);
      c.total_weight += hap_similarity(x->hap, s->hap, chain.nloci);
    }
  }
  return c;
}

// Log density of proposing, from `chain`, the regraft of S's parent onto the branch
// above T with the given time and alleles (unnormalised branch weight, as the move uses).
double naive_logq(const ChainState& chain, const Node* s, const Node* t, double time,
                  const std::vector<int>& hap, double* total_weight) {
  const Candidates c = naive_candidates(chain, s);
  EXPECT_NE(std::find(c.nodes.begin(), c.nodes.end(), t), c.nodes.end()) << "not a candidate";
  if (total_weight != nullptr) *total_weight = c.total_weight;
  double logq = std::log(hap_similarity(t->hap, s->hap, chain.nloci));
  for (int i = 1; i <= chain.nloci; ++i) {
    const double mean = (s->hap[i] + t->hap[i]) / 2.0;
    const double sd = (std::abs(s->hap[i] - t->hap[i]) + 1) / 4.0;
    const int v = hap[static_cast<std::size_t>(i - 1)];
    const double mass = normal_cdf(v + 0.5, mean, sd) - normal_cdf(v - 0.5, mean, sd);
    logq += mass > 0.0 ? std::log(mass) : -1e100;
  }
  const double lo = std::max(s->time, t->time);
  const Node* a = pruned_parent(t, s);
  logq += a != nullptr ? -std::log(a->time - lo) : -(time - lo);
  return logq;
}

std::vector<int> alleles(const int* hap, int nloci) { return {hap + 1, hap + 1 + nloci}; }

TEST(HapSimilarity, IsOneOverOnePlusTotalDifference) {
  const int a[] = {0, 10, 20, 30};
  const int b[] = {0, 11, 18, 30};
  EXPECT_EQ(hap_similarity(a, a, 3), 1.0);
  EXPECT_EQ(hap_similarity(a, b, 3), 0.25);
  EXPECT_EQ(hap_similarity(b, a, 3), 0.25);
  EXPECT_EQ(hap_similarity(a, b, 1), 0.5);
  EXPECT_EQ(hap_similarity(a, b, 0), 1.0);
}

// The tabulated masses are the reference's bits wherever the interval lies: inside the
// table, at its edges and beyond it (where the computation is the reference's), for
// alleles near 0, negative ones and the largest the data allow.
TEST(RoundingMass, MatchesTheReferenceBitForBit) {
  for (int lo : {0, 1, 13, -7, 99990}) {
    for (int w = 0; w <= 40; ++w) {
      for (int k = -4 * w - 20; k <= 5 * w + 20; ++k) {
        const double expected = rounding_mass_reference(lo + k, lo, lo + w);
        const RoundingMass got = rounding_mass(lo + k, lo, lo + w);
        ASSERT_EQ(got.mass, expected) << "lo " << lo << " w " << w << " k " << k;
        ASSERT_EQ(got.log_mass, std::log(expected)) << "lo " << lo << " w " << w << " k " << k;
      }
    }
  }
  EXPECT_EQ(rounding_mass(12, 12, 12).mass,
            normal_cdf(12.5, 12.0, 0.25) - normal_cdf(11.5, 12.0, 0.25));
  EXPECT_EQ(rounding_mass(500, 10, 12).mass, 0.0);
  EXPECT_EQ(rounding_mass(500, 10, 12).log_mass, -HUGE_VAL);
}

// The parent's alleles and both densities are the plain version's bits, with the same
// draws: for locus counts on either side of the block of deviates drawn ahead, alleles
// near and far apart (beyond the mass table, and P's alleles where the reverse mass
// vanishes), around 0 (where rounding down and truncating differ) and near a billion
// either way, on the same branch and not.
TEST(ParentHaplotype, MatchesThePlainVersionBitForBit) {
  std::mt19937 gen(8);
  for (int nloci : {1, 5, 31, 32, 33, 64, 70}) {
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE("nloci " + std::to_string(nloci) + " trial " + std::to_string(trial));
      const int spread = trial % 4 == 0 ? 60 : 6;
      const int base = trial % 8 == 3 ? 1000000000 : trial % 8 == 7 ? -1000000000 : trial % 8 == 5 ? -3 : 20;
      std::vector<std::vector<int>> haps(4, std::vector<int>(static_cast<std::size_t>(nloci) + 1));
      for (auto& hap : haps)
        for (int i = 1; i <= nloci; ++i) hap[static_cast<std::size_t>(i)] = base + static_cast<int>(gen() % spread);
      if (trial % 5 == 1) haps[1][1] += 900;  // P's allele with no mass left in reverse
      // Summed-out alleles of S, B and T (missing: 1), some loci in two of them: P's
      // alleles are then drawn around the other child or, for both, around A's (G's in
      // reverse).
      std::vector<int> anchor(static_cast<std::size_t>(nloci) + 1, base + 3);
      if ((trial % 6 == 2 || trial % 6 == 0) && base == 20) {
        for (int i = 1; i <= nloci; ++i) {
          if (i % 3 != 0) haps[0][static_cast<std::size_t>(i)] = kSummedOutAllele;
          if (i % 2 == 0) haps[2][static_cast<std::size_t>(i)] = kSummedOutAllele;
          if (i % 4 == 1) haps[3][static_cast<std::size_t>(i)] = kSummedOutAllele;
        }
      }
      Node s, p, b, t, a_node, g;
      s.hap = haps[0].data();
      p.hap = haps[1].data();
      b.hap = haps[2].data();
      t.hap = haps[3].data();
      a_node.hap = anchor.data();
      g.hap = anchor.data();
      TopologyProposal fast;
      fast.pruned = &s;
      fast.moved = &p;
      fast.sibling = &b;
      fast.target_parent = &a_node;
      fast.grandparent = &g;
      fast.same_branch = trial % 3 == 0 ? 1 : 0;
      fast.target = fast.same_branch == 1 ? &b : &t;
      fast.logq_forward = -1.25;
      fast.logq_reverse = -0.75;
      TopologyProposal plain = fast;
      std::vector<int> fast_hap(static_cast<std::size_t>(nloci) + 1);
      std::vector<int> plain_hap(fast_hap.size());
      fast.new_hap = fast_hap.data();
      plain.new_hap = plain_hap.data();
      Rng a;
      rng_seed(a, trial);
      if (trial % 2 == 1) normal01(a);  // start with a kept deviate
      Rng c = a;
      propose_parent_haplotype(fast, nloci, a);
      propose_parent_haplotype_reference(plain, nloci, c);
      EXPECT_EQ(fast_hap, plain_hap);
      EXPECT_EQ(fast.logq_forward, plain.logq_forward);
      EXPECT_EQ(fast.logq_reverse, plain.logq_reverse);
      EXPECT_EQ(a.outputs, c.outputs);
      EXPECT_EQ(normal01(a), normal01(c));
    }
  }
}

enum Case { kSameBranchInner, kSameBranchRoot, kPBecomesRoot, kBBecomesRoot, kTIsGsOtherChild,
            kTIsG, kGeneral, kCases };

Case classify(const TopologyProposal& p) {
  if (p.same_branch == 1) return p.grandparent != nullptr ? kSameBranchInner : kSameBranchRoot;
  if (p.target_parent == nullptr) return kPBecomesRoot;
  if (p.grandparent == nullptr) return kBBecomesRoot;
  if (p.target_parent == p.grandparent) return kTIsGsOtherChild;
  if (p.target == p.grandparent) return kTIsG;
  return kGeneral;
}

// Proposes and commits (whatever the ratio) many regrafts, checking each one against
// an independent reconstruction: the deviates drawn and their use, both proposal
// densities (the reverse one computed from the new state), the ratio from the
// from-scratch posterior, the new links, and every invariant after the commit.
void check_proposals(ChainState& chain, Rng& rng, int rounds, std::set<Case>& seen) {
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Rng replay = rng;
    const double post_before = naive_loglik(chain) + naive_logprior(chain);

    TopologyProposal p = propose_topology(chain, rng);
    Node* s = p.pruned;
    Node* pp = p.moved;
    Node* b = p.sibling;
    Node* g = p.grandparent;
    Node* t = p.target;
    seen.insert(classify(p));

    // Draws: S until a non-root node, the branch, one normal per locus, the time.
    const Node* s_replay = nullptr;
    do {
      s_replay = chain.node(static_cast<int>(uniform01(replay) * (2 * chain.n - 1)) + 1);
    } while (s_replay->parent == nullptr);
    ASSERT_EQ(s_replay, s);
    uniform01(replay);
    for (int i = 1; i <= chain.nloci; ++i) {
      const double mean = (s->hap[i] + t->hap[i]) / 2.0;
      const double sd = (std::abs(s->hap[i] - t->hap[i]) + 1) / 4.0;
      EXPECT_EQ(p.new_hap[i], static_cast<int>(std::floor(mean + sd * normal01(replay) + 0.5)));
    }
    const double u_time = uniform01(replay);
    const double lo = std::max(s->time, t->time);
    if (p.target_parent != nullptr) {
      EXPECT_EQ(p.new_time, lo + u_time * (p.target_parent->time - lo));
    } else {
      EXPECT_EQ(p.new_time, lo - std::log(u_time));
    }
    EXPECT_EQ(rng.outputs, replay.outputs);

    // Roles and orientation.
    EXPECT_EQ(pp, s->parent);
    EXPECT_EQ(pp->left, s);
    EXPECT_EQ(pp->right, b);
    EXPECT_EQ(g, pp->parent);
    if (g != nullptr) {
      EXPECT_EQ(g->left, pp);
    }
    EXPECT_EQ(p.same_branch, t == b ? 1 : 0);
    if (p.same_branch == 1) {
      EXPECT_EQ(p.target_parent, g);
    } else {
      EXPECT_EQ(p.target_parent, t->parent);
      if (t->parent != nullptr) {
        EXPECT_EQ(t->parent->right, t);
      }
    }

    const std::vector<int> new_hap = alleles(p.new_hap, chain.nloci);
    const std::vector<int> old_hap = alleles(pp->hap, chain.nloci);
    const double old_time = pp->time;
    double weight_forward = 0.0;
    const double logq_forward = naive_logq(chain, s, t, p.new_time, new_hap, &weight_forward);
    EXPECT_NEAR(p.logq_forward, logq_forward, 1e-9);

    const double ratio = topology_accept_ratio(chain, p);
    Node* const old_root = chain.root;
    apply_topology(chain, p);
    ASSERT_EQ(check_chain(chain), "");

    // New links: S and T under P, P under A; B joined to G.
    EXPECT_EQ(s->parent, pp);
    EXPECT_EQ(t->parent, pp);
    EXPECT_TRUE((pp->left == s && pp->right == t) || (pp->left == t && pp->right == s));
    EXPECT_EQ(pp->parent, p.target_parent);
    if (p.same_branch == 0) {
      EXPECT_EQ(b->parent, g);
    }
    EXPECT_EQ(chain.root, p.target_parent == nullptr ? pp : g == nullptr ? b : old_root);
    EXPECT_EQ(pp->time, p.new_time);
    EXPECT_EQ(alleles(pp->hap, chain.nloci), new_hap);

    double weight_reverse = 0.0;
    const double logq_reverse = naive_logq(chain, s, b, old_time, old_hap, &weight_reverse);
    EXPECT_NEAR(p.logq_reverse, logq_reverse, 1e-9);
    EXPECT_NEAR(weight_forward, weight_reverse, 1e-12);  // the normaliser cancels

    const double log_ratio =
        naive_loglik(chain) + naive_logprior(chain) - post_before - logq_forward + logq_reverse;
    if (log_ratio > -700.0 && log_ratio < 700.0) {
      EXPECT_NEAR(std::log(ratio), log_ratio, 1e-8);
    } else {
      EXPECT_EQ(ratio, log_ratio < 0 ? 0.0 : HUGE_VAL);
    }
  }
}

TEST(TopologyProposal, MatchesIndependentReconstructionInEveryCase) {
  IntMatrix data = testing::five_leaf_data();
  ChainState chain = testing::five_leaf_chain(data);
  ASSERT_EQ(check_chain(chain), "");
  Rng rng;
  rng_seed(rng, 11);
  std::set<Case> seen;
  check_proposals(chain, rng, 600, seen);
  for (int c = 0; c < kCases; ++c) {
    if (c == kSameBranchRoot) continue;  // needs S to be a root child with no other choice
    EXPECT_TRUE(seen.count(static_cast<Case>(c))) << "case " << c << " never proposed";
  }
}

TEST(TopologyProposal, TwoHaplotypesOnlyRetimeTheRoot) {
  IntMatrix data(2, 3);
  for (int j = 1; j <= 3; ++j) {
    data[1][j] = 10 + j;
    data[2][j] = 12 + 2 * j;
  }
  ChainState chain = testing::two_leaf_chain(data, 0.7, {12, 14, 16}, 2.0);
  Rng rng;
  rng_seed(rng, 3);
  std::set<Case> seen;
  check_proposals(chain, rng, 60, seen);
  EXPECT_EQ(seen, std::set<Case>{kSameBranchRoot});
}

// update_topology is the proposal, the ratio, one more uniform only when the ratio is
// not above 1, and the commit when accepted.
TEST(UpdateTopology, AcceptanceDrawAndDecision) {
  IntMatrix data = testing::five_leaf_data();
  ChainState chain = testing::five_leaf_chain(data, 0.8);
  ChainState manual = clone_chain(chain);
  Rng rng;
  rng_seed(rng, 5);
  Rng manual_rng = rng;
  int accepted = 0;
  int drew = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChainState before = clone_chain(chain);
    const int result = update_topology(chain, rng);

    TopologyProposal p = propose_topology(manual, manual_rng);
    const double ratio = topology_accept_ratio(manual, p);
    bool accept = ratio > 1.0;
    if (!accept) {
      ++drew;
      accept = uniform01(manual_rng) < ratio;
    }
    if (accept) apply_topology(manual, p);

    ASSERT_EQ(result, accept ? 1 : 0);
    ASSERT_EQ(rng.outputs, manual_rng.outputs);
    ASSERT_EQ(diff_modulo_child_order(chain, manual), "");
    ASSERT_EQ(check_chain(chain), "");
    if (result == 0) {
      ASSERT_EQ(diff_modulo_child_order(chain, before), "");
    }
    accepted += result;
  }
  // Both paths of the acceptance test were taken.
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 400);
  EXPECT_GT(drew, 0);
  EXPECT_LT(drew, 400);
}

// P's current allele far outside the reverse proposal's reach: the reverse mass is 0,
// the ratio 0, and the move is rejected after its acceptance draw.
TEST(UpdateTopology, VanishedReverseMassRejects) {
  IntMatrix data(2, 1);
  data[1][1] = 10;
  data[2][1] = 10;
  ChainState chain = testing::two_leaf_chain(data, 0.5, {100}, 1.0);
  Rng rng;
  rng_seed(rng, 9);
  for (int round = 0; round < 20; ++round) {
    ChainState before = clone_chain(chain);
    Rng replay = rng;
    TopologyProposal p = propose_topology(before, replay);
    EXPECT_LT(p.logq_reverse, -1e99);
    EXPECT_EQ(topology_accept_ratio(before, p), 0.0);

    EXPECT_EQ(update_topology(chain, rng), 0);
    EXPECT_EQ(rng.outputs, replay.outputs + 1);
    EXPECT_EQ(diff_modulo_child_order(chain, before), "");
  }
}

// The regraft branch is drawn in proportion to allele similarity among the candidates
// of the pruned node, which is itself uniform over the non-root nodes. Each cell of the
// (S, T) table is a binomial count; 4 standard errors per cell.
TEST(TopologyProposal, RegraftChoiceFollowsSimilarityWeights) {
  IntMatrix data = testing::five_leaf_data();
  ChainState chain = testing::five_leaf_chain(data);
  Rng rng;
  rng_seed(rng, 21);
  const int draws = 80000;
  std::map<std::pair<int, int>, int> counts;
  for (int i = 0; i < draws; ++i) {
    TopologyProposal p = propose_topology(chain, rng);
    ++counts[{index_of(chain, p.pruned), index_of(chain, p.target)}];
  }
  int cells = 0;
  for (int si = 1; si < 2 * chain.n; ++si) {
    const Node* s = chain.node(si);
    if (s->parent == nullptr) continue;
    const Candidates c = naive_candidates(chain, s);
    for (const Node* t : c.nodes) {
      const double prob = 1.0 / (2 * chain.n - 2) *
                          hap_similarity(t->hap, s->hap, chain.nloci) / c.total_weight;
      const double expected = draws * prob;
      const double sd = std::sqrt(draws * prob * (1.0 - prob));
      const int observed = counts[{si, index_of(chain, t)}];
      EXPECT_NEAR(observed, expected, 4.0 * sd) << "S " << si << " T " << index_of(chain, t);
      ++cells;
    }
  }
  int total_cells = 0;
  for (const auto& [key, count] : counts) total_cells += count > 0;
  EXPECT_EQ(total_cells, cells);  // no (S, T) pair outside the candidate sets
}

}  // namespace
}  // namespace stepco
