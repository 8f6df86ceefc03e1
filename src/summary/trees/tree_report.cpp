// SPDX-License-Identifier: GPL-2.0-or-later
// The genealogies in the text, tsv and JSON reports.
#include <algorithm>
#include <cmath>

#include "summary/common/number_format.hpp"
#include "summary/reports/text_table.hpp"
#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {
namespace {

std::string interval(double lo, double hi) { return "[" + readable(lo, 4) + ", " + readable(hi, 4) + "]"; }

// Clades of the summary tree by decreasing size (the root first).
std::vector<std::size_t> clade_order(const SummaryTree& s) {
  std::vector<std::size_t> order(s.clades.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rows_of(s.clades[a].rows).size() > rows_of(s.clades[b].rows).size();
  });
  return order;
}

// The figures of a group, each with its key.
std::vector<std::pair<std::string, const Summary*>> group_lines(const GroupSummary& g) {
  std::vector<std::pair<std::string, const Summary*>> lines = {{"tmrca_height", &g.height},
                                                               {"tmrca_generations", &g.generations}};
  if (g.years) lines.emplace_back("tmrca_years", &*g.years);
  lines.emplace_back("monophyletic", &g.monophyly);
  return lines;
}

}  // namespace

std::string taxa_list(const TreeAnalysis& t, const std::vector<int>& rows, const std::string& separator) {
  std::string out;
  for (int r : rows) {
    if (!out.empty()) out += separator;
    out += t.taxa[static_cast<std::size_t>(r - 1)];
  }
  return out;
}

std::string ancestral_text(const CladeSummary& c) {
  std::string out;
  for (std::size_t l = 0; l < c.hap_mode.size(); ++l) {
    if (l) out += '-';
    out += std::to_string(c.hap_mode[l]) + "(" + format_number("%.2f", c.hap_probability[l]) + ")";
  }
  return out;
}

void write_tree_text(std::ostream& out, const TreeAnalysis& t) {
  const SummaryTree& s = t.summary;
  const SampledTree& src = t.trees[s.source];
  out << "\nGenealogies\n  " << t.trees.size() << " sampled genealogies (" << t.per_chain << " per chain) from:\n";
  for (const auto& d : t.sources) out << "    " << d << '\n';
  for (const auto& n : t.notes) out << "  note: " << n << '\n';
  out << "  Maximum clade credibility tree: chain " << src.chain + 1 << ", sample " << src.sample
      << " (log clade credibility " << readable(s.log_credibility, 4) << ")\n";
  out << "  Clades with posterior at least " << kWellSupported << " (ages: median and 95% HPD):\n";
  TextTable clades({"posterior", "height (coalescent)", "HPD", "age (generations)", "HPD", "ancestral haplotype",
                    "taxa"}, 0);
  for (std::size_t k : clade_order(s)) {
    const CladeSummary& c = s.clades[k];
    if (c.posterior < kWellSupported) continue;
    clades.add({format_number("%.3f", c.posterior), readable(c.height_median, 4), interval(c.height_low, c.height_high),
                readable(c.age_median, 4), interval(c.age_low, c.age_high), ancestral_text(c),
                taxa_list(t, rows_of(c.rows), " ")});
  }
  clades.write(out, "    ");
  if (t.groups.empty()) return;
  out << "\nGroups (TMRCA: median and 95% HPD)\n";
  TextTable groups({"group", "size", "P(clade)", "TMRCA (coalescent)", "HPD", "TMRCA (generations)", "HPD", "TMRCA (years)",
                    "HPD"}, 1);
  for (const GroupSummary& g : t.groups)
    groups.add({g.name, std::to_string(g.rows.size()), format_number("%.3f", g.monophyly.mean), readable(g.height.median, 4),
                interval(g.height.hpd_low, g.height.hpd_high), readable(g.generations.median, 4),
                interval(g.generations.hpd_low, g.generations.hpd_high), g.years ? readable(g.years->median, 4) : "-",
                g.years ? interval(g.years->hpd_low, g.years->hpd_high) : "-"});
  groups.write(out, "  ");
}

void write_tree_tsv(std::ostream& out, const TreeAnalysis& t) {
  for (const GroupSummary& g : t.groups)
    for (const auto& [key, summary] : group_lines(g)) {
      const Summary& s = *summary;
      out << "group:" << g.name << ':' << key;
      for (double v : {s.mean, s.sd, s.median, s.q025, s.q975, s.hpd_low, s.hpd_high, s.ess_bulk, s.ess_tail,
                       s.mcse_mean, s.rhat})
        out << '\t' << round_trip(v);
      out << '\n';
    }
}

nlohmann::json tree_json(const TreeAnalysis& t, TreeUnits units) {
  using nlohmann::json;
  auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  auto summary = [&](const Summary& s) {
    return json{{"mean", number(s.mean)},         {"sd", number(s.sd)},
                {"median", number(s.median)},     {"q2.5", number(s.q025)},
                {"q97.5", number(s.q975)},        {"hpd95", {number(s.hpd_low), number(s.hpd_high)}},
                {"ess_bulk", number(s.ess_bulk)}, {"ess_tail", number(s.ess_tail)},
                {"mcse_mean", number(s.mcse_mean)}, {"rhat", number(s.rhat)}};
  };
  auto taxa = [&](const std::vector<int>& rows) {
    json a = json::array();
    for (int r : rows) a.push_back(t.taxa[static_cast<std::size_t>(r - 1)]);
    return a;
  };
  const SummaryTree& s = t.summary;
  json j;
  j["sources"] = t.sources;
  j["trees"] = t.trees.size();
  j["per_chain"] = t.per_chain;
  j["taxa"] = t.taxa;
  j["tree_file_names"] = t.tree_names;
  json clades = json::array();
  for (std::size_t k : clade_order(s)) {
    const CladeSummary& c = s.clades[k];
    clades.push_back({{"taxa", taxa(rows_of(c.rows))},
                      {"posterior", c.posterior},
                      {"height_median", c.height_median},
                      {"height_hpd95", {c.height_low, c.height_high}},
                      {"age_median", c.age_median},
                      {"age_hpd95", {c.age_low, c.age_high}},
                      {"ancestral_haplotype", c.hap_mode},
                      {"ancestral_probability", c.hap_probability}});
  }
  j["summary_tree"] = {{"chain", t.trees[s.source].chain + 1},
                       {"sample", t.trees[s.source].sample},
                       {"log_clade_credibility", s.log_credibility},
                       {"branch_lengths", units == TreeUnits::kGenerations ? "generations" : "coalescent units"},
                       {"newick", summary_newick(t, units)},
                       {"clades", clades}};
  json groups = json::array();
  for (const GroupSummary& g : t.groups) {
    json e{{"name", g.name}, {"taxa", taxa(g.rows)}, {"monophyly_probability", number(g.monophyly.mean)},
           {"tmrca_height", summary(g.height)}, {"tmrca_generations", summary(g.generations)}};
    e["tmrca_years"] = g.years ? summary(*g.years) : json(nullptr);
    groups.push_back(e);
  }
  j["groups"] = groups;
  return j;
}

}  // namespace stepco::summary
