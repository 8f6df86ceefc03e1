// SPDX-License-Identifier: GPL-2.0-or-later
// The run's population history from its settings: the kind of growth, its rate and
// start, fixed or estimated under their priors.
#include "genealogy/genealogy.hpp"

namespace stepco {

namespace {

// An estimated quantity starts at its setting, or at 1 when that is not above 0: the
// random walk on its log scale cannot leave 0.
double starting_value(double setting) { return setting > 0.0 ? setting : 1.0; }

}  // namespace

void set_demography(ChainState& chain, const RunParams& params) {
  Demography& d = chain.demography;
  if (!parse_growth(params.growth, d.growth)) {
    fatal_error("growth: unknown kind \"" + params.growth + "\"; give constant, exponential or expansion");
  }
  const bool growing = d.growth != Growth::kConstant;
  const bool expansion = d.growth == Growth::kExpansion;
  if (params.given("growthprior") && !growing)
    fatal_error("growthprior: a prior of the growth rate needs growth: exponential or expansion");
  if (params.given("startprior") && !expansion)
    fatal_error("startprior: a prior of the start of the growth needs growth: expansion");
  chain.growth_estimated = params.given("growthprior");
  chain.start_estimated = params.given("startprior");
  set_prior(chain.growth_prior, params.growthprior.type, params.growthprior.p1, params.growthprior.p2);
  set_prior(chain.start_prior, params.startprior.type, params.startprior.p1, params.startprior.p2);
  d.beta = !growing ? 0.0 : chain.growth_estimated ? starting_value(params.growthrate) : params.growthrate;
  d.start = !expansion ? 0.0 : chain.start_estimated ? starting_value(params.growthstart) : params.growthstart;
  if (const std::string problem = demography_problem(d); !problem.empty()) fatal_error(problem);
}

}  // namespace stepco
