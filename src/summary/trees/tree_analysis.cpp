// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the genealogies of every analysed run and summarising them.
#include <filesystem>

#include "summary/common/summary_error.hpp"
#include "summary/runs/run_files.hpp"
#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {
namespace {

// The haplotype of each data row among the leaves of a tree, by row (row 0 unused).
std::vector<std::vector<int>> leaf_haplotypes_by_row(const SampledTree& t) {
  std::vector<std::vector<int>> by_row((t.nodes.size() + 1) / 2 + 1);
  for (const TreeNode& n : t.nodes)
    if (n.left < 0 && n.row > 0 && static_cast<std::size_t>(n.row) < by_row.size())
      by_row[static_cast<std::size_t>(n.row)] = n.hap;
  return by_row;
}

// Chains of one analysis share their data: each row has one haplotype in all of them,
// except a short last row, whose missing alleles each run fills in its own way.
void refuse_other_data(const std::vector<std::vector<SampledTree>>& per_chain, const std::vector<Run>& runs,
                       const std::vector<std::string>& sources) {
  const auto first = leaf_haplotypes_by_row(per_chain[0][0]);
  for (std::size_t c = 1; c < per_chain.size(); ++c) {
    const auto other = leaf_haplotypes_by_row(per_chain[c][0]);
    for (std::size_t r = 1; r < first.size() && r < other.size(); ++r) {
      if (first[r] == other[r]) continue;
      const auto& row = runs[c].short_data_row;
      if (r + 1 == first.size() && row && other[r].size() >= row->size() && first[r].size() >= row->size() &&
          std::equal(row->begin(), row->end(), other[r].begin()) && std::equal(row->begin(), row->end(), first[r].begin()))
        continue;
      throw SummaryError("the runs were not run on the same data: data row " + std::to_string(r) + " is " +
                         hap_text(other[r]) + " in " + sources[c] + " but " + hap_text(first[r]) + " in " +
                         sources[0] + "; their genealogies cannot be summarised together");
    }
  }
}

}  // namespace

std::optional<std::string> ids_file(const std::optional<std::string>& given, const std::optional<std::string>& data_file) {
  if (given) return given;
  std::error_code ec;
  if (data_file && std::filesystem::exists(*data_file + ".ids", ec)) return *data_file + ".ids";
  return std::nullopt;
}

TreeAnalysis analyse_trees(const Analysis& a, const TreeOptions& options) {
  TreeAnalysis t;
  const std::optional<std::string> data_file = find_data_file(a.runs);
  std::optional<DataRows> rows;
  if (data_file) rows = read_data_rows(*data_file);

  std::vector<std::vector<SampledTree>> per_chain(a.runs.size());
  std::vector<std::string> descriptions;
  const long first_after = static_cast<long>(a.options.burnin);
  const long last = static_cast<long>(a.options.burnin + a.length);
  for (std::size_t c = 0; c < a.runs.size(); ++c) {
    TreeSource s = read_run_trees(a.runs[c].name, c, a.runs[c].settings, rows, first_after, last);
    if (s.trees.empty())
      throw SummaryError(a.runs[c].name + ": no genealogy among samples " + std::to_string(first_after + 1) +
                         " to " + std::to_string(last) + " (" + s.description +
                         "; run with treegap to record them)");
    t.sources.push_back(s.description + " (" + std::to_string(s.trees.size()) + " genealogies)");
    descriptions.push_back(s.description);
    t.notes.insert(t.notes.end(), s.notes.begin(), s.notes.end());
    for (SampledTree& tree : s.trees) tree.years = a.runs[c].years_per_generation(static_cast<std::size_t>(tree.sample - 1));
    per_chain[c] = std::move(s.trees);
  }
  t.per_chain = per_chain[0].size();
  for (const auto& trees : per_chain) t.per_chain = std::min(t.per_chain, trees.size());
  const std::size_t leaves = (per_chain[0][0].nodes.size() + 1) / 2;
  for (auto& trees : per_chain) {
    for (auto& tree : trees)
      if ((tree.nodes.size() + 1) / 2 != leaves)
        throw SummaryError(a.runs[tree.chain].name + ": its genealogies have " +
                           std::to_string((tree.nodes.size() + 1) / 2) + " leaves where the first run's have " +
                           std::to_string(leaves));
  }
  refuse_other_data(per_chain, a.runs, descriptions);
  for (auto& trees : per_chain) {
    if (trees.size() > t.per_chain) {
      t.notes.push_back("chain " + std::to_string(trees[0].chain + 1) + " has " + std::to_string(trees.size()) +
                        " genealogies: its first " + std::to_string(t.per_chain) + " are used, as many as the others");
      trees.resize(t.per_chain);
    }
    for (auto& tree : trees) t.trees.push_back(std::move(tree));
  }

  const std::vector<std::string> ids = read_row_ids(leaves, ids_file(options.ids_path, data_file));
  t.taxa = taxon_names(ids, t.notes);
  t.tree_names = tree_file_names(t.taxa, t.notes);
  t.with_years = a.options.generation_time.has_value();
  const std::size_t loci = t.trees[0].nodes.back().hap.size();
  if (!options.loci.empty() && options.loci.size() != loci)
    throw SummaryError("--loci names " + std::to_string(options.loci.size()) + " loci; the genealogies have " +
                       std::to_string(loci));
  t.loci = options.loci;
  t.summary = mcc_tree(t.trees, leaves);
  for (const GroupRequest& g : options.groups)
    t.groups.push_back(summarise_group(expand_repeated_ids(g, ids, t.taxa, t.notes), t.taxa, t.trees, a.runs.size(),
                                       a.options.generation_time.has_value()));
  return t;
}

}  // namespace stepco::summary
