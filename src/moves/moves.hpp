// SPDX-License-Identifier: GPL-2.0-or-later
// The Metropolis-Hastings moves of the sampler (the driver's move table runs them). Each
// returns 1 when its proposal was accepted and 0 otherwise, and draws from `rng` in a
// fixed order.
#pragma once

#include <cmath>
#include <vector>

#include "genealogy/genealogy.hpp"
#include "input/input.hpp"
#include "numerics/numerics.hpp"

namespace stepco {

// One proposed prune-and-regraft move (letters: S pruned, P moved, B sibling,
// G grandparent, T target, A target parent).
struct TopologyProposal {
  Node* pruned = nullptr;         // S
  Node* moved = nullptr;          // P, S's parent; S is P's left child, B its right
  Node* sibling = nullptr;        // B
  Node* target = nullptr;         // T
  Node* target_parent = nullptr;  // A
  Node* after = nullptr;          // event-list place of P, from coalescent_logprior_change
  Node* grandparent = nullptr;    // G
  double new_term_grandparent = 0.0;
  double new_term_left = 0.0;
  double new_term_right = 0.0;
  double new_term_target_parent = 0.0;
  double logq_forward = 0.0;
  double logq_reverse = 0.0;
  double delta_loglik = 0.0;
  double delta_logprior = 0.0;
  double new_time = 0.0;
  int same_branch = 0;
  bool prior_known = false;  // delta_logprior and after are set
  // Proposed alleles of P, 1..nloci, and the per-locus terms of the new branches (to G,
  // S, T and A as new_term_grandparent, _left, _right and _target_parent), all in the
  // chain's work space.
  int* new_hap = nullptr;
  double* new_terms[4] = {nullptr, nullptr, nullptr, nullptr};
};

int update_topology(ChainState& chain, Rng& rng);
// update_topology computing every proposal's ratio in full: the plain version, which
// makes the same draws and the same decisions.
int update_topology_plain(ChainState& chain, Rng& rng);
TopologyProposal propose_topology(ChainState& chain, Rng& rng);
void choose_regraft_branch(TopologyProposal& proposal, ChainState& chain, Rng& rng);
double hap_similarity(const int* a, const int* b, int nloci);
// hap_similarity of two vectors at total distance d: 1 / (1 + d), tabulated below
// kSimilarities.
constexpr int kSimilarities = 1024;
double similarity_of_distance(int d);
// Mass of the normal with mean (lo + hi) / 2 and sd (hi - lo + 1) / 4 on the interval that
// rounds to `allele` (lo <= hi), and its logarithm (-inf for a mass of 0). Tabulated for
// the common cases; rounding_mass_reference is the plain computation it reproduces.
struct RoundingMass {
  double mass;
  double log_mass;
};
RoundingMass rounding_mass(int allele, int lo, int hi);
double rounding_mass_reference(int allele, int lo, int hi);
// The table behind rounding_mass, for callers that look up many masses: the same values,
// the lookup inline. Rows w = hi - lo = 0..kRows-1; row w covers k = allele - lo from
// -(2w + kPad) to 3w + kPad, at least six sd on either side of the mean w / 2.
class RoundingMassTable {
 public:
  RoundingMassTable();
  RoundingMass operator()(int allele, int lo, int hi) const {
    const int w = hi - lo;
    if (w >= 0 && w < kRows) {
      const int i = allele - lo - row_low(w);
      if (i >= 0 && i < row_size(w)) {
        // Member by member: a copy of the whole record would pass through the stack.
        const RoundingMass& entry = entries_[static_cast<std::size_t>(start_[w] + i)];
        return {entry.mass, entry.log_mass};
      }
    }
    return computed(allele, lo, hi);
  }

