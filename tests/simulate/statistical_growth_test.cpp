// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator's genealogies under growth against their exact law. With k lineages from
// time t0 no coalescence comes before t with probability exp(-C(k, 2) (Lambda(t) -
// Lambda(t0))); for 2 lineages P(T2 > t) = exp(-Lambda(t)). Those probabilities of the
// drawn times, with Lambda by quadrature (not the simulator's closed forms), are
// uniform on (0, 1) and independent of each other (each one given the times before it),
// so their empirical distribution function lies within eps of the identity but with
// probability at most 2 exp(-2 m eps^2) for m of them (the Dvoretzky-Kiefer-Wolfowitz
// inequality, Massart's constant): eps for a false-alarm rate of 1e-6 per check.
//
// 50000 genealogies per case by default; STEPCO_GROWTH_DRAWS=D draws D (the full count:
// 1000000, about fifteen seconds).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulate/simulate.hpp"

namespace stepco::simulate {
namespace {

int draws() {
  const char* s = std::getenv("STEPCO_GROWTH_DRAWS");
  return s ? std::atoi(s) : 50000;
}

double dkw_bound(double m, double false_alarm) { return std::sqrt(std::log(2.0 / false_alarm) / (2.0 * m)); }

// sup |F_m(u) - u| of the sample.
double ks_distance(std::vector<double> u) {
  std::sort(u.begin(), u.end());
  const double m = static_cast<double>(u.size());
  double d = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    d = std::max(d, std::max((i + 1) / m - u[i], u[i] - i / m));
  }
  return d;
}

struct Case {
  const char* name;
  Demography demography;
};
// Growth weak and strong, expansions whose start most coalescences fall before or after,
// and the constant size through the same code.
const Case kCases[] = {
    {"constant", {}},
    {"exponential 0.2", {Growth::kExponential, 0.2, 0.0}},
    {"exponential 3", {Growth::kExponential, 3.0, 0.0}},
    {"expansion 2, T 0.3", {Growth::kExpansion, 2.0, 0.3}},
    {"expansion 6, T 1.5", {Growth::kExpansion, 6.0, 1.5}},
};

TEST(StatisticalGrowth, TwoLineageTimeHasTheExactLaw) {
  const int m = draws();
  for (const Case& c : kCases) {
    Rng rng;
    rng_seed(rng, 31);
    std::vector<double> u;
    u.reserve(static_cast<std::size_t>(m));
    for (int rep = 0; rep < m; ++rep) {
      const Genealogy g = draw_genealogy(rng, 2, c.demography);
      u.push_back(std::exp(-cumulative_rate_reference(c.demography, 0.0, tree_height(g))));
    }
    const double d = ks_distance(u);
    EXPECT_LT(d, dkw_bound(m, 1e-6)) << c.name;
  }
}

// Ten lineages: all nine waiting times, each on the clock of its k lineages.
TEST(StatisticalGrowth, EveryWaitingTimeHasTheExactLaw) {
  const int m = draws();
  const int n = 10;
  for (const Case& c : kCases) {
    Rng rng;
    rng_seed(rng, 32);
    std::vector<double> u;
    u.reserve(static_cast<std::size_t>(m) * (n - 1));
    for (int rep = 0; rep < m; ++rep) {
      const Genealogy g = draw_genealogy(rng, n, c.demography);
      double previous = 0.0;
      for (int v = n + 1; v <= g.root(); ++v) {
        const double k = 2 * n - v + 1;  // lineages before coalescence v
        u.push_back(std::exp(-k * (k - 1) / 2 * cumulative_rate_reference(c.demography, previous, g.time[v])));
        previous = g.time[v];
      }
    }
    const double d = ks_distance(u);
    EXPECT_LT(d, dkw_bound(static_cast<double>(u.size()), 1e-6)) << c.name;
  }
}

}  // namespace
}  // namespace stepco::simulate
