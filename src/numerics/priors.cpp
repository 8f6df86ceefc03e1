// SPDX-License-Identifier: GPL-2.0-or-later
// Log densities of the priors of mu and N.
#include <cmath>
#include <string>

#include "numerics/numerics.hpp"

namespace stepco {

namespace {

constexpr double kLogSqrtTwoPi = 0.9189385332046727;

// Symmetric dirichlet: m = int(p1) categories, each with concentration p2. The terms
// use the concentration itself as the factor of ln x[i].
double log_dirichlet_density(std::span<const double> values, double p1, double p2) {
  // No parameter file can choose this prior: a caller handing fewer values than
  // categories is a fault of the program. Comparing as doubles before truncating keeps
  // NaN and out-of-range p1 away from the int conversion.
  STEPCO_ASSERT(p1 < static_cast<double>(values.size()) + 1.0);
  // A p1 below 1 leaves no categories; the sum and the normaliser's loop are then empty.
  const int m = p1 < 1.0 ? 0 : static_cast<int>(p1);
  DVector w(1, m);
  double sum = 0.0;
  for (int i = 1; i <= m; ++i) {
    w[i] = p2;
    sum = sum + p2 * std::log(values[static_cast<std::size_t>(i - 1)]);
  }
  return sum - log_multi_beta(w, m);
}

}  // namespace

double log_prior_density(std::span<const double> values, Prior prior, MessageSink* messages) {
  const double p1 = prior.p1;
  const double p2 = prior.p2;
  switch (prior.type) {
    case kUniform:
      return 0.0;
    case kGamma: {
      const double v = values[0];
      return ((p1 - 1.0) * std::log(v) + p1 * std::log(p2)) - p2 * v - log_gamma(p1);
    }
    case kLognormal: {
      const double log_v = std::log(values[0]);
      const double q = (log_v - p1) / p2;
      return ((-kLogSqrtTwoPi - q * q * 0.5) - std::log(p2)) - log_v;
    }
    case kNormal: {
      const double q = (values[0] - p1) / p2;
      return (-kLogSqrtTwoPi - std::log(p2)) - q * q * 0.5;
    }
    case kDirichlet:
      return log_dirichlet_density(values, p1, p2);
    case kBeta: {
      const double v = values[0];
      if (!(v > 0.0 && v < 1.0)) return -HUGE_VAL;
      return ((p1 - 1.0) * std::log(v) + (p2 - 1.0) * std::log1p(-v)) -
             ((log_gamma(p1) + log_gamma(p2)) - log_gamma(p1 + p2));
    }
    case kUniformRange: {
      const double v = values[0];
      if (!(v > p1 && v < p2)) return -HUGE_VAL;
      return -std::log(p2 - p1);
    }
    default:
      if (messages != nullptr) messages->out("this prior not written yet");
      return 0.0;
  }
}

double dirichlet_log_density(const DVector& q, const DVector& alpha, int m) {
  double sum = 0.0;
  for (int i = 1; i <= m; ++i) sum = sum + (alpha[i] - 1.0) * std::log(q[i]);
  return sum - log_multi_beta(alpha, m);
}

Prior& set_prior(Prior& destination, int type, double p1, double p2) {
  destination.type = type;
  destination.p1 = p1;
  destination.p2 = p2;
  return destination;
}

}  // namespace stepco
