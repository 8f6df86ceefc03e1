// SPDX-License-Identifier: GPL-2.0-or-later
// The quantities reported for a run, derived from the six numbers of each sample line
// and, with growth, the four of its line in RUN.demography.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "summary/runs/sample_file.hpp"

namespace stepco::summary {

enum class Quantity {
  kTheta,
  kMu,
  kN,
  kTreeHeight,
  kTmrcaGenerations,
  kTmrcaYears,
  kTreeLength,
  kLogLikelihood,
  kLogCoalescentDensity,
  kGrowthRate,
  kGrowthStart,
  kStartSize,
  kGrowthPerGeneration
};

struct QuantityInfo {
  Quantity id;
  const char* key;    // column name in tsv, json and the Tracer log
  const char* label;  // for people: tables and plots
  const char* unit;   // empty when the quantity has none
};

const QuantityInfo& info(Quantity q);

// The growth rate, its start, the size there and the growth per generation.
bool is_growth(Quantity q);

// The quantities in report order; the TMRCA in years only with a generation time, the
// four of growth only with RUN.demography.
std::vector<Quantity> reported_quantities(bool with_years, bool with_growth);

// Value of `q` in sample i. theta = 2 mu N; a unit of coalescent time is N generations,
// so the TMRCA in generations is the tree height times N.
double quantity_value(const SampleFile& file, std::size_t i, Quantity q, double years_per_generation);

}  // namespace stepco::summary
