// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/page/tree_page.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "summary/page/html_page.hpp"
#include "summary/common/number_format.hpp"
#include "summary/page/svg_plot.hpp"

namespace stepco::summary {
namespace {

constexpr double kWidth = 900;
constexpr double kTipSpacing = 16;
constexpr double kTop = 34, kBottom = 48, kLeft = 24;
constexpr double kCharWidth = 7;  // of the 11 px labels, roughly

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string line(double x1, double y1, double x2, double y2, const std::string& attrs) {
  return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) + "\" " +
         attrs + "/>\n";
}

std::string text(double x, double y, const std::string& anchor, const std::string& cls, const std::string& body) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\" class=\"" + cls + "\">" +
         xml_escape(body) + "</text>\n";
}

// Tips top to bottom in the order a left-to-right walk meets them.
void tip_order(const SampledTree& t, int i, std::vector<int>& out) {
  walk_in_text_order(t, i, [&](int node, TextStep step) {
    if (step == TextStep::kLeaf) out.push_back(node);
  });
}

Chains group_chains(const std::vector<double>& values, std::size_t per_chain) {
  Chains out;
  for (std::size_t start = 0; start + per_chain <= values.size() && per_chain > 0; start += per_chain)
    out.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(start),
                     values.begin() + static_cast<std::ptrdiff_t>(start + per_chain));
  return out;
}

std::string cell(const std::string& body) { return "<td class=\"num\">" + xml_escape(body) + "</td>"; }

}  // namespace

std::string summary_tree_svg(const TreeAnalysis& t) {
  const SummaryTree& s = t.summary;
  const SampledTree& tree = s.tree;
  const std::string unit = t.with_years ? "years" : "generations";
  const auto oldest_of = [&](const CladeSummary& c) { return t.with_years ? c.years_high : c.age_high; };
  const auto youngest_of = [&](const CladeSummary& c) { return t.with_years ? c.years_low : c.age_low; };

  std::vector<int> tips;
  tip_order(tree, tree.root(), tips);
  std::size_t longest = 1;
  for (const auto& name : t.taxa) longest = std::max(longest, name.size());
  const double label_width = kCharWidth * static_cast<double>(longest) + 14;
  const double height = kTop + kBottom + kTipSpacing * static_cast<double>(tips.size());
  const double x0 = kLeft, x1 = kWidth - label_width, y1 = height - kBottom;

  // Ages by node, in the axis unit. The axis reaches the oldest end of the HPD bars, but
  // no further than twice the root's age: a long tail would squeeze the tree to a corner.
  std::vector<double> age(tree.nodes.size(), 0.0);
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) age[i] = t.with_years ? s.years[i] : s.generations[i];
  const auto root = static_cast<std::size_t>(tree.root());
  double oldest = age[root];
  for (std::size_t i = 0; i < tree.nodes.size(); ++i)
    if (s.clade[i] >= 0)
      oldest = std::max(oldest, std::min(2 * age[root], oldest_of(s.clades[static_cast<std::size_t>(s.clade[i])])));
  const Axis axis = nice_axis(0, oldest > 0 ? oldest : 1, unit + " before the present", 6, false);
  auto px = [&](double a) { return x1 - a / axis.hi * (x1 - x0); };

  std::vector<double> y(tree.nodes.size(), 0.0);
  for (std::size_t k = 0; k < tips.size(); ++k)
    y[static_cast<std::size_t>(tips[k])] = kTop + kTipSpacing * (static_cast<double>(k) + 0.5);
  for (std::size_t i = 0; i < tree.nodes.size(); ++i)  // children come before their parent
    if (!tree.is_leaf(static_cast<int>(i)))
      y[i] = (y[static_cast<std::size_t>(tree.nodes[i].left)] + y[static_cast<std::size_t>(tree.nodes[i].right)]) / 2;

  const std::string title = "Maximum clade credibility tree";
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
                    num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) +
                    "\" role=\"img\" aria-label=\"" + title + "\" class=\"summary-tree\">\n<title>" + title +
                    "</title>\n<rect x=\"0\" y=\"0\" width=\"" + num(kWidth) + "\" height=\"" + num(height) +
                    "\" fill=\"#ffffff\"/>\n" + text(x0, 18, "start", "title", title);
  // Time axis with a grid.
  const double largest = axis.ticks.empty() ? 0 : axis.ticks.back();
  for (double tick : axis.ticks) {
    svg += line(px(tick), kTop - 6, px(tick), y1, "class=\"grid\"");
    svg += line(px(tick), y1, px(tick), y1 + 5, "class=\"tick\"");
    svg += text(px(tick), y1 + 17, "middle", "ticklabel", tick_label(tick, axis.step, largest));
  }
  svg += line(x0, y1, x1, y1, "class=\"tick\"");
  svg += text((x0 + x1) / 2, height - 8, "middle", "axislabel", axis.label);

  // HPD bars under the branches, then the branches, then the labels.
  std::string bars, branches, labels;
  LabelPlacer placer(0, kTop - 6, kWidth, y1);
  std::vector<std::size_t> supported;  // internal nodes of well-supported clades
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const TreeNode& n = tree.nodes[i];
    if (n.left < 0) {
      const std::string& name = t.taxa[static_cast<std::size_t>(n.row - 1)];
      placer.block(text_box(px(0) + 6, y[i] + 4, name, "start", kSmallFont));
      labels += text(px(0) + 6, y[i] + 4, "start", "ticklabel tip", name);
      continue;
    }
    const CladeSummary& c = s.clades[static_cast<std::size_t>(s.clade[i])];
    if (c.posterior >= kWellSupported) supported.push_back(i);
    const double left = px(std::min(oldest_of(c), axis.hi)), right = px(youngest_of(c));
    bars += "<rect x=\"" + num(left) + "\" y=\"" + num(y[i] - 4) + "\" width=\"" + num(std::max(right - left, 0.5)) +
            "\" height=\"8\" fill=\"#9ecae1\" opacity=\"0.6\" class=\"hpd\"/>\n";
    for (int child : {n.left, n.right}) {
      const auto k = static_cast<std::size_t>(child);
      branches += line(px(age[i]), y[k], px(age[k]), y[k], "stroke=\"#222\" stroke-width=\"1.5\"");
    }
    branches += line(px(age[i]), y[static_cast<std::size_t>(n.left)], px(age[i]), y[static_cast<std::size_t>(n.right)],
                     "stroke=\"#222\" stroke-width=\"1.5\"");
  }
  // The most probable clades are labelled first, above their node or below it; a label
  // that would meet another is left out (its clade is in the table).
  std::stable_sort(supported.begin(), supported.end(), [&](std::size_t a, std::size_t b) {
    return s.clades[static_cast<std::size_t>(s.clade[a])].posterior > s.clades[static_cast<std::size_t>(s.clade[b])].posterior;
  });
  for (std::size_t i : supported) {
    const std::string support = format_number("%.2f", s.clades[static_cast<std::size_t>(s.clade[i])].posterior);
    const double x = px(age[i]) - 3;
    const int k = placer.place({text_box(x, y[i] - 4, support, "end", kSmallFont),
                                text_box(x, y[i] + 12, support, "end", kSmallFont)});
    if (k >= 0) labels += text(x, k == 0 ? y[i] - 4 : y[i] + 12, "end", "legend support", support);
  }
  // The root's stem, so that the root's support is not on the frame.
  branches += line(px(age[root]), y[root], std::max(x0, px(age[root]) - 10), y[root], "stroke=\"#222\" stroke-width=\"1.5\"");
  svg += bars + branches + labels + "</svg>\n";
  return svg;
}

