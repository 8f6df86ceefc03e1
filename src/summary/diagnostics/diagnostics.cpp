// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/diagnostics/diagnostics.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include <boost/math/distributions/normal.hpp>
#include <boost/sort/pdqsort/pdqsort.hpp>

#include "summary/diagnostics/autocovariance.hpp"
#include "summary/diagnostics/quantiles.hpp"

namespace stepco::summary {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Mean with a second pass that corrects the rounding of the first, as R's mean() does.
double accurate_mean(std::span<const double> x) {
  const double n = static_cast<double>(x.size());
  double s = 0;
  for (double v : x) s += v;
  s /= n;
  double t = 0;
  for (double v : x) t += v - s;
  return s + t / n;
}

// Unbiased variance (divisor n - 1), from deviations about the mean (two passes, so
// large values with a small spread lose no precision).
double variance(std::span<const double> x, double mean) {
  double ss = 0;
  for (double v : x) ss += (v - mean) * (v - mean);
  return ss / static_cast<double>(x.size() - 1);
}

// The reference code returns NA for input with a non-finite value or no spread.
bool undefined_input(const Chains& chains) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const auto& chain : chains)
    for (double v : chain) {
      if (!std::isfinite(v)) return true;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  return !(std::abs(hi - lo) >= DBL_EPSILON);
}

// Where draw i of a chain of n goes when the chain is split in halves: half 0 takes
// i < n/2, half 1 takes i >= n - n/2, and an odd chain's middle draw goes nowhere.
struct SplitLayout {
  std::size_t n;
  std::size_t half;
  bool splits() const { return n >= 2; }
  bool dropped(std::size_t i) const { return splits() && n % 2 == 1 && i == half; }
  std::size_t length() const { return splits() ? half : n; }
};

// Puts per-draw values (indexed chain * n + i) into the split chains.
Chains split_values(const std::vector<double>& flat, std::size_t chains, SplitLayout layout) {
  if (!layout.splits()) {
    Chains out(chains);
    for (std::size_t c = 0; c < chains; ++c)
      out[c].assign(flat.begin() + static_cast<std::ptrdiff_t>(c * layout.n),
                    flat.begin() + static_cast<std::ptrdiff_t>((c + 1) * layout.n));
    return out;
  }
  Chains out(2 * chains, std::vector<double>(layout.half));
  for (std::size_t c = 0; c < chains; ++c) {
    const double* row = flat.data() + c * layout.n;
    std::copy(row, row + layout.half, out[2 * c].begin());
    std::copy(row + (layout.n - layout.half), row + layout.n, out[2 * c + 1].begin());
  }
  return out;
}

struct Draw {
  double value;
  std::uint32_t index;  // chain * n + i
};

// Average ranks (1-based, ties sharing the mean of their ranks) of the draws listed in
// ascending order by `key`, over the draws the split keeps; turned into normal scores
// and stored at each draw's index. Dropped middle draws keep nan.
template <class KeyOf>
std::vector<double> rank_normal_scores(const std::vector<Draw>& ascending, KeyOf key, SplitLayout layout,
                                       const NormalScores& scores) {
  std::vector<double> z(ascending.size(), kNaN);
  std::vector<std::uint32_t> group;
  double rank_before = 0;  // ranks given so far
  std::size_t i = 0;
  while (i < ascending.size()) {
    group.clear();
    const double k = key(ascending[i]);
    std::size_t j = i;
    for (; j < ascending.size() && key(ascending[j]) == k; ++j) {
      const std::uint32_t index = ascending[j].index;
      if (!layout.dropped(index % layout.n)) group.push_back(index);
    }
    if (!group.empty()) {
      const double first = rank_before + 1;
      const double last = rank_before + static_cast<double>(group.size());
      const double score = scores((first + last) / 2);
      for (std::uint32_t index : group) z[index] = score;
      rank_before = last;
    }
    i = j;
  }
  return z;
}

// Draws in ascending order of |x - med|, made from the draws in ascending order of x by
// merging the two sides of the median: no second sort.
std::vector<Draw> folded_order(const std::vector<Draw>& ascending, double med) {
  std::vector<Draw> out;
  out.reserve(ascending.size());
  const auto split = std::lower_bound(ascending.begin(), ascending.end(), med,
                                      [](const Draw& d, double m) { return d.value < m; });
  std::ptrdiff_t left = (split - ascending.begin()) - 1;  // below the median, walking down
  std::size_t right = static_cast<std::size_t>(split - ascending.begin());
  while (left >= 0 || right < ascending.size()) {
    bool take_left;
    if (left < 0) take_left = false;
    else if (right >= ascending.size()) take_left = true;
    else take_left = std::abs(ascending[left].value - med) <= std::abs(ascending[right].value - med);
    const Draw& d = take_left ? ascending[left--] : ascending[right++];
    out.push_back({std::abs(d.value - med), d.index});
  }
  return out;
}

