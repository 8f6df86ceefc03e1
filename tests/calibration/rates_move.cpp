// SPDX-License-Identifier: GPL-2.0-or-later
// The rates move of the calibration harness (see calibration.hpp).
#include "calibration/calibration.hpp"
#include "moves/moves.hpp"

namespace stepco::calibration {

// stepco's trade move (src/moves/locus_rates.cpp), its proposal and decision, with the
// logit walk's Jacobian log(r_i' r_j' / (r_i r_j)) times `jacobian_weight`: stepco's ratio
// a_i log(r_i' / r_i) + a_j log(r_j' / r_j) holds the Jacobian once (the prior's exponents
// are a - 1), so weight w adds (w - 1) Jacobians; w = 1 adds 0, stepco's ratio bit for
// bit, and w = 0 takes the walk as symmetric in the share itself.
int update_locus_rates_jacobian(ChainState& chain, double step, Rng& rng, double jacobian_weight) {
  RateTrade trade;
  if (!propose_rate_trade(chain, step, rng, trade)) return 0;
  const double stepco_ratio =
      chain.rate_prior_alpha[trade.i] * trade.log_i + chain.rate_prior_alpha[trade.j] * trade.log_j;
  return settle_rate_trade(chain, trade, stepco_ratio + (jacobian_weight - 1.0) * (trade.log_i + trade.log_j), rng);
}

}  // namespace stepco::calibration
