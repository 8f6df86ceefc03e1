// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/quantities.hpp"

#include <array>

namespace stepco::summary {
namespace {

struct FixedInfo {
  Quantity::Kind kind;
  const char* key;
  const char* label;
  const char* unit;
};

// The quantities of every run, of growth and of the rates file, in report order.
const std::array<FixedInfo, 15> kInfo = {{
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
    {Quantity::kLocusRate, "rate_", "rate of ", "relative (mean 1)"},  // the locus's name appended
    {Quantity::kMultistep, "multistep", "multi-step P", ""},
}};

}  // namespace

QuantityInfo info(Quantity q, const RatesRecord& rates) {
  const FixedInfo& i = kInfo[static_cast<std::size_t>(q.kind)];
  QuantityInfo out{i.key, i.label, i.unit};
  if (q.kind == Quantity::kLocusRate) {
    const std::string& name = q.column < rates.names.size() ? rates.names[q.column] : std::to_string(q.column + 1);
    out.key += name;
    out.label += name;
  }
  return out;
}

bool is_growth(Quantity q) { return q.kind >= Quantity::kGrowthRate && q.kind <= Quantity::kGrowthPerGeneration; }

bool is_rate_column(Quantity q) { return q.kind == Quantity::kLocusRate || q.kind == Quantity::kMultistep; }

std::vector<Quantity> reported_quantities(bool with_years, bool with_growth, const RatesRecord& rates) {
  std::vector<Quantity> out;
  for (const auto& i : kInfo) {
    const Quantity q(i.kind);
    if (is_rate_column(q)) continue;
    if ((with_years || q.kind != Quantity::kTmrcaYears) && (with_growth || !is_growth(q))) out.push_back(q);
  }
  for (std::size_t c = 0; c < rates.names.size(); ++c)
    out.emplace_back(c < rates.loci ? Quantity::kLocusRate : Quantity::kMultistep, c);
  return out;
}

double quantity_value(const SampleFile& file, std::size_t i, Quantity q, double years_per_generation) {
  const auto& c = file.columns;
  switch (q.kind) {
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
    case Quantity::kLocusRate:
    case Quantity::kMultistep: return file.rates.columns[q.column][i];
  }
  return 0.0;
}

}  // namespace stepco::summary
