// SPDX-License-Identifier: GPL-2.0-or-later
// Named groups of the sample: the age of their most recent common ancestor and whether
// they form a clade, in every sampled genealogy.
#include <algorithm>
#include <fstream>
#include <map>

#include "core/control_characters.hpp"
#include "summary/common/summary_error.hpp"
#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {
namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

Chains by_chain(const std::vector<double>& values, std::size_t chains) {
  const std::size_t per_chain = values.size() / chains;
  Chains out(chains);
  for (std::size_t c = 0; c < chains; ++c)
    out[c].assign(values.begin() + static_cast<std::ptrdiff_t>(c * per_chain),
                  values.begin() + static_cast<std::ptrdiff_t>((c + 1) * per_chain));
  return out;
}

}  // namespace

GroupRequest parse_group(const std::string& text, const std::string& where) {
  const auto eq = text.find('=');
  GroupRequest g;
  if (eq != std::string::npos) g.name = trim(text.substr(0, eq));
  if (eq == std::string::npos || g.name.empty())
    throw SummaryError(where + ": a group is NAME=ID,ID,... (found '" + text + "')");
  std::string rest = text.substr(eq + 1);
  for (std::size_t pos = 0; pos <= rest.size();) {
    std::size_t comma = rest.find(',', pos);
    if (comma == std::string::npos) comma = rest.size();
    const std::string id = trim(rest.substr(pos, comma - pos));
    if (!id.empty()) g.ids.push_back(id);
    pos = comma + 1;
  }
  if (g.ids.size() < 2) throw SummaryError(where + ": group " + g.name + " needs at least two ids");
  // Names go into rows of the reports, tab-separated in one: a tab or a line break
  // would split them.
  const auto refuse_control = [&](const std::string& name) {
    if (find_control_character(name) != std::string::npos)
      throw SummaryError(where + ": \"" + shown_with_escapes(name) + "\" holds a control character (a tab or a "
                         "line break, say), which would split the rows of the reports");
  };
  refuse_control(g.name);
  for (const std::string& id : g.ids) refuse_control(id);
  return g;
}

std::vector<std::string> read_locus_names(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string name = trim(text.substr(pos, comma - pos));
    if (name.empty()) throw SummaryError("--loci: an empty locus name in '" + text + "'");
    if (find_control_character(name) != std::string::npos)
      throw SummaryError("--loci: \"" + shown_with_escapes(name) + "\" holds a control character");
    names.push_back(name);
    pos = comma + 1;
  }
  return names;
}

GroupRequest expand_repeated_ids(const GroupRequest& request, const std::vector<std::string>& ids,
                                 const std::vector<std::string>& taxa, std::vector<std::string>& notes) {
  GroupRequest out{request.name, {}};
  for (const std::string& id : request.ids) {
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < ids.size(); ++r)
      if (ids[r] == id) rows.push_back(r);
    if (rows.size() < 2) {
      out.ids.push_back(id);
      continue;
    }
    std::string which;
    for (std::size_t r : rows) {
      out.ids.push_back(taxa[r]);
      which += (which.empty() ? "" : ", ") + std::string("row ") + std::to_string(r + 1) + " (" + taxa[r] + ")";
    }
    notes.push_back("group " + request.name + ": the id " + id + " names " + std::to_string(rows.size()) +
                    " rows, " + which + ": the group holds them all (name one row by the name in brackets)");
  }
  return out;
}

std::vector<GroupRequest> read_group_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SummaryError(path + ": cannot read the groups file");
  std::vector<GroupRequest> groups;
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    groups.push_back(parse_group(line, path + ":" + std::to_string(line_number)));
  }
  return groups;
}

GroupSummary summarise_group(const GroupRequest& request, const std::vector<std::string>& taxa,
                             const std::vector<SampledTree>& trees, std::size_t chains,
                             bool with_years) {
  GroupSummary g;
  g.name = request.name;
  std::map<std::string, int> row_of;
  for (std::size_t r = 0; r < taxa.size(); ++r) row_of[taxa[r]] = static_cast<int>(r) + 1;
  for (const std::string& id : request.ids) {
    const auto it = row_of.find(id);
    if (it == row_of.end()) throw SummaryError("group " + request.name + ": no haplotype has the id " + id);
    if (std::find(g.rows.begin(), g.rows.end(), it->second) != g.rows.end())
      throw SummaryError("group " + request.name + ": the id " + id + " is given twice");
    g.rows.push_back(it->second);
  }
  const RowSet members = row_set(taxa.size(), g.rows);
  for (const SampledTree& t : trees) {
    const std::vector<RowSet> clades = node_clades(t, taxa.size());
    // Nodes come children first, so the first clade holding the group is its MRCA.
    for (std::size_t i = 0; i < clades.size(); ++i) {
      bool holds = true;
      for (std::size_t w = 0; w < members.size(); ++w) holds = holds && (clades[i][w] & members[w]) == members[w];
      if (!holds) continue;
      g.tmrca_height.push_back(t.nodes[i].age);
      g.tmrca_generations.push_back(t.nodes[i].age * t.N);
      g.tmrca_years.push_back(t.nodes[i].age * t.N * t.years);
      g.monophyletic.push_back(clades[i] == members);
      break;
    }
  }
  g.height = summarise(by_chain(g.tmrca_height, chains));
  g.generations = summarise(by_chain(g.tmrca_generations, chains));
  if (with_years) g.years = summarise(by_chain(g.tmrca_years, chains));
  std::vector<double> indicator(g.monophyletic.begin(), g.monophyletic.end());
  g.monophyly = summarise(by_chain(indicator, chains));
  return g;
}

}  // namespace stepco::summary
