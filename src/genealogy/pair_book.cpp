// SPDX-License-Identifier: GPL-2.0-or-later
// Bookkeeping of the pair distances for the starting genealogy, so that a join step costs
// about the number of lineages instead of the number of pairs.
//
// The pair choice of the similarity regimes is defined over every pair of the k active
// lineages in row order: the weighted regime sums 1 / (10 badness + distance) over them
// in that order, then sums weight / total again until the drawn uniform is reached. Both
// sums are sequential floating-point sums, and their rounding depends on the order, so the
// result must be the very double that the pair-by-pair loop gives.
//
// That is possible without visiting every pair. While a sum s stays in one binade
// [2^e, 2^(e+1)), it is a multiple of ulp = 2^(e-52), and adding a term t gives exactly
// s + round(t / ulp) ulp, the same increment whatever s is (unless t / ulp ends in exactly
// one half, a tie, which is decided by the parity of s). So a whole row of pairs, in any
// order, moves s by the sum of the increments of its terms: an integer found from the
// row's count of pairs at each distance. Rows where the sum changes binade, rows with a
// tie, and the row where the drawn uniform is reached are gone through pair by pair: in
// whole ulps while the sum stays in its binade, with one floating-point addition, as the
// plain loop makes it, for a tie or a change of binade, after which the rest of the row
// is tried again from its counts. Each step thus needs the counts of each row (kept up to
// date as lineages are joined) and a handful of rows gone through in part.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "genealogy/genealogy.hpp"

