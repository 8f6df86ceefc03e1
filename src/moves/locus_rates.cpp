// SPDX-License-Identifier: GPL-2.0-or-later
// The trade move of estimated relative rates: rate passes from one locus to another,
// their sum (and so the mean 1 of all the rates) kept.
#include <algorithm>
#include <cmath>

#include "moves/moves.hpp"

namespace stepco {

namespace {

// A locus uniform on 1..count from one uniform draw.
int uniform_index(Rng& rng, int count) { return std::min(count, 1 + static_cast<int>(uniform01(rng) * count)); }

}  // namespace

// Proposal: i uniform on 1..L, j uniform on the other L - 1 loci; with s = r_i + r_j and
// the share p = r_i / s, logit p' = logit p + step z (z standard normal; logit p =
// log r_i - log r_j), r_i' = s p', r_j' = s (1 - p'); every other rate, the genealogy, mu
// and N are kept.
//
// Target: q = r / L has the Dirichlet density pi(q) = prod q_k^(a_k - 1) / B(a) with
// respect to Lebesgue measure on the simplex. The move keeps q_k for k != i, j and
// q_i + q_j, so it runs along a line of the simplex on which q_i = (s / L) p: the measure
// along it is dp times the fixed s / L, which cancels. The pair is drawn with probability
// 1 / (L (L - 1)) both ways, the reverse move trading between the same i and j.
//
// Hastings ratio: the walk is symmetric in logit p, so in p its density is
// phi((logit p' - logit p) / step) / (step p' (1 - p')), and
//   q(p' -> p) / q(p -> p') = p' (1 - p') / (p (1 - p)) = r_i' r_j' / (r_i r_j)
// (the Jacobian of the logit; s^2 cancels). The prior ratio is
// (r_i' / r_i)^(a_i - 1) (r_j' / r_j)^(a_j - 1) (the 1 / L of q cancels too), so
//   log ratio = loglik' - loglik + a_i log(r_i' / r_i) + a_j log(r_j' / r_j).
// Only loci i and j change their terms, on every branch (rescore_locus_pair).
//
// The smaller of the two new rates is formed directly and the other as s minus it, so the
// sum stays s to rounding; a rate that rounds to 0 rejects. Two uniforms and one normal,
// and one uniform more when the ratio is below 1.
bool propose_rate_trade(const ChainState& chain, double step, Rng& rng, RateTrade& trade) {
  const int nloci = chain.nloci;
  trade.i = uniform_index(rng, nloci);
  trade.j = uniform_index(rng, nloci - 1);
  if (trade.j >= trade.i) ++trade.j;
  const double z = normal01(rng);
  const double ri = chain.locus_rates[trade.i];
  const double rj = chain.locus_rates[trade.j];
  const double s = ri + rj;
  const double logit = (std::log(ri) - std::log(rj)) + step * z;
  if (logit > 0.0) {
    trade.new_rj = s / (1.0 + std::exp(logit));
    trade.new_ri = s - trade.new_rj;
  } else {
    trade.new_ri = s / (1.0 + std::exp(-logit));
    trade.new_rj = s - trade.new_ri;
  }
  trade.log_i = std::log(trade.new_ri / ri);
  trade.log_j = std::log(trade.new_rj / rj);
  return trade.new_ri > 0.0 && trade.new_rj > 0.0;
}

int settle_rate_trade(ChainState& chain, const RateTrade& trade, double log_prior_and_hastings, Rng& rng) {
  const double new_loglik = rescore_locus_pair(chain, trade.i, trade.j, trade.new_ri, trade.new_rj);
  const double ratio = std::exp((new_loglik - chain.loglik) + log_prior_and_hastings);
  if (!(ratio > 1.0) && !(uniform01(rng) < ratio)) {
    restore_locus_pair(chain, trade.i, trade.j);
    return 0;
  }
  chain.locus_rates[trade.i] = trade.new_ri;
  chain.locus_rates[trade.j] = trade.new_rj;
  chain.loglik = new_loglik;
  return 1;
}

int update_locus_rates(ChainState& chain, double step, Rng& rng) {
  RateTrade trade;
  if (!propose_rate_trade(chain, step, rng, trade)) return 0;
  const double log_prior_and_hastings =
      chain.rate_prior_alpha[trade.i] * trade.log_i + chain.rate_prior_alpha[trade.j] * trade.log_j;
  return settle_rate_trade(chain, trade, log_prior_and_hastings, rng);
}

}  // namespace stepco
