// SPDX-License-Identifier: GPL-2.0-or-later
// Nexus output of sampled genealogies, and the names of the data rows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "input/input.hpp"
#include "summary/trees/genealogies.hpp"
#include "core/control_characters.hpp"
#include "summary/common/summary_error.hpp"

namespace stepco::summary {
namespace {

void write_tree(std::ostream& out, const SampledTree& t, const NexusOptions& options) {
  const double scale = unit_scale(t, options.units);
  std::vector<double> heights(t.nodes.size());
  for (std::size_t i = 0; i < t.nodes.size(); ++i) heights[i] = t.nodes[i].age * scale;
  heights = grid_heights(heights);
  walk_in_text_order(t, t.root(), [&](int i, TextStep step) {
    const TreeNode& n = t.node(i);
    switch (step) {
      case TextStep::kOpen: out << '('; return;
      case TextStep::kBetween: out << ','; return;
      case TextStep::kClose: out << ')'; break;
      case TextStep::kLeaf: out << n.row; break;  // the TRANSLATE number
    }
    out << "[&";
    if (options.haplotypes) out << "hap=\"" << hap_text(n.hap) << "\",";
    out << "age=" << tree_number(n.age * t.N) << ']';
    if (n.parent >= 0)
      out << ':' << branch_number(heights[static_cast<std::size_t>(n.parent)] - heights[static_cast<std::size_t>(i)]);
  });
}

// Text for inside a Nexus comment: a bracket would end it early.
std::string comment_text(std::string text) {
  for (char& c : text)
    if (c == '[' || c == ']') c = '_';
  return text;
}

}  // namespace

void walk_in_text_order(const SampledTree& t, int root, const std::function<void(int, TextStep)>& visit) {
  // Each node on the stack with how many of its children have been entered.
  std::vector<std::pair<int, int>> stack = {{root, 0}};
  while (!stack.empty()) {
    const int i = stack.back().first;
    const TreeNode& n = t.node(i);
    if (n.left < 0) {
      visit(i, TextStep::kLeaf);
      stack.pop_back();
      continue;
    }
    const int entered = stack.back().second++;
    if (entered == 0) {
      visit(i, TextStep::kOpen);
      stack.emplace_back(n.left, 0);
    } else if (entered == 1) {
      visit(i, TextStep::kBetween);
      stack.emplace_back(n.right, 0);
    } else {
      visit(i, TextStep::kClose);
      stack.pop_back();
    }
  }
}

std::string hap_text(const std::vector<int>& hap) {
  std::string s;
  for (std::size_t i = 0; i < hap.size(); ++i)
    s += (i ? "-" : "") + (hap[i] == kSummedOutAllele ? std::string("?") : std::to_string(hap[i]));
  return s;
}

std::string tree_number(double v) {
  if (v == 0) return "0";  // no "-0"
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

std::string branch_number(double v) {
  if (v == 0) return "0";
  char buf[400];
  const bool plain = std::abs(v) >= 1e-6 && std::abs(v) < 1e15;
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, plain ? std::chars_format::fixed : std::chars_format::general);
  (void)ec;  // 400 characters hold any double in either form
  return std::string(buf, end);
}

std::vector<double> grid_heights(const std::vector<double>& heights) {
  constexpr int kGridBits = 40;
  double top = 0;
  for (double h : heights) top = std::max(top, h);
  if (!(top > 0) || !std::isfinite(top)) return heights;
  const int exponent = std::ilogb(top) + 1 - kGridBits;  // 2^(exponent + kGridBits) > top
  std::vector<double> out(heights.size());
  for (std::size_t i = 0; i < heights.size(); ++i)
    out[i] = std::ldexp(std::nearbyint(std::ldexp(heights[i], -exponent)), exponent);
  return out;
}

const char* units_text(TreeUnits units) {
  switch (units) {
    case TreeUnits::kCoalescent: return "coalescent units";
    case TreeUnits::kGenerations: return "generations";
    case TreeUnits::kYears: return "years";
  }
  return "";
}

double unit_scale(const SampledTree& t, TreeUnits units) {
  switch (units) {
    case TreeUnits::kCoalescent: return 1;
    case TreeUnits::kGenerations: return t.N;
    case TreeUnits::kYears: return t.N * t.years;
  }
  return 1;
}

std::size_t thinning_for_count(std::size_t trees, std::size_t count) {
  if (count == 0) return 1;
  return std::max<std::size_t>(1, (trees + count - 1) / count);
}

std::vector<std::string> tree_file_names(const std::vector<std::string>& taxa, std::vector<std::string>& notes) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
  };
  std::vector<std::string> names;
  std::set<std::string> used(taxa.begin(), taxa.end());
  std::string changed;
  for (std::size_t r = 0; r < taxa.size(); ++r) {
    std::string name = taxa[r];
    for (char& c : name)
      if (!plain(c)) c = '_';
    if (name != taxa[r]) {
      // Made plain, a name may meet another: the row number tells them apart.
      if (used.count(name)) name += "_" + std::to_string(r + 1);
      while (used.count(name)) name += "_";
      used.insert(name);
      if (!changed.empty()) changed += ", ";
      changed += taxa[r] + " as " + name;
    }
    names.push_back(name);
  }
  if (!changed.empty())
    notes.push_back("in the tree files, characters other than letters, digits, '.' and '_' are written as '_' "
                    "(quoted names are misread by some programs): " + changed);
  return names;
}

