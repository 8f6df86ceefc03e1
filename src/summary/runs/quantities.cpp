// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/quantities.hpp"

#include <array>

namespace stepco::summary {
namespace {

const std::array<QuantityInfo, 13> kInfo = {{
    {Quantity::kTheta, "theta", "theta", ""},
    {Quantity::kMu, "mu", "mu", "per locus per generation"},
    {Quantity::kN, "N", "N", "individuals"},
    {Quantity::kTreeHeight, "tree_height", "tree height", "coalescent units"},
    {Quantity::kTmrcaGenerations, "tmrca_generations", "TMRCA", "generations"},
    {Quantity::kTmrcaYears, "tmrca_years", "TMRCA", "years"},
    {Quantity::kTreeLength, "tree_length", "total branch length", "coalescent units"},
    {Quantity::kLogLikelihood, "log_likelihood", "log-likelihood", ""},
    {Quantity::kLogCoalescentDensity, "log_coalescent_density", "log coalescent density", ""},
    {Quantity::kGrowthRate, "growth_rate", "growth rate", "per coalescent unit"},
    {Quantity::kGrowthStart, "growth_start", "start of growth", "coalescent units"},
    {Quantity::kStartSize, "start_size", "size at the start", "individuals"},
    {Quantity::kGrowthPerGeneration, "growth_per_generation", "growth per generation", ""},
}};

}  // namespace

const QuantityInfo& info(Quantity q) { return kInfo[static_cast<std::size_t>(q)]; }

bool is_growth(Quantity q) { return q >= Quantity::kGrowthRate; }

std::vector<Quantity> reported_quantities(bool with_years, bool with_growth) {
  std::vector<Quantity> out;
  for (const auto& i : kInfo)
    if ((with_years || i.id != Quantity::kTmrcaYears) && (with_growth || !is_growth(i.id))) out.push_back(i.id);
  return out;
}

double quantity_value(const SampleFile& file, std::size_t i, Quantity q, double years_per_generation) {
  const auto& c = file.columns;
  switch (q) {
    case Quantity::kTheta: return 2.0 * c[kMu][i] * c[kN][i];
    case Quantity::kMu: return c[kMu][i];
    case Quantity::kN: return c[kN][i];
    case Quantity::kTreeHeight: return c[kTreeHeight][i];
    case Quantity::kTmrcaGenerations: return c[kTreeHeight][i] * c[kN][i];
    case Quantity::kTmrcaYears: return c[kTreeHeight][i] * c[kN][i] * years_per_generation;
    case Quantity::kTreeLength: return c[kTreeLength][i];
    case Quantity::kLogLikelihood: return c[kLogLikelihood][i];
    case Quantity::kLogCoalescentDensity: return c[kLogCoalescentDensity][i];
    case Quantity::kGrowthRate: return file.demography[kGrowthRate][i];
    case Quantity::kGrowthStart: return file.demography[kGrowthStart][i];
    case Quantity::kStartSize: return file.demography[kStartSize][i];
    case Quantity::kGrowthPerGeneration: return file.demography[kGrowthPerGeneration][i];
  }
  return 0.0;
}

}  // namespace stepco::summary
