// SPDX-License-Identifier: GPL-2.0-or-later
// The quantities reported for a run, derived from the six numbers of each sample line,
// with growth the four of its line in RUN.demography, and with estimated rates (or P) the
// columns of its line in RUN.rates.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "summary/runs/sample_file.hpp"

namespace stepco::summary {

// A quantity: its kind and, for the columns of RUN.rates, which column. The kinds are
// named as Quantity::kTheta, and a kind stands for its quantity where no column is needed.
struct Quantity {
  enum Kind {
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
    kGrowthPerGeneration,
    kLocusRate,  // the relative rate of the locus of `column`
    kMultistep,  // the multi-step probability P, in `column`
  };
  Kind kind;
  std::size_t column = 0;  // of RUN.rates, after the sample number
  constexpr Quantity(Kind k, std::size_t c = 0) : kind(k), column(c) {}  // NOLINT: a kind is its quantity
  bool operator==(const Quantity&) const = default;
};

struct QuantityInfo {
  std::string key;    // column name in tsv, json and the Tracer log
  std::string label;  // for people: tables and plots
  std::string unit;   // empty when the quantity has none
};

// The names of a quantity; those of the columns of RUN.rates from the column names of
// `rates` (the locus DYS19 is "rate_DYS19", "rate of DYS19").
QuantityInfo info(Quantity q, const RatesRecord& rates = {});

// The growth rate, its start, the size there and the growth per generation.
bool is_growth(Quantity q);
// A column of RUN.rates: a locus's rate or P.
bool is_rate_column(Quantity q);

// The quantities in report order; the TMRCA in years only with a generation time, the
// four of growth only with RUN.demography, the columns of `rates` (a locus's rate each,
// then P) last.
std::vector<Quantity> reported_quantities(bool with_years, bool with_growth, const RatesRecord& rates = {});

// Value of `q` in sample i. theta = 2 mu N; a unit of coalescent time is N generations,
// so the TMRCA in generations is the tree height times N.
double quantity_value(const SampleFile& file, std::size_t i, Quantity q, double years_per_generation);

}  // namespace stepco::summary