std::vector<std::string> read_row_ids(std::size_t rows, const std::optional<std::string>& ids_path) {
  std::vector<std::string> ids;
  if (!ids_path) {
    for (std::size_t r = 1; r <= rows; ++r) ids.push_back("h" + std::to_string(r));
    return ids;
  }
  std::ifstream in(*ids_path, std::ios::binary);
  if (!in) throw SummaryError(*ids_path + ": cannot read the ids file");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // One id a line, and one name a cell of the reports: a tab would split the cell.
    if (find_control_character(line) != std::string::npos)
      throw SummaryError(*ids_path + ":" + std::to_string(ids.size() + 1) + ": the id \"" + shown_with_escapes(line) +
                         "\" holds a control character (a tab, say), which would split the rows of the reports");
    ids.push_back(line);
  }
  if (ids.size() != rows)
    throw SummaryError(*ids_path + ": " + std::to_string(ids.size()) + " ids for " + std::to_string(rows) +
                       " data rows");
  return ids;
}

std::vector<std::string> taxon_names(std::vector<std::string> names, std::vector<std::string>& notes) {
  std::set<std::string> seen(names.begin(), names.end());
  std::set<std::string> used;
  for (std::size_t r = 0; r < names.size(); ++r) {
    if (!names[r].empty() && used.insert(names[r]).second) continue;
    std::string fresh = (names[r].empty() ? "h" : names[r] + "_") + std::to_string(r + 1);
    while (seen.count(fresh)) fresh += "_";
    notes.push_back("row " + std::to_string(r + 1) + (names[r].empty() ? " has no id" : "'s id " + names[r] +
                    " is taken") + ": it is named " + fresh);
    names[r] = fresh;
    seen.insert(fresh);
    used.insert(fresh);
  }
  return names;
}

std::string nexus_preamble(const std::vector<std::string>& taxa, const std::string& comment) {
  std::ostringstream out;
  out << "#NEXUS\n[" << comment_text(comment) << "]\n\nBEGIN TAXA;\n  DIMENSIONS NTAX=" << taxa.size() << ";\n  TAXLABELS\n";
  for (const auto& t : taxa) out << "    " << t << '\n';
  out << "  ;\nEND;\n\nBEGIN TREES;\n  TRANSLATE\n";
  for (std::size_t r = 0; r < taxa.size(); ++r)
    out << "    " << r + 1 << ' ' << taxa[r] << (r + 1 < taxa.size() ? ",\n" : "\n");
  out << "  ;\n";
  return out.str();
}

void write_nexus_trees(std::ostream& out, const std::vector<SampledTree>& trees,
                       const std::vector<std::string>& taxa, const std::vector<std::string>& run_names,
                       const NexusOptions& options, const std::string& comment) {
  out << nexus_preamble(taxa, comment);
  std::size_t in_chain = 0;
  for (const SampledTree& t : trees) {
    in_chain = &t != trees.data() && (&t - 1)->chain == t.chain ? in_chain + 1 : 0;
    if (in_chain % std::max<std::size_t>(1, options.every) != 0) continue;
    // STATE_ numbers count the trees of all chains in order, as one long chain would.
    out << "  TREE STATE_" << (&t - trees.data()) + 1 << " = [&R] [chain " << t.chain + 1 << " ("
        << comment_text(run_names[t.chain]) << "), sample " << t.sample << ", mu=" << tree_number(t.mu)
        << ", N=" << tree_number(t.N) << "] ";
    write_tree(out, t, options);
    out << ";\n";
  }
  out << "END;\n";
}

}  // namespace stepco::summary
