// SPDX-License-Identifier: GPL-2.0-or-later
// The maximum clade credibility tree as Nexus and Newick.
#include <fstream>
#include <sstream>

#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {
namespace {

std::string pair_text(double a, double b) { return "{" + tree_number(a) + "," + tree_number(b) + "}"; }

// A clade's median and 95% HPD height in `units`.
struct Heights {
  double median, low, high;
};
Heights clade_heights(const CladeSummary& c, TreeUnits units) {
  switch (units) {
    case TreeUnits::kCoalescent: return {c.height_median, c.height_low, c.height_high};
    case TreeUnits::kGenerations: return {c.age_median, c.age_low, c.age_high};
    case TreeUnits::kYears: return {c.years_median, c.years_low, c.years_high};
  }
  return {0, 0, 0};
}

void write_tree(std::ostream& out, const TreeAnalysis& t, TreeUnits units, bool names, bool annotate) {
  const SummaryTree& s = t.summary;
  std::vector<double> heights(s.tree.nodes.size());
  for (std::size_t i = 0; i < heights.size(); ++i)
    heights[i] = units == TreeUnits::kGenerations ? s.generations[i]
                 : units == TreeUnits::kYears     ? s.years[i]
                                                  : s.tree.nodes[i].age;
  heights = grid_heights(heights);
  walk_in_text_order(s.tree, s.tree.root(), [&](int i, TextStep step) {
    const TreeNode& n = s.tree.node(i);
    switch (step) {
      case TextStep::kOpen: out << '('; return;
      case TextStep::kBetween: out << ','; return;
      case TextStep::kClose: {
        out << ')';
        const CladeSummary& c = s.clades[static_cast<std::size_t>(s.clade[static_cast<std::size_t>(i)])];
        if (annotate) {
          // Heights in the units of the branch lengths, so that a viewer's bars match them.
          const Heights h = clade_heights(c, units);
          out << "[&posterior=" << tree_number(c.posterior) << ",height_median=" << tree_number(h.median)
              << ",height_95%_HPD=" << pair_text(h.low, h.high)
              << ",age_median=" << tree_number(c.age_median) << ",age_95%_HPD=" << pair_text(c.age_low, c.age_high)
              << ",hap=\"" << hap_text(c.hap_mode) << "\",hap_prob={";
          for (std::size_t l = 0; l < c.hap_probability.size(); ++l)
            out << (l ? "," : "") << tree_number(c.hap_probability[l]);
          out << "}]";
        } else {
          out << tree_number(c.posterior);  // support as the node label
        }
        break;
      }
      case TextStep::kLeaf:
        out << (names ? t.tree_names[static_cast<std::size_t>(n.row - 1)] : std::to_string(n.row));
        if (annotate) out << "[&hap=\"" << hap_text(n.hap) << "\"]";
        break;
    }
    if (n.parent >= 0)
      out << ':' << branch_number(heights[static_cast<std::size_t>(n.parent)] - heights[static_cast<std::size_t>(i)]);
  });
}

}  // namespace

void write_summary_tree(std::ostream& out, const TreeAnalysis& t, TreeUnits units, const std::string& comment) {
  out << nexus_preamble(t.tree_names, comment) << "  TREE MCC = [&R] ";
  write_tree(out, t, units, false, true);
  out << ";\nEND;\n";
}

std::string summary_newick(const TreeAnalysis& t, TreeUnits units) {
  std::ostringstream out;
  write_tree(out, t, units, true, false);
  out << ';';
  return out.str();
}

}  // namespace stepco::summary