namespace stepco {

namespace {

constexpr int kMaxClasses = 255;
constexpr std::size_t kMaxDistanceIndex = std::size_t{1} << 22;

}  // namespace

PairBook::PairBook(const Vec1<int*>& haps, int n, int nloci, double badness)
    : haps_(haps), nloci_(nloci), badness_(badness), usable_(true) {
  counts_.assign(static_cast<std::size_t>(n + 1) * kMaxClasses, 0);
  for (int i = 1; i < n && usable_; ++i) {
    for (int j = i + 1; j <= n && usable_; ++j) add(i, class_of(hap_distance(haps_[i], haps_[j], nloci_)), 1);
  }
}

unsigned long long PairBook::bytes(int n) {
  return static_cast<unsigned long long>(n + 1) * kMaxClasses * sizeof(std::uint32_t);
}

int PairBook::class_of(long long distance) {
  const std::size_t index = static_cast<std::size_t>(distance);
  if (distance < 0 || index >= kMaxDistanceIndex) {
    usable_ = false;
    return 0;
  }
  if (index >= class_index_.size()) class_index_.resize(std::max(index + 1, 2 * class_index_.size()), 0);
  int& c = class_index_[index];
  if (c == 0) {
    if (static_cast<int>(weights_.size()) == kMaxClasses) {
      usable_ = false;
      return 0;
    }
    weights_.push_back(1.0 / (10 * badness_ + distance));
    distances_.push_back(distance);
    totals_.push_back(0);
    c = static_cast<int>(weights_.size());
  }
  return c - 1;
}

void PairBook::add(int row, int c, int change) {
  if (!usable_) return;
  counts_[static_cast<std::size_t>(row) * kMaxClasses + static_cast<std::size_t>(c)] += static_cast<std::uint32_t>(change);
  totals_[static_cast<std::size_t>(c)] += change;
}

namespace {

constexpr double kTwo52 = 4503599627370496.0;
constexpr double kTwo53 = 9007199254740992.0;

// A sum that can be followed in units of its binade: positive, normal and finite.
bool countable(double s) { return s >= std::numeric_limits<double>::min() && s <= std::numeric_limits<double>::max(); }

}  // namespace

void PairBook::enter_binade(double s, RowSums& sums) const {
  int e = 0;
  std::frexp(s, &e);  // s = m 2^e with m in [0.5, 1): the binade is [2^(e-1), 2^e)
  const int shift = 53 - e;  // s * 2^shift is the integer count of ulps, in [2^52, 2^53)
  const std::vector<double>& terms = *sums.terms;
  if (shift == sums.shift && sums.increments.size() == terms.size()) return;
  // The increment of each distance class in this binade. A tie, or a term that alone
  // leaves the binade, gets 2^52, which no sum in the binade can absorb, so such terms are
  // added one by one in floating point.
  sums.shift = shift;
  sums.increments.resize(terms.size());
  for (std::size_t c = 0; c < terms.size(); ++c) {
    const double x = std::ldexp(terms[c], shift);
    const double whole = std::floor(x);
    const double fraction = x - whole;
    sums.increments[c] = !(x < kTwo52) || fraction == 0.5 ? kTwo52 : whole + (fraction > 0.5 ? 1.0 : 0.0);
  }
}

bool PairBook::fits(double& units, const std::uint32_t* counts, const RowSums& sums) const {
  const double room = kTwo53 - units;  // ulps left below the binade's top
  // The increments are whole numbers below 2^53 and the counts below 2^32: the double sum
  // is within a few hundred ulps of the exact one, enough to rule out pairs that cannot
  // fit, and the exact sum, taken modulo 2^64, is then the true one.
  double approximate = 0.0;
  std::uint64_t exact = 0;
  for (std::size_t c = 0; c < sums.increments.size(); ++c) {
    approximate += static_cast<double>(counts[c]) * sums.increments[c];
    exact += static_cast<std::uint64_t>(counts[c]) * static_cast<std::uint64_t>(sums.increments[c]);
  }
  if (!(approximate < room - 4096.0) || !(static_cast<double>(exact) < room)) return false;
  units += static_cast<double>(exact);
  return true;
}

int PairBook::add_row(double& s, int row, int k, RowSums& sums, double stop) const {
  const std::uint32_t* counts = &counts_[static_cast<std::size_t>(row) * kMaxClasses];
  const std::vector<double>& terms = *sums.terms;
  // The whole row from its counts, when it stays in the binade and short of the stop.
  if (countable(s)) {
    enter_binade(s, sums);
    double units = std::ldexp(s, sums.shift);
    if (fits(units, counts, sums)) {
      const double after = std::ldexp(units, -sums.shift);
      if (!(stop <= after)) {
        s = after;
        return 0;
      }
    }
  }
  // Pair by pair: in units while the sum stays in its binade, one floating-point addition
  // for a tie or a change of binade, after which the rest of the row is tried from the
  // counts of the pairs not yet gone through.
  scratch_.assign(counts, counts + terms.size());
  bool counted = countable(s);
  double units = 0.0;
  double stop_units = 0.0;  // stop * 2^shift: exact, or infinite where s cannot reach it
  if (counted) {
    units = std::ldexp(s, sums.shift);
    stop_units = std::ldexp(stop, sums.shift);
  }
  for (int j = row + 1; j <= k; ++j) {
    const auto c = static_cast<std::size_t>(class_index_[static_cast<std::size_t>(hap_distance(haps_[row], haps_[j], nloci_))] - 1);
    --scratch_[c];
    if (counted && sums.increments[c] < kTwo53 - units) {
      units += sums.increments[c];
      if (stop_units <= units) {
        s = std::ldexp(units, -sums.shift);
        return j;
      }
      continue;
    }
    s = (counted ? std::ldexp(units, -sums.shift) : s) + terms[c];
    if (stop <= s) return j;
    const int shift_before = counted ? sums.shift : 0;
    const bool counted_before = counted;
    counted = countable(s);
    if (!counted) continue;
    enter_binade(s, sums);
    units = std::ldexp(s, sums.shift);
    stop_units = std::ldexp(stop, sums.shift);
    if (counted_before && sums.shift == shift_before) continue;
    double rest = units;
    if (fits(rest, scratch_.data(), sums)) {
      const double after = std::ldexp(rest, -sums.shift);
      if (!(stop <= after)) {
        s = after;
        return 0;
      }
    }
  }
  if (counted) s = std::ldexp(units, -sums.shift);
  return 0;
}

double PairBook::total_weight(int k) const {
  // A NaN stop is never reached: the total goes over every pair.
  constexpr double kNoStop = std::numeric_limits<double>::quiet_NaN();
  double total = 0.0;
  RowSums sums{&weights_, 0, {}};
  for (int i = 1; i < k; ++i) add_row(total, i, k, sums, kNoStop);
  return total;
}

void PairBook::pair_at(int k, double total, double u, int& f, int& g) const {
  std::vector<double> shares(weights_.size());
  for (std::size_t c = 0; c < weights_.size(); ++c) shares[c] = weights_[c] / total;
  double cumulative = 0.0;
  RowSums sums{&shares, 0, {}};
  // The last row holds the last pair, taken without a comparison.
  for (int i = 1; i < k - 1; ++i) {
    const int j = add_row(cumulative, i, k, sums, u);
    if (j != 0) {
      f = i;
      g = j;
      return;
    }
  }
  f = k - 1;
  g = k;
}

void PairBook::weighted_pair(int k, int& f, int& g, Rng& rng) const {
  const double total = total_weight(k);
  STEPCO_ASSERT(total > 0.0);
  pair_at(k, total, uniform01(rng), f, g);
}

void PairBook::closest_pair(int k, int& f, int& g, Rng& rng) const {
  long long min = std::numeric_limits<long long>::max();
  long long count = 0;
  std::size_t closest = 0;
  for (std::size_t c = 0; c < distances_.size(); ++c) {
    if (totals_[c] > 0 && distances_[c] < min) {
      min = distances_[c];
      count = totals_[c];
      closest = c;
    }
  }
  const long long target =
      count == 1 ? 1 : static_cast<long long>(uniform01(rng) * static_cast<double>(count)) + 1;
  long long seen = 0;
  for (int i = 1; i < k; ++i) {
    const long long in_row = counts_[static_cast<std::size_t>(i) * kMaxClasses + closest];
    if (seen + in_row < target) {
      seen += in_row;
      continue;
    }
    for (int j = i + 1; j <= k; ++j) {
      if (hap_distance(haps_[i], haps_[j], nloci_) == min && ++seen == target) {
        f = i;
        g = j;
        return;
      }
    }
  }
  STEPCO_ASSERT(false && "a closest pair is always found");
}

void PairBook::before_join(int k, int f, int g) {
  // Distances of every active lineage to the three that leave their slots (f and g are
  // joined, k moves into f), taken before the join fills missing alleles in place.
  old_f_.assign(static_cast<std::size_t>(k + 1), 0);
  old_g_.assign(static_cast<std::size_t>(k + 1), 0);
  old_k_.assign(static_cast<std::size_t>(k + 1), 0);
  for (int i = 1; i <= k; ++i) {
    old_f_[i] = hap_distance(haps_[i], haps_[f], nloci_);
    old_g_[i] = hap_distance(haps_[i], haps_[g], nloci_);
    old_k_[i] = hap_distance(haps_[i], haps_[k], nloci_);
  }
  for (int i = 1; i < k && usable_; ++i) {
    if (i == f || i == g) continue;
    if (f > i) add(i, class_of(old_f_[i]), -1);
    if (g > i) add(i, class_of(old_g_[i]), -1);
    if (k > i && k != g) add(i, class_of(old_k_[i]), -1);
  }
  // Rows f and g are made again after the join.
  for (int row : {f, g}) {
    if (row >= k) continue;
    std::uint32_t* counts = &counts_[static_cast<std::size_t>(row) * kMaxClasses];
    for (std::size_t c = 0; c < totals_.size(); ++c) {
      totals_[c] -= counts[c];
      counts[c] = 0;
    }
  }
}

void PairBook::after_join(int k, int f, int g) {
  // The slots now hold the k - 1 remaining lineages: the new one in g (or in f when g was
  // k) and the former last one in f.
  for (int i = 1; i < k - 1 && usable_; ++i) {
    if (i == f || i == g) continue;
    const long long to_new = hap_distance(haps_[i], haps_[g < k ? g : f], nloci_);
    if (g < k) {
      if (f > i) add(i, class_of(old_k_[i]), 1);
      if (g > i) add(i, class_of(to_new), 1);
    } else if (f > i) {
      add(i, class_of(to_new), 1);
    }
  }
  for (int row : {f, g}) {
    if (row >= k - 1 || !usable_) continue;
    for (int j = row + 1; j <= k - 1 && usable_; ++j) add(row, class_of(hap_distance(haps_[row], haps_[j], nloci_)), 1);
  }
}

}  // namespace stepco
