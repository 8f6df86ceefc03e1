// SPDX-License-Identifier: GPL-2.0-or-later
// Upper bounds of branch terms without a logarithm or a Bessel function, so that a move
// can reject a proposal whose ratio is certainly below its uniform before computing the
// proposal's terms.
//
// f_d(x) = log(exp(-x) I_d(x)), the term of a locus whose repeat counts differ by d, has
// the derivative I_{d+1}(x) / I_d(x) + d / x - 1, and 0 < I_{d+1} / I_d < 1 for x > 0.
// So on a range [a, b]:
//   f_d(x) <= f_d(a) + d log(b / a)                   (the slope is below d / x), and
//   f_d(x) <= f_d(b) + (b - a) max(0, 1 - d / b)      (the slope is above d / b - 1);
// the smaller of the two bounds the range. I_d falls with d, so f_d <= f_{d'} for d >= d'.
// Below the first range f_0 <= 0 and f_d (d >= 1) rises (its slope exceeds d / x - 1 > 0).
// The ranges split each binade of x into 32 (the top five mantissa bits of x name the
// range) from 2^-30 up to kHighest; beyond it no bound is kept.
//
// Under the multi-step model of a fixed P (multistep_log_term's f_d) the slope of f_d is
// above -1 (d/dx P(d | x) = sum_s g(s) P(d - s | x) - P(d | x) >= -P(d | x), g the step
// law), so on [a, b] f_d(x) <= f_d(b) + (b - a); below the first range f_0 <= 0 and f_d
// (d >= 1) rises as there (P(d | x) = x g(d) + O(x^2)). P(d | x) need not fall with d, so
// no column serves larger differences: a branch with one has no bound. The table is
// formed for one P and formed again when P changes (an estimated P does not use it).
//
// The table is filled with locus_term, the function the likelihood evaluates, and each
// entry carries kMargin: locus_term agrees with f_d to about 1e-15 relative below x = 12
// and to 3e-7 relative at x = 32 for d = 2 (the backward recurrence's truncation, which
// shrinks quickly with d), far inside the margin. The terms of loci with their own rates
// (bessel_log_term) are f_d itself to a few units in the last place, so the same rows
// bound them, each at its locus's x.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "genealogy/genealogy.hpp"

namespace stepco {

namespace {

constexpr int kColumns = 16;  // differences 0..15; larger ones use column 15
constexpr int kSubBits = 5;   // 32 ranges per binade
constexpr double kLowest = 0x1p-30;
constexpr double kHighest = 32.0;
constexpr double kMargin = 1e-5;

std::uint64_t range_key(double x) { return std::bit_cast<std::uint64_t>(x) >> (52 - kSubBits); }
double range_start(std::uint64_t key) { return std::bit_cast<double>(key << (52 - kSubBits)); }

class BoundTable {
 public:
  // The multi-step model's table at P = p > 0.
  explicit BoundTable(double p) : first_(range_key(kLowest)), rows_(range_key(kHighest) - first_ + 1), clamp_(false) {
    entries_.resize(static_cast<std::size_t>(rows_) * kColumns);
    double terms[kColumns];
    multistep_log_terms(kLowest, p, kColumns - 1, terms);
    for (int d = 0; d < kColumns; ++d) at(0, d) = (d == 0 ? 0.0 : terms[d]) + kMargin;
    for (std::uint64_t r = 1; r < rows_; ++r) {
      const double a = range_start(first_ + r - 1);
      const double b = range_start(first_ + r);
      multistep_log_terms(b, p, kColumns - 1, terms);
      for (int d = 0; d < kColumns; ++d) at(r, d) = terms[d] + (b - a) + kMargin;
    }
  }