// ESS of the indicator x <= quantile(p) on the split chains; `sorted` holds the draws of
// `flat` in ascending order.
double quantile_indicator_ess(const std::vector<double>& flat, std::span<const double> sorted, std::size_t chains,
                              SplitLayout layout, double p) {
  const double q = quantile_sorted(sorted, p);
  std::vector<double> indicator(flat.size());
  for (std::size_t k = 0; k < flat.size(); ++k) indicator[k] = flat[k] <= q ? 1.0 : 0.0;
  return ess_geyer(split_values(indicator, chains, layout));
}

std::vector<double> pooled(const Chains& chains) {
  std::vector<double> flat;
  flat.reserve(chains.size() * chains[0].size());
  for (const auto& c : chains) flat.insert(flat.end(), c.begin(), c.end());
  return flat;
}

}  // namespace

NormalScores::NormalScores(std::size_t count) : table_(count) {
  for (std::size_t r = 1; r <= count; ++r) table_[r - 1] = compute(static_cast<double>(r));
}

double NormalScores::compute(double rank) const {
  // Double precision throughout (Boost would otherwise work in long double): four times
  // faster and still within an ulp or two.
  using Policy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;
  const double p = (rank - 0.375) / (static_cast<double>(table_.size()) + 0.25);
  return boost::math::quantile(boost::math::normal_distribution<double, Policy>(), p);
}

double NormalScores::operator()(double rank) const {
  const double whole = std::floor(rank);
  if (whole == rank && whole >= 1 && whole <= static_cast<double>(table_.size()))
    return table_[static_cast<std::size_t>(whole) - 1];
  return compute(rank);
}

std::size_t split_draw_count(std::size_t chains, std::size_t length) {
  return length >= 2 ? 2 * chains * (length / 2) : chains * length;
}

Chains split_chains(const Chains& chains) {
  const SplitLayout layout{chains[0].size(), chains[0].size() / 2};
  return split_values(pooled(chains), chains.size(), layout);
}

double ess_quantile(const Chains& chains, double p) {
  const std::vector<double> flat = pooled(chains);
  for (double v : flat)
    if (!std::isfinite(v)) return kNaN;
  std::vector<double> sorted = flat;
  std::sort(sorted.begin(), sorted.end());
  return quantile_indicator_ess(flat, sorted, chains.size(), SplitLayout{chains[0].size(), chains[0].size() / 2}, p);
}

double ess_geyer(const Chains& chains) {
  const std::size_t m = chains.size();
  const std::size_t n = chains[0].size();
  if (n < 3 || undefined_input(chains)) return kNaN;

  std::vector<double> acov_means(n, 0.0);
  std::vector<double> chain_means(m);
  for (std::size_t c = 0; c < m; ++c) {
    accumulate_autocovariance(chains[c], acov_means);
    chain_means[c] = accurate_mean(chains[c]);
  }
  for (double& a : acov_means) a /= static_cast<double>(m);

  const double nd = static_cast<double>(n);
  const double mean_var = acov_means[0] * nd / (nd - 1);
  double var_plus = mean_var * (nd - 1) / nd;
  if (m > 1) var_plus += variance(chain_means, accurate_mean(chain_means));

  // Geyer's initial positive sequence over pairs of lags, then made monotone.
  std::vector<double> rho(n, 0.0);
  std::size_t t = 0;
  double rho_even = 1.0;
  rho[0] = rho_even;
  double rho_odd = 1.0 - (mean_var - acov_means[1]) / var_plus;
  rho[1] = rho_odd;
  while (t + 5 < n && !std::isnan(rho_even + rho_odd) && rho_even + rho_odd > 0) {
    t += 2;
    rho_even = 1.0 - (mean_var - acov_means[t]) / var_plus;
    rho_odd = 1.0 - (mean_var - acov_means[t + 1]) / var_plus;
    if (rho_even + rho_odd >= 0) {
      rho[t] = rho_even;
      rho[t + 1] = rho_odd;
    }
  }
  const std::size_t max_t = t;
  if (rho_even > 0) rho[max_t] = rho_even;
  t = 0;
  while (t + 4 <= max_t) {
    t += 2;
    if (rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]) {
      rho[t] = (rho[t - 2] + rho[t - 1]) / 2;
      rho[t + 1] = rho[t];
    }
  }
  // The reference sums lags 0..max_t-1; when the sequence stops at once (max_t = 0) its
  // index range 1:0 picks lag 0 alone, and so does this.
  double sum = 0;
  for (std::size_t k = 0; k < std::max<std::size_t>(max_t, 1); ++k) sum += rho[k];
  const double draws = static_cast<double>(m) * nd;
  double tau = -1.0 + 2.0 * sum + rho[max_t];
  // Antithetic chains could otherwise claim an ESS far above the number of draws.
  tau = std::max(tau, 1.0 / std::log10(draws));
  return draws / tau;
}

