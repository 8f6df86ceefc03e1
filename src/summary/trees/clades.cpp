// SPDX-License-Identifier: GPL-2.0-or-later
// Clades as sets of data rows and their frequencies over the sampled genealogies.
#include <algorithm>
#include <cmath>

#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {

std::size_t RowSetHash::operator()(const RowSet& s) const {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the words
  for (std::uint64_t w : s) {
    h ^= w;
    h *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(h);
}

RowSet row_set(std::size_t rows, const std::vector<int>& members) {
  RowSet s((rows + 63) / 64, 0);
  for (int r : members) s[static_cast<std::size_t>(r - 1) / 64] |= std::uint64_t{1} << ((r - 1) % 64);
  return s;
}

std::vector<int> rows_of(const RowSet& s) {
  std::vector<int> out;
  for (std::size_t w = 0; w < s.size(); ++w)
    for (int b = 0; b < 64; ++b)
      if (s[w] >> b & 1) out.push_back(static_cast<int>(w * 64) + b + 1);
  return out;
}

std::vector<RowSet> node_clades(const SampledTree& t, std::size_t rows) {
  std::vector<RowSet> clades(t.nodes.size());
  for (std::size_t i = 0; i < t.nodes.size(); ++i) {  // children come before their parent
    const TreeNode& n = t.nodes[i];
    if (n.left < 0) {
      clades[i] = row_set(rows, {n.row});
      continue;
    }
    clades[i] = clades[static_cast<std::size_t>(n.left)];
    const RowSet& right = clades[static_cast<std::size_t>(n.right)];
    for (std::size_t w = 0; w < right.size(); ++w) clades[i][w] |= right[w];
  }
  return clades;
}

CladeCounts count_clades(const std::vector<SampledTree>& trees, std::size_t rows) {
  CladeCounts counts;
  for (const SampledTree& t : trees) {
    const std::vector<RowSet> clades = node_clades(t, rows);
    for (std::size_t i = 0; i < t.nodes.size(); ++i)
      if (t.nodes[i].left >= 0) ++counts[clades[i]];
  }
  return counts;
}

double log_clade_credibility(const SampledTree& t, const CladeCounts& counts, std::size_t rows, std::size_t total) {
  const std::vector<RowSet> clades = node_clades(t, rows);
  // Summed in the order of the counts, not of the nodes, so that trees of one topology
  // get the same score to the last bit whatever order their nodes come in: ties are
  // then true ties, and the first such tree wins.
  std::vector<std::size_t> n;
  for (std::size_t i = 0; i < t.nodes.size(); ++i)
    if (t.nodes[i].left >= 0) n.push_back(counts.at(clades[i]));
  std::sort(n.begin(), n.end());
  double sum = 0;
  for (std::size_t c : n) sum += std::log(static_cast<double>(c) / static_cast<double>(total));
  return sum;
}

}  // namespace stepco::summary