 private:
  static constexpr int kRows = 32;
  static constexpr int kPad = 8;
  static int row_low(int w) { return -(2 * w + kPad); }
  static int row_size(int w) { return 5 * w + 2 * kPad + 1; }
  static RoundingMass computed(int allele, int lo, int hi);
  int start_[kRows] = {};
  std::vector<RoundingMass> entries_;
};
// Built on first use.
const RoundingMassTable& rounding_mass_table();
// Early rejection. Most proposals of the topology, node-time and haplotype moves fall far
// short of acceptance. Where an upper bound of the log ratio (the ratio's own expression
// over upper bounds of the new branch terms: every operation is monotone in those terms,
// rounded or not) lies below kBoundBelowOne, the ratio is below 1, so the move draws its
// uniform in any case; a uniform at or above ratio_ceiling(bound) is at or above the
// ratio too (exp is faithful to within an ulp), and the move rejects without computing
// the proposal's terms. Otherwise the full ratio decides, with that uniform: the same
// draws and the same decisions as the plain moves (moves/acceptance.hpp).
constexpr double kBoundBelowOne = -1e-6;
inline double ratio_ceiling(double log_bound) { return std::exp(log_bound) * (1.0 + 1e-9); }
// Draws P's alleles into proposal.new_hap and adds both densities to logq_*.
void propose_parent_haplotype(TopologyProposal& proposal, int nloci, Rng& rng);
// The plain version, locus by locus from rounding_mass_reference, kept for tests.
void propose_parent_haplotype_reference(TopologyProposal& proposal, int nloci, Rng& rng);
double propose_parent_time(TopologyProposal& proposal, Rng& rng);
double topology_accept_ratio(ChainState& chain, TopologyProposal& proposal);
// An upper bound of log(topology_accept_ratio(...)): the same expression over
// branch_term_bound; sets the coalescent change as topology_accept_ratio does.
double topology_log_ratio_bound(ChainState& chain, TopologyProposal& proposal);
void apply_topology(ChainState& chain, TopologyProposal& proposal);

int update_node_time(ChainState& chain, Rng& rng);
int update_node_time_plain(ChainState& chain, Rng& rng);  // as update_topology_plain
int update_haplotype(ChainState& chain, Rng& rng);
int update_haplotype_plain(ChainState& chain, Rng& rng);  // as update_topology_plain
// Log-likelihood of the branch from `upper` down to `lower` when the allele difference
// at locus j becomes new_d, from the branch's cached per-locus terms (the bits of
// branch_loglik on the changed alleles); new_term gets the term of locus j.
double branch_with_locus(const ChainState& chain, const Node* lower, const Node* upper, int j,
                         int new_d, double& new_term);
int update_mu(ChainState& chain, double step, Rng& rng);
int update_N(ChainState& chain, double step, Rng& rng);

// Moves along the ridges (with rescale: 1), each two uniforms: the tree-scale move
// (coalescence times x c, N x 1/c) and the ridge move (mu x c, N x 1/c), log c uniform
// on (-step, step). Neither evaluates the likelihood.
int update_tree_scale(ChainState& chain, double step, Rng& rng);
// The accepted tree-scale move's change: every coalescence time x c, N = new_N and what
// follows from them (theta, the coalescent density, the tree length).
void apply_tree_scale(ChainState& chain, double c, double new_N);
// The population history after a tree scale by c: an estimated growth rate / c, an
// estimated start x c, fixed ones unchanged.
Demography scaled_demography(const ChainState& chain, double c);
// Joint move of a node's time and alleles (with jointnode: 1): a new time with the
// node's alleles summed out over a window around its neighbours' alleles, then the
// alleles drawn from their conditional law at that time.
int update_node_time_haplotype(ChainState& chain, Rng& rng);
// Narrow exchange of a node's child and its sibling with the node's alleles summed out
// (with jointnode: 1).
int update_narrow_exchange(ChainState& chain, Rng& rng);
// The window's margin beyond the neighbours' alleles at theta over a time span.
int joint_window_margin(double theta, double span);
// Each locus's margin over the span at its own rate, 1-based in the chain's work space;
// null without relative rates (joint_window_margin then serves every locus).
const int* locus_margins(ChainState& chain, double span);
int update_ridge(ChainState& chain, double step, Rng& rng);
// Random walks on the log scale of the growth rate and of the start of the growth, when
// they are estimated: log value + step z, z standard normal.
int update_growth_rate(ChainState& chain, double step, Rng& rng);
int update_growth_start(ChainState& chain, double step, Rng& rng);
// With estimated relative rates of the loci: trades rate between two loci, keeping their
// sum, by a random walk of the given step on the logit of one's share.
int update_locus_rates(ChainState& chain, double step, Rng& rng);
// Its two halves (the calibration harness varies the ratio between them): the proposal's
// draws, false (nothing more drawn) when a new rate rounds to 0; then the rescoring and
// the decision, the log ratio being the likelihood's change plus log_prior_and_hastings.
struct RateTrade {
  int i = 0, j = 0;
  double new_ri = 0.0, new_rj = 0.0;
  double log_i = 0.0, log_j = 0.0;  // log(r_i' / r_i), log(r_j' / r_j)
};
bool propose_rate_trade(const ChainState& chain, double step, Rng& rng, RateTrade& trade);
int settle_rate_trade(ChainState& chain, const RateTrade& trade, double log_prior_and_hastings, Rng& rng);

// Random walk on logit(P / U) of the multi-step model's P, when the run estimates it
// (moves/multistep.cpp), every branch rescored at the proposed P.
int update_multistep(ChainState& chain, double step, Rng& rng);
// The same with the Jacobian's log multiplied by jacobian_weight: 1 is update_multistep,
// draw for draw; the calibration harness's 0 is a deliberately wrong move.
int update_multistep_weighted(ChainState& chain, double step, Rng& rng, double jacobian_weight);

}  // namespace stepco
