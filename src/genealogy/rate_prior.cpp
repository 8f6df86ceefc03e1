// SPDX-License-Identifier: GPL-2.0-or-later
// The prior of estimated relative rates of the loci: a Dirichlet on their shares.
#include "genealogy/genealogy.hpp"

namespace stepco {

void set_locus_rate_prior(ChainState& chain, const RunParams& params) {
  chain.rates_estimated = params.given("locusrateprior");
  if (!chain.rates_estimated) {
    chain.rate_prior_alpha = DVector();
    return;
  }
  const double A = rate_prior_concentration(params.locusrateprior);
  const int nloci = params.nloci;
  if (nloci < 2) fatal_error("locusrateprior: estimated rates need at least two loci; the data has " + std::to_string(nloci));
  // The chain starts at the given rates: the locusrates, or every locus at 1, where the
  // rated path of every branch term is taken all the same (the rates do not stay equal).
  const bool given = params.locus_rates.hi() >= 1;
  chain.locus_rates = DVector(1, nloci);
  chain.rate_prior_alpha = DVector(1, nloci);
  for (int i = 1; i <= nloci; ++i) {
    chain.locus_rates[i] = given ? params.locus_rates[i] : 1.0;
    // The locusrates have mean 1, so w_i = r_i / nloci and a_i = A nloci w_i = A r_i.
    chain.rate_prior_alpha[i] = A * chain.locus_rates[i];
  }
}

double locus_rate_log_prior(const ChainState& chain) {
  if (!chain.rates_estimated) return 0.0;
  DVector q(1, chain.nloci);
  for (int i = 1; i <= chain.nloci; ++i) q[i] = chain.locus_rates[i] / chain.nloci;
  return dirichlet_log_density(q, chain.rate_prior_alpha, chain.nloci);
}

}  // namespace stepco
