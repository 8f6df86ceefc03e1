// SPDX-License-Identifier: GPL-2.0-or-later
// The genealogies in the text, tsv and JSON reports.
#include <algorithm>
#include <cmath>

#include "summary/common/number_format.hpp"
#include "summary/reports/text_table.hpp"
#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {
namespace {

// Clades of the summary tree by decreasing size (the root first).
std::vector<std::size_t> clade_order(const SummaryTree& s) {
  std::vector<std::size_t> order(s.clades.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rows_of(s.clades[a].rows).size() > rows_of(s.clades[b].rows).size();
  });
  return order;
}

std::string hap_names(const std::vector<std::string>& loci) {
  std::string out;
  for (const auto& l : loci) out += (out.empty() ? "" : "-") + l;
  return out;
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

std::string taxa_list(const TreeAnalysis& t, const std::vector<int>& rows, const std::string& separator,
                      std::size_t limit) {
  const bool cut = limit > 0 && rows.size() > limit;
  const std::size_t named = cut ? limit - 1 : rows.size();
  std::string out;
  for (std::size_t k = 0; k < named; ++k) {
    if (!out.empty()) out += separator;
    out += t.taxa[static_cast<std::size_t>(rows[k] - 1)];
  }
  if (cut)
    out += separator + "... and " + std::to_string(rows.size() - named) + " more (" + std::to_string(rows.size()) +
           " in all)";
  return out;
}

std::string ancestral_text(const CladeSummary& c, const std::vector<std::string>& loci) {
  const bool named = loci.size() == c.hap_mode.size();
  std::string out;
  for (std::size_t l = 0; l < c.hap_mode.size(); ++l) {
    const std::string p = format_number("%.2f", c.hap_probability[l]);
    if (named)
      out += (l ? ", " : "") + loci[l] + " " + std::to_string(c.hap_mode[l]) + " (" + p + ")";
    else
      out += (l ? "-" : "") + std::to_string(c.hap_mode[l]) + "(" + p + ")";
  }
  return out;
}

std::string interval_text(double lo, double hi) {
  if (lo == hi) return "-";
  return "[" + readable(lo, 4) + ", " + readable(hi, 4) + "]";
}

std::vector<std::size_t> shown_clades(const TreeAnalysis& t) {
  std::vector<std::size_t> out;
  for (std::size_t k : clade_order(t.summary))
    if (t.summary.clades[k].posterior >= t.clade_posterior) out.push_back(k);
  return out;
}

std::string clades_shown_text(const TreeAnalysis& t, std::size_t shown) {
  const std::size_t all = t.summary.clades.size();
  std::string text = std::to_string(shown) + " of the " + std::to_string(all) + " clades of the summary tree have a "
                     "posterior of at least " + readable(t.clade_posterior, 3);
  if (shown < all) text += " (--clades P shows those of at least P)";
  text += "; ages are medians with 95% HPD intervals";
  if (!t.loci.empty()) text += ", ancestral haplotypes at " + std::to_string(t.loci.size()) + " named loci";
  return text + ".";
}

void write_tree_text(std::ostream& out, const TreeAnalysis& t) {
  const SummaryTree& s = t.summary;
  const SampledTree& src = t.trees[s.source];
  out << "\nGenealogies\n  " << t.trees.size() << " sampled genealogies (" << t.per_chain << " per chain) from:\n";
  for (const auto& d : t.sources) out << "    " << d << '\n';
  for (const auto& n : t.notes) out << "  note: " << n << '\n';
  out << "  Maximum clade credibility tree: chain " << src.chain + 1 << ", sample " << src.sample
      << " (log clade credibility " << readable(s.log_credibility, 4) << ")\n";
  const std::vector<std::size_t> shown = shown_clades(t);
  out << "  " << clades_shown_text(t, shown.size()) << '\n';
  if (!t.loci.empty()) out << "  Loci of the ancestral haplotypes: " << hap_names(t.loci) << '\n';
  std::vector<std::string> header = {"posterior", "height (coalescent)", "HPD", "age (generations)", "HPD"};
  if (t.with_years) header.insert(header.end(), {"age (years)", "HPD"});
  header.insert(header.end(), {"ancestral haplotype", "taxa"});
  TextTable clades(header, 0);
  for (std::size_t k : shown) {
    const CladeSummary& c = s.clades[k];
    std::vector<std::string> row = {format_number("%.3f", c.posterior), readable(c.height_median, 4),
                                    interval_text(c.height_low, c.height_high), readable(c.age_median, 4),
                                    interval_text(c.age_low, c.age_high)};
    if (t.with_years) row.insert(row.end(), {readable(c.years_median, 4), interval_text(c.years_low, c.years_high)});
    row.insert(row.end(), {ancestral_text(c), taxa_list(t, rows_of(c.rows), " ", kListedTaxa)});
    clades.add(std::move(row));
  }
  clades.write(out, "    ");
  if (t.groups.empty()) return;
  out << "\nGroups (TMRCA: median and 95% HPD)\n";
  TextTable groups({"group", "size", "P(clade)", "TMRCA (coalescent)", "HPD", "TMRCA (generations)", "HPD", "TMRCA (years)",
                    "HPD"}, 1);
  for (const GroupSummary& g : t.groups)
    groups.add({g.name, std::to_string(g.rows.size()), format_number("%.3f", g.monophyly.mean), readable(g.height.median, 4),
                interval_text(g.height.hpd_low, g.height.hpd_high), readable(g.generations.median, 4),
                interval_text(g.generations.hpd_low, g.generations.hpd_high), g.years ? readable(g.years->median, 4) : "-",
                g.years ? interval_text(g.years->hpd_low, g.years->hpd_high) : "-"});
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
  j["loci"] = t.loci.empty() ? json(nullptr) : json(t.loci);
  json clades = json::array();
  for (std::size_t k : clade_order(s)) {
    const CladeSummary& c = s.clades[k];
    clades.push_back({{"taxa", taxa(rows_of(c.rows))},
                      {"posterior", c.posterior},
                      {"height_median", c.height_median},
                      {"height_hpd95", {c.height_low, c.height_high}},
                      {"age_median", c.age_median},
                      {"age_hpd95", {c.age_low, c.age_high}},
                      {"years_median", t.with_years ? json(c.years_median) : json(nullptr)},
                      {"years_hpd95", t.with_years ? json{c.years_low, c.years_high} : json(nullptr)},
                      {"ancestral_haplotype", c.hap_mode},
                      {"ancestral_probability", c.hap_probability}});
  }
  j["summary_tree"] = {{"chain", t.trees[s.source].chain + 1},
                       {"sample", t.trees[s.source].sample},
                       {"log_clade_credibility", s.log_credibility},
                       {"branch_lengths", units_text(units)},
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
