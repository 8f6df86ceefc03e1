// SPDX-License-Identifier: GPL-2.0-or-later
// The run's multi-step mutation model from its settings: P fixed, or estimated under its
// prior from a start inside the prior's support.
#include <cstdio>
#include <string>

#include "genealogy/genealogy.hpp"

namespace stepco {

double multistep_upper_end(const Prior& prior) {
  return prior.type == kUniformRange ? prior.p2 : kMultistepMaxP;
}

void set_multistep(ChainState& chain, const RunParams& params) {
  char text[160];
  const double p = params.multistep;
  if (!(p >= 0.0 && p <= kMultistepMaxP)) {
    std::snprintf(text, sizeof text, "multistep: P = %g is outside 0 <= P <= %g, the range of the multi-step term", p,
                  kMultistepMaxP);
    fatal_error(text);
  }
  chain.multistep_estimated = params.given("multistepprior");
  chain.multistep_prior = params.multistepprior;
  chain.multistep = p;
  if (!chain.multistep_estimated) return;
  const Prior& prior = chain.multistep_prior;
  const double upper = multistep_upper_end(prior);
  if (prior.type == kUniformRange && !(upper <= kMultistepMaxP)) {
    std::snprintf(text, sizeof text, "multistepprior: uniform(0,%g) reaches beyond P = %g, the range of the "
                  "multi-step term", upper, kMultistepMaxP);
    fatal_error(text);
  }
  // The walk on logit(P / U) cannot leave 0 or U: a start on the edge moves inside.
  if (!(p > 0.0 && p < upper)) {
    const double mean = prior.type == kBeta ? prior.p1 / (prior.p1 + prior.p2) : upper / 2.0;
    chain.multistep = mean < upper ? mean : upper / 2.0;
  }
}

}  // namespace stepco
