// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the genealogies of every analysed run and summarising them.
#include <filesystem>

#include "summary/common/summary_error.hpp"
#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {
namespace {

// The data file as the run named it: relative to where stepco ran, which is usually here
// or the run's folder.
std::optional<std::string> find_data_file(const Run& run) {
  if (!run.settings || !run.settings->datafile) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path named(*run.settings->datafile);
  if (fs::is_regular_file(named, ec)) return named.string();
  const fs::path beside = fs::path(run.name).parent_path() / named;
  if (!named.is_absolute() && fs::is_regular_file(beside, ec)) return beside.string();
  return std::nullopt;
}

}  // namespace

TreeAnalysis analyse_trees(const Analysis& a, const TreeOptions& options) {
  TreeAnalysis t;
  std::optional<std::string> data_file;
  for (const Run& run : a.runs)
    if (!data_file) data_file = find_data_file(run);
  std::optional<DataRows> rows;
  if (data_file) rows = read_data_rows(*data_file);

  std::vector<std::vector<SampledTree>> per_chain(a.runs.size());
  const long first_after = static_cast<long>(a.options.burnin);
  const long last = static_cast<long>(a.options.burnin + a.length);
  for (std::size_t c = 0; c < a.runs.size(); ++c) {
    TreeSource s = read_run_trees(a.runs[c].name, c, a.runs[c].settings, rows, first_after, last);
    if (s.trees.empty())
      throw SummaryError(a.runs[c].name + ": no genealogy among samples " + std::to_string(first_after + 1) +
                         " to " + std::to_string(last) + " (" + s.description +
                         "; run with treegap to record them)");
    t.sources.push_back(s.description + " (" + std::to_string(s.trees.size()) + " genealogies)");
    t.notes.insert(t.notes.end(), s.notes.begin(), s.notes.end());
    per_chain[c] = std::move(s.trees);
  }
  t.per_chain = per_chain[0].size();
  for (const auto& trees : per_chain) t.per_chain = std::min(t.per_chain, trees.size());
  const std::size_t leaves = (per_chain[0][0].nodes.size() + 1) / 2;
  for (auto& trees : per_chain) {
    if (trees.size() > t.per_chain) {
      t.notes.push_back("chain " + std::to_string(trees[0].chain + 1) + " has " + std::to_string(trees.size()) +
                        " genealogies: its first " + std::to_string(t.per_chain) + " are used, as many as the others");
      trees.resize(t.per_chain);
    }
    for (auto& tree : trees) {
      if ((tree.nodes.size() + 1) / 2 != leaves)
        throw SummaryError(a.runs[tree.chain].name + ": its genealogies have " +
                           std::to_string((tree.nodes.size() + 1) / 2) + " leaves where the first run's have " +
                           std::to_string(leaves));
      t.trees.push_back(std::move(tree));
    }
  }

  std::optional<std::string> ids = options.ids_path;
  std::error_code ec;
  if (!ids && data_file && std::filesystem::exists(*data_file + ".ids", ec)) ids = *data_file + ".ids";
  t.taxa = taxon_names(leaves, ids, t.notes);
  t.tree_names = tree_file_names(t.taxa, t.notes);
  t.summary = mcc_tree(t.trees, leaves);
  for (const GroupRequest& g : options.groups)
    t.groups.push_back(summarise_group(g, t.taxa, t.trees, a.runs.size(), a.options.years_per_generation));
  return t;
}

}  // namespace stepco::summary
