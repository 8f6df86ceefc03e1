// SPDX-License-Identifier: GPL-2.0-or-later
// Posterior summaries and convergence diagnostics of one quantity over several chains:
// the rank-normalised split-R-hat, bulk- and tail-ESS and the Monte Carlo standard error
// of Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021), with ESS from Geyer's
// initial monotone sequence. The arithmetic follows the reference code (R's posterior
// package) step by step, odd cases included, so that the numbers agree with it.
#pragma once

#include <cstddef>
#include <vector>

namespace stepco::summary {

// Draws of one quantity: one vector per chain, all of the same length.
using Chains = std::vector<std::vector<double>>;

struct Summary {
  double mean, sd, median, q025, q975, hpd_low, hpd_high;
  double ess_bulk, ess_tail, ess_mean, mcse_mean, rhat;
  std::size_t nonfinite = 0;  // draws that are inf or nan; then every figure is nan
};

// Normal scores Phi^-1((r - 3/8) / (count + 1/4)) of ranks r among `count` draws. Whole
// ranks come from a table made once: every quantity of a summary has the same number
// of draws, so the table is shared. Half ranks (ties) are computed when asked.
class NormalScores {
 public:
  explicit NormalScores(std::size_t count);
  std::size_t count() const { return table_.size(); }
  double operator()(double rank) const;

 private:
  double compute(double rank) const;
  std::vector<double> table_;
};

// Number of draws left after splitting `chains` chains of `length` draws each (the middle
// draw of an odd-length chain belongs to neither half).
std::size_t split_draw_count(std::size_t chains, std::size_t length);

// Every figure of one quantity. `scores` may be null, or must have been made for
// split_draw_count(chains.size(), chains[0].size()). Figures that are undefined (a
// constant quantity, chains shorter than three draws after splitting) are nan.
Summary summarise(const Chains& chains, const NormalScores* scores = nullptr);

// The pieces, exposed for tests and for callers that want a single figure.
Chains split_chains(const Chains& chains);
double ess_geyer(const Chains& chains);   // ESS of the chains as given (no split)
double rhat_basic(const Chains& chains);  // R-hat of the chains as given (no split)
double ess_bulk(const Chains& chains);
double ess_tail(const Chains& chains);  // smaller of ess_quantile at 0.05 and 0.95
double ess_quantile(const Chains& chains, double p);  // ESS of the indicator x <= quantile(p)
double ess_mean(const Chains& chains);
double mcse_mean(const Chains& chains);
double rhat(const Chains& chains);  // max of the bulk and folded rank-normalised split-R-hat

}  // namespace stepco::summary
