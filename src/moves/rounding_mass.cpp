// SPDX-License-Identifier: GPL-2.0-or-later
// Normal mass of the interval that rounds to an allele, for the topology move's proposal
// of the parent's alleles: a normal with mean (lo + hi) / 2 and sd (hi - lo + 1) / 4.
//
// allele +- 0.5 - mean equals (allele - lo) +- 0.5 - (hi - lo) / 2 exactly (half-integers
// far below 2^52), so the mass depends on the bits of nothing but k = allele - lo and
// w = hi - lo. The common (k, w) are tabulated once from rounding_mass_reference itself;
// the rest are computed as the reference does.
#include <cmath>

#include "moves/moves.hpp"

namespace stepco {

namespace {

RoundingMass from_mass(double mass) { return {mass, std::log(mass)}; }

}  // namespace

RoundingMassTable::RoundingMassTable() {
  for (int w = 0; w < kRows; ++w) {
    start_[w] = static_cast<int>(entries_.size());
    for (int i = 0; i < row_size(w); ++i)
      entries_.push_back(from_mass(rounding_mass_reference(row_low(w) + i, 0, w)));
  }
}

RoundingMass RoundingMassTable::computed(int allele, int lo, int hi) {
  return from_mass(rounding_mass_reference(allele, lo, hi));
}

const RoundingMassTable& rounding_mass_table() {
  static const RoundingMassTable table;
  return table;
}

double rounding_mass_reference(int allele, int lo, int hi) {
  const double mean = (hi + lo) * 0.5;
  const double sd = (hi - lo + 1) * 0.25;
  return normal_cdf(allele + 0.5, mean, sd) - normal_cdf(allele - 0.5, mean, sd);
}

RoundingMass rounding_mass(int allele, int lo, int hi) { return rounding_mass_table()(allele, lo, hi); }

}  // namespace stepco
