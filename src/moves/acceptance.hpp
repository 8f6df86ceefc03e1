// SPDX-License-Identifier: GPL-2.0-or-later
// What the topology, node-time and haplotype moves share: the sources of the new branch
// terms their ratios read (the terms themselves, or upper bounds of them), and the one
// acceptance decision with early rejection (see kBoundBelowOne in moves.hpp).
//
// Each move writes its ratio once, as a template over the source: with ScoredTerms it is
// the ratio, with BoundedTerms an upper bound of its logarithm, since every operation of
// the expression is monotone in the branch terms (rounded or not). The two are then one
// expression by construction, and the exact one keeps the order of its floating-point
// operations whatever the bound does.
#pragma once

#include "moves/moves.hpp"

namespace stepco {

// A proposal's new branch terms as the likelihood scores them: the branch's sum, with its
// per-locus terms written into rows[row] (rows of the work space, 1-based).
struct ScoredTerms {
  double theta;
  int nloci;
  double* const* rows;
  const double* rates;  // the chain's relative rates, or null
  double multistep;     // the chain's multi-step P (0: one-step)

  double branch(int row, const int* a, const int* b, double length) const {
    return branch_terms(a, b, length, theta, nloci, rows[row], rates, multistep);
  }
  // The branches from `upper` at `time` down to `lower_left` and `lower_right`, one
  // LocusTerms for both when the two have one time.
  void children(int left_row, int right_row, const Node* lower_left, const Node* lower_right, const int* upper,
                double time, double& left, double& right) const {
    LocusTerms at_left(branch_x(time - lower_left->time, theta), rates, multistep);
    left = branch_terms(at_left, lower_left->hap, upper, nloci, rows[left_row]);
    if (lower_right->time == lower_left->time) {
      right = branch_terms(at_left, lower_right->hap, upper, nloci, rows[right_row]);
    } else {
      LocusTerms at_right(branch_x(time - lower_right->time, theta), rates, multistep);
      right = branch_terms(at_right, lower_right->hap, upper, nloci, rows[right_row]);
    }
  }
};

// Upper bounds of the same terms from branch_term_bound; nothing is written.
struct BoundedTerms {
  double theta;
  int nloci;
  const double* rates;
  double multistep;

  double branch(int, const int* a, const int* b, double length) const {
    return branch_term_bound(a, b, length, theta, nloci, rates, multistep);
  }
  void children(int, int, const Node* lower_left, const Node* lower_right, const int* upper, double time,
                double& left, double& right) const {
    left = branch_term_bound(lower_left->hap, upper, time - lower_left->time, theta, nloci, rates, multistep);
    right = branch_term_bound(lower_right->hap, upper, time - lower_right->time, theta, nloci, rates, multistep);
  }
};

// The acceptance uniform of one proposal: drawn once, when first asked for.
class AcceptanceUniform {
 public:
  explicit AcceptanceUniform(Rng& rng) : rng_(rng) {}
  double operator()() {
    if (!drawn_) {
      value_ = uniform01(rng_);
      drawn_ = true;
    }
    return value_;
  }

 private:
  Rng& rng_;
  double value_ = 0.0;
  bool drawn_ = false;
};

// The Metropolis-Hastings decision: accept when ratio() is above 1, else when the uniform
// lies below it; the uniform is drawn only then (unless the move drew it already). With
// `early`, log_bound() comes first: below kBoundBelowOne the ratio is below 1, so the
// uniform is due in any case, and one at or above ratio_ceiling of the bound rejects
// without ratio() (the plain move would reject it too). The same draws and decisions with
// or without `early`.
template <class LogBound, class Ratio>
inline bool accept_proposal(AcceptanceUniform& u, bool early, const LogBound& log_bound, const Ratio& ratio) {
  bool below_one = false;
  if (early) {
    const double bound = log_bound();
    below_one = bound < kBoundBelowOne;
    if (below_one && u() >= ratio_ceiling(bound)) return false;
  }
  const double r = ratio();
  if (r > 1.0) {
    STEPCO_ASSERT(!below_one && "a ratio above 1 where its upper bound was below 1");
    return true;
  }
  return u() < r;
}

}  // namespace stepco