  BoundTable() : first_(range_key(kLowest)), rows_(range_key(kHighest) - first_ + 1) {
    entries_.resize(static_cast<std::size_t>(rows_) * kColumns);
    // Row 0: x in [0, kLowest).
    for (int d = 0; d < kColumns; ++d) at(0, d) = (d == 0 ? 0.0 : locus_term(d, kLowest)) + kMargin;
    for (std::uint64_t r = 1; r < rows_; ++r) {
      const double a = range_start(first_ + r - 1);
      const double b = range_start(first_ + r);
      for (int d = 0; d < kColumns; ++d) {
        const double rising = locus_term(d, a) + d * std::log(b / a);
        const double falling = locus_term(d, b) + (b - a) * std::max(0.0, 1.0 - d / b);
        at(r, d) = std::min(rising, falling) + kMargin;
      }
    }
  }

  // The row of bounds for x, or nullptr where none is kept (x >= kHighest, x < 0, NaN).
  // The entry of difference d in a row: the last column for larger ones, or (multi-step)
  // HUGE_VAL.
  double entry(const double* row, int d) const {
    if (d < kColumns) return row[d];
    return clamp_ ? row[kColumns - 1] : HUGE_VAL;
  }

  const double* row(double x) const {
    if (!(x >= 0.0 && x < kHighest)) return nullptr;
    const std::uint64_t r = x < kLowest ? 0 : range_key(x) - first_ + 1;
    return &entries_[static_cast<std::size_t>(r) * kColumns];
  }

 private:
  double& at(std::uint64_t r, int d) { return entries_[static_cast<std::size_t>(r) * kColumns + d]; }

  std::uint64_t first_;
  std::uint64_t rows_;
  bool clamp_ = true;
  std::vector<double> entries_;
};

const BoundTable& bound_table() {
  static const BoundTable table;
  return table;
}

// The table of the multi-step model at p, kept per thread for the last p asked for.
const BoundTable& multistep_bound_table(double p) {
  thread_local std::unique_ptr<BoundTable> table;
  thread_local double table_p = 0.0;
  if (!table || table_p != p) {
    table = std::make_unique<BoundTable>(p);
    table_p = p;
  }
  return *table;
}

// The table of the model: one-step at 0, multi-step above; null for no bounds (an
// estimated P, passed as a negative value).
const BoundTable* table_of(double multistep) {
  if (multistep == 0.0) return &bound_table();
  if (multistep > 0.0) return &multistep_bound_table(multistep);
  return nullptr;
}

}  // namespace

// Under the multi-step model no table is kept (its terms have no such cheap bounds):
// every proposal is then scored.
double locus_term_bound(int d, double x, double multistep) {
  const BoundTable* table = table_of(multistep);
  if (table == nullptr) return HUGE_VAL;
  const double* row = table->row(x);
  if (row == nullptr) return HUGE_VAL;
  return table->entry(row, d);
}

double branch_term_bound(const int* a, const int* b, double length, double theta, int nloci,
                         const double* rates, double multistep) {
  const BoundTable* table = table_of(multistep);
  if (table == nullptr) return HUGE_VAL;
  const double x = branch_x(length, theta);
  double sum = 0.0;
  if (rates != nullptr) {
    // Each locus at its own x, rates[i] * x, as the likelihood forms it.
    for (int i = 1; i <= nloci; ++i) {
      if (summed_out(a[i], b[i])) continue;  // a term of 0 exactly
      const double* row = table->row(rates[i] * x);
      if (row == nullptr) return HUGE_VAL;
      sum += table->entry(row, std::abs(a[i] - b[i]));
    }
    return sum + (nloci + 2) * 0x1p-50 * (std::fabs(sum) + 1.0);
  }
  const double* row = table->row(x);
  if (row == nullptr) return HUGE_VAL;
  for (int i = 1; i <= nloci; ++i) {
    if (summed_out(a[i], b[i])) continue;
    sum += table->entry(row, std::abs(a[i] - b[i]));
  }
  // Each term branch_terms sums lies below its entry, but both sums are rounded. The
  // slack exceeds twice the rounding error of a sum of nloci terms of this magnitude,
  // with room for the entries' small positive margins.
  return sum + (nloci + 2) * 0x1p-50 * (std::fabs(sum) + 1.0);
}

}  // namespace stepco
