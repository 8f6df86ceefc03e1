// SPDX-License-Identifier: GPL-2.0-or-later
// The maximum clade credibility tree and the summaries of its clades.
#include <algorithm>
#include <limits>
#include <map>

#include "summary/diagnostics/quantiles.hpp"
#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {
namespace {

struct CladeDraws {
  std::vector<double> heights, ages, years;
  std::vector<std::map<int, std::size_t>> alleles;  // per locus: allele -> count
};

void median_and_hpd(std::vector<double>& v, double& median, double& low, double& high) {
  std::sort(v.begin(), v.end());
  median = median_sorted(v);
  std::tie(low, high) = hpd_interval_sorted(v, 0.95);
}

}  // namespace

SummaryTree mcc_tree(const std::vector<SampledTree>& trees, std::size_t rows) {
  SummaryTree out;
  const CladeCounts counts = count_clades(trees, rows);
  out.log_credibility = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < trees.size(); ++k) {
    const double score = log_clade_credibility(trees[k], counts, rows, trees.size());
    if (score > out.log_credibility) {
      out.log_credibility = score;
      out.source = k;
    }
  }
  out.tree = trees[out.source];
  const std::vector<RowSet> chosen = node_clades(out.tree, rows);

  // Second pass: ages and ancestral alleles of the chosen clades wherever they occur.
  std::unordered_map<RowSet, std::size_t, RowSetHash> index;
  out.clade.assign(out.tree.nodes.size(), -1);
  for (std::size_t i = 0; i < out.tree.nodes.size(); ++i) {
    if (out.tree.nodes[i].left < 0) continue;
    out.clade[i] = static_cast<int>(out.clades.size());
    index[chosen[i]] = out.clades.size();
    CladeSummary c;
    c.rows = chosen[i];
    c.count = counts.at(chosen[i]);
    c.posterior = static_cast<double>(c.count) / static_cast<double>(trees.size());
    out.clades.push_back(std::move(c));
  }
  const std::size_t loci = out.tree.nodes.back().hap.size();
  std::vector<CladeDraws> draws(out.clades.size());
  for (auto& d : draws) d.alleles.resize(loci);
  for (const SampledTree& t : trees) {
    const std::vector<RowSet> clades = node_clades(t, rows);
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      if (t.nodes[i].left < 0) continue;
      const auto it = index.find(clades[i]);
      if (it == index.end()) continue;
      CladeDraws& d = draws[it->second];
      d.heights.push_back(t.nodes[i].age);
      d.ages.push_back(t.nodes[i].age * t.N);
      d.years.push_back(t.nodes[i].age * t.N * t.years);
      for (std::size_t l = 0; l < loci && l < t.nodes[i].hap.size(); ++l) ++d.alleles[l][t.nodes[i].hap[l]];
    }
  }
  for (std::size_t k = 0; k < out.clades.size(); ++k) {
    CladeSummary& c = out.clades[k];
    median_and_hpd(draws[k].heights, c.height_median, c.height_low, c.height_high);
    median_and_hpd(draws[k].ages, c.age_median, c.age_low, c.age_high);
    median_and_hpd(draws[k].years, c.years_median, c.years_low, c.years_high);
    for (const auto& counts_at_locus : draws[k].alleles) {
      // The commonest allele; the smallest on ties (the map is ordered).
      auto best = counts_at_locus.begin();
      for (auto it = counts_at_locus.begin(); it != counts_at_locus.end(); ++it)
        if (it->second > best->second) best = it;
      c.hap_mode.push_back(best->first);
      c.hap_probability.push_back(static_cast<double>(best->second) / static_cast<double>(c.count));
    }
  }

  // Node heights of the summary: clade medians, a parent raised to its oldest child
  // where medians of nested clades would give a negative branch.
  out.generations.assign(out.tree.nodes.size(), 0.0);
  out.years.assign(out.tree.nodes.size(), 0.0);
  for (std::size_t i = 0; i < out.tree.nodes.size(); ++i) {
    TreeNode& n = out.tree.nodes[i];
    if (n.left < 0) continue;
    const CladeSummary& c = out.clades[static_cast<std::size_t>(out.clade[i])];
    const auto l = static_cast<std::size_t>(n.left), r = static_cast<std::size_t>(n.right);
    n.age = std::max({c.height_median, out.tree.nodes[l].age, out.tree.nodes[r].age});
    out.generations[i] = std::max({c.age_median, out.generations[l], out.generations[r]});
    out.years[i] = std::max({c.years_median, out.years[l], out.years[r]});
  }
  return out;
}

}  // namespace stepco::summary
