// SPDX-License-Identifier: GPL-2.0-or-later
// Draws of mu and N from the priors stepco uses.
#include <cmath>

#include "simulate/simulate.hpp"

namespace stepco::simulate {

double draw_gamma(Rng& rng, double shape, double rate) {
  if (shape < 1.0) {
    // Gamma(a) = Gamma(a + 1) * U^(1/a): the squeeze method needs a shape of at least 1.
    const double g = draw_gamma(rng, shape + 1.0, 1.0);
    return g * std::pow(uniform01(rng), 1.0 / shape) / rate;
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    const double x = normal01(rng);
    const double s = 1.0 + c * x;
    if (s <= 0.0) continue;
    const double v = s * s * s;
    const double u = uniform01(rng);
    if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v / rate;
  }
}

double draw_from_prior(Rng& rng, const Prior& prior) {
  switch (prior.type) {
    case kGamma: return draw_gamma(rng, prior.p1, prior.p2);
    case kLognormal: return std::exp(prior.p1 + prior.p2 * normal01(rng));
    default:
      throw SimulateError("only proper priors can be drawn from: give gamma(shape,rate) or lognormal(mean,sd)");
  }
}

double draw_probability(Rng& rng, const Prior& prior) {
  if (prior.type == kUniformRange) return prior.p1 + (prior.p2 - prior.p1) * uniform01(rng);
  if (prior.type != kBeta) throw SimulateError("a probability is drawn from uniform(0,B) or beta(a,b)");
  for (;;) {
    const double x = draw_gamma(rng, prior.p1, 1.0);
    const double y = draw_gamma(rng, prior.p2, 1.0);
    const double p = x / (x + y);
    if (p < kMultistepMaxP) return p;
  }
}

}  // namespace stepco::simulate