double rhat_basic(const Chains& chains) {
  const std::size_t m = chains.size();
  const std::size_t n = chains[0].size();
  if (m < 2 || n < 2 || undefined_input(chains)) return kNaN;
  std::vector<double> means(m);
  double within = 0;
  for (std::size_t c = 0; c < m; ++c) {
    means[c] = accurate_mean(chains[c]);
    within += variance(chains[c], means[c]);
  }
  within /= static_cast<double>(m);
  const double nd = static_cast<double>(n);
  const double between = nd * variance(means, accurate_mean(means));
  return std::sqrt((between / within + nd - 1) / nd);
}

Summary summarise(const Chains& chains, const NormalScores* scores) {
  Summary s{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 0};
  const std::size_t m = chains.size();
  const std::size_t n = chains[0].size();
  const std::size_t total = m * n;

  std::vector<Draw> ascending;
  ascending.reserve(total);
  std::vector<double> flat;
  flat.reserve(total);
  for (std::size_t c = 0; c < m; ++c)
    for (std::size_t i = 0; i < n; ++i) {
      const double v = chains[c][i];
      if (!std::isfinite(v)) ++s.nonfinite;
      ascending.push_back({v, static_cast<std::uint32_t>(c * n + i)});
      flat.push_back(v);
    }
  if (s.nonfinite > 0) return s;

  // pdqsort: about three times faster than std::sort on these records.
  boost::sort::pdqsort_branchless(ascending.begin(), ascending.end(),
                                  [](const Draw& a, const Draw& b) { return a.value < b.value; });
  std::vector<double> sorted(total);
  for (std::size_t k = 0; k < total; ++k) sorted[k] = ascending[k].value;

  s.mean = accurate_mean(flat);
  s.sd = total > 1 ? std::sqrt(variance(flat, s.mean)) : kNaN;
  s.median = median_sorted(sorted);
  s.q025 = quantile_sorted(sorted, 0.025);
  s.q975 = quantile_sorted(sorted, 0.975);
  std::tie(s.hpd_low, s.hpd_high) = hpd_interval_sorted(sorted, 0.95);

  const SplitLayout layout{n, n / 2};
  NormalScores own_scores(0);
  if (scores == nullptr || scores->count() != split_draw_count(m, n)) {
    own_scores = NormalScores(split_draw_count(m, n));
    scores = &own_scores;
  }

  // Each stage's ranks and split chains are dropped when it ends, and the draws in order
  // once the folded order is made, so that a summary in flight holds a few copies of the
  // draws at a time (stepco-summary runs two at once on large inputs).
  double rhat_bulk = kNaN;
  {
    // Bulk: normal scores of the ranks of the split chains.
    const Chains bulk = split_values(
        rank_normal_scores(ascending, [](const Draw& d) { return d.value; }, layout, *scores), m, layout);
    s.ess_bulk = ess_geyer(bulk);
    rhat_bulk = rhat_basic(bulk);
  }
  double rhat_folded = kNaN;
  {
    // Folded: the same for the distance from the median, which sees a difference in spread
    // between chains that the bulk version misses.
    const std::vector<Draw> folded = folded_order(ascending, s.median);
    std::vector<Draw>().swap(ascending);
    const Chains tail_scores =
        split_values(rank_normal_scores(folded, [](const Draw& d) { return d.value; }, layout, *scores), m, layout);
    rhat_folded = rhat_basic(tail_scores);
  }
  s.rhat = (std::isnan(rhat_bulk) || std::isnan(rhat_folded)) ? kNaN : std::max(rhat_bulk, rhat_folded);

  // Tail: the smaller ESS of the indicators of the 5% and 95% quantiles.
  const double low = quantile_indicator_ess(flat, sorted, m, layout, 0.05);
  const double high = quantile_indicator_ess(flat, sorted, m, layout, 0.95);
  const double tail = std::isnan(low) || std::isnan(high) ? kNaN : std::min(low, high);
  s.ess_tail = tail;

  s.ess_mean = ess_geyer(split_values(flat, m, layout));
  s.mcse_mean = s.sd / std::sqrt(s.ess_mean);
  return s;
}

double ess_bulk(const Chains& chains) { return summarise(chains).ess_bulk; }
double ess_tail(const Chains& chains) { return summarise(chains).ess_tail; }
double ess_mean(const Chains& chains) { return summarise(chains).ess_mean; }
double mcse_mean(const Chains& chains) { return summarise(chains).mcse_mean; }
double rhat(const Chains& chains) { return summarise(chains).rhat; }

}  // namespace stepco::summary
