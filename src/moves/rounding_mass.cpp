// SPDX-License-Identifier: GPL-2.0-or-later
// Normal mass of the interval that rounds to an allele, for the topology move's proposal
// of the parent's alleles: a normal with mean (lo + hi) / 2 and sd (hi - lo + 1) / 4.
//
// allele +- 0.5 - mean equals (allele - lo) +- 0.5 - (hi - lo) / 2 exactly (half-integers
// far below 2^52), so the mass depends on the bits of nothing but k = allele - lo and
// w = hi - lo. The common (k, w) are tabulated once from rounding_mass_reference itself;
// the rest are computed as the reference does.
#include <algorithm>
#include <cmath>
#include <vector>

#include "moves/moves.hpp"

namespace stepco {

namespace {

// Rows w = 0..kRows-1; row w covers k = -(2w + kPad) .. 3w + kPad, at least six sd on
// either side of the mean w / 2.
constexpr int kRows = 32;
constexpr int kPad = 8;

int row_low(int w) { return -(2 * w + kPad); }
int row_size(int w) { return 5 * w + 2 * kPad + 1; }

RoundingMass from_mass(double mass) { return {mass, std::log(mass)}; }

class MassTable {
 public:
  MassTable() {
    for (int w = 0; w < kRows; ++w) {
      start_[w] = static_cast<int>(entries_.size());
      for (int i = 0; i < row_size(w); ++i)
        entries_.push_back(from_mass(rounding_mass_reference(row_low(w) + i, 0, w)));
    }
  }
  // Entry (k, w), or nullptr outside the table.
  const RoundingMass* find(int k, int w) const {
    if (w < 0 || w >= kRows) return nullptr;
    const int i = k - row_low(w);
    if (i < 0 || i >= row_size(w)) return nullptr;
    return &entries_[static_cast<std::size_t>(start_[w] + i)];
  }

 private:
  int start_[kRows] = {};
  std::vector<RoundingMass> entries_;
};

}  // namespace

double rounding_mass_reference(int allele, int lo, int hi) {
  const double mean = (hi + lo) * 0.5;
  const double sd = (hi - lo + 1) * 0.25;
  return normal_cdf(allele + 0.5, mean, sd) - normal_cdf(allele - 0.5, mean, sd);
}

RoundingMass rounding_mass(int allele, int lo, int hi) {
  static const MassTable table;
  if (const RoundingMass* entry = table.find(allele - lo, hi - lo)) return *entry;
  return from_mass(rounding_mass_reference(allele, lo, hi));
}

}  // namespace stepco