std::string tree_section(const TreeAnalysis& t) {
  const SummaryTree& s = t.summary;
  const SampledTree& src = t.trees[s.source];
  std::string out = "<h2>Genealogies</h2>\n<p>" + std::to_string(t.trees.size()) + " sampled genealogies (" +
                    std::to_string(t.per_chain) + " per chain). The maximum clade credibility tree is sample " +
                    std::to_string(src.sample) + " of chain " + std::to_string(src.chain + 1) +
                    ", drawn with each clade at its median age; the number at a node is the posterior probability "
                    "of its clade (shown from " + readable(kWellSupported, 2) + " on), the bar its 95% HPD age.</p>\n"
                    "<div class=\"plots\">\n" + summary_tree_svg(t) + "</div>\n";

  const std::vector<std::size_t> order = shown_clades(t);
  out += "<h3>Clades of the summary tree</h3>\n<p>" + clades_shown_text(t, order.size()) + "</p>\n";
  out += "<table>\n<tr><th>posterior</th><th>age median (generations)</th><th>95% HPD</th>";
  if (t.with_years) out += "<th>age median (years)</th><th>95% HPD</th>";
  out += "<th>ancestral haplotype (probability per locus)</th><th>taxa</th></tr>\n";
  for (std::size_t k : order) {
    const CladeSummary& c = s.clades[k];
    out += "<tr>" + cell(format_number("%.3f", c.posterior)) + cell(readable(c.age_median, 4)) +
           cell(interval_text(c.age_low, c.age_high));
    if (t.with_years) out += cell(readable(c.years_median, 4)) + cell(interval_text(c.years_low, c.years_high));
    out += "<td>" + xml_escape(ancestral_text(c, t.loci)) + "</td><td>" +
           xml_escape(taxa_list(t, rows_of(c.rows), ", ", kListedTaxa)) + "</td></tr>\n";
  }
  out += "</table>\n";
  if (t.groups.empty()) return out;

  const std::string unit = t.with_years ? "years" : "generations";
  out += "<h3>Named groups</h3>\n<table>\n<tr><th>group</th><th>size</th><th>P(clade)</th><th>TMRCA median (" + unit +
         ")</th><th>95% HPD</th><th>members</th></tr>\n";
  std::string plots;
  for (const GroupSummary& g : t.groups) {
    const Summary& age = g.years ? *g.years : g.generations;
    out += "<tr><td>" + xml_escape(g.name) + "</td>" + cell(std::to_string(g.rows.size())) +
           cell(format_number("%.3f", g.monophyly.mean)) + cell(readable(age.median, 4)) +
           cell(interval_text(age.hpd_low, age.hpd_high)) + "<td>" +
           xml_escape(taxa_list(t, g.rows, ", ", kListedTaxa)) + "</td></tr>\n";
    plots += density_svg(group_chains(g.years ? g.tmrca_years : g.tmrca_generations, t.per_chain), age,
                         "TMRCA of " + g.name + " (" + unit + ")", "Posterior density of the TMRCA of " + g.name);
  }
  out += "</table>\n<div class=\"plots\">\n" + plots + "</div>\n";
  return out;
}

}  // namespace stepco::summary
