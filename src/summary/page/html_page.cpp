// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/page/html_page.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "numerics/numerics.hpp"
#include "summary/common/number_format.hpp"
#include "summary/page/page_plots.hpp"
#include "summary/common/parallel.hpp"
#include "summary/reports/headline.hpp"
#include "summary/reports/run_tables.hpp"
#include "summary/common/summary_error.hpp"
#include "summary/page/svg_plot.hpp"
#include "summary/page/tree_page.hpp"

namespace stepco::summary {
namespace {

constexpr double kPlotWidth = 540;
constexpr double kPlotHeight = 270;
// Large chains are drawn from at most this many buckets per chain (each its lowest and
// highest draw, so that spikes stay visible).
constexpr std::size_t kTraceBuckets = 300;
constexpr std::size_t kHistogramBins = 40;

const char* kPalette[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000", "#F0E442"};

const char* kStyle = R"(
body { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; margin: 24px; color: #222; max-width: 1160px; }
h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 28px; border-bottom: 1px solid #ccc; }
h3 { font-size: 15px; margin: 18px 0 6px; }
p.headline { font-size: 17px; font-weight: bold; }
table { border-collapse: collapse; font-size: 13px; }
th, td { padding: 3px 8px; border-bottom: 1px solid #e4e4e4; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
th { text-align: left; background: #f3f3f3; }
.plots { display: flex; flex-wrap: wrap; gap: 12px; }
.swatch { display: inline-block; width: 14px; height: 14px; margin: 0 4px 0 12px; vertical-align: middle; }
.problem { color: #8a3b00; } .ok { color: #1b6e1b; }
svg text { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; fill: #222; }
svg .title { font-size: 14px; font-weight: bold; }
svg .ticklabel { font-size: 11px; } svg .axislabel { font-size: 12px; } svg .legend { font-size: 11px; }
svg .message { font-size: 13px; fill: #777; }
svg .grid { stroke: #ececec; stroke-width: 1; } svg .tick { stroke: #444; stroke-width: 1; }
svg .frame { fill: none; stroke: #444; stroke-width: 1; }
)";

std::string axis_label(const QuantityInfo& q) {
  return q.unit.empty() ? q.label : q.label + " (" + q.unit + ")";
}

std::string cell(const std::string& text) { return "<td class=\"num\">" + xml_escape(text) + "</td>"; }
std::string cell(double v, int significant = 4) { return cell(readable(v, significant)); }

// Smallest and largest finite draw of all chains.
std::pair<double, double> finite_range(const Chains& chains) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const auto& chain : chains)
    for (double v : chain)
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  return {lo, hi};
}

// Every sample of each chain, the burn-in shaded; the vertical range is that of the draws
// kept, so that a wild start does not flatten the rest (it is clipped at the frame).
std::string trace_plot(const Analysis& a, Quantity quantity, const Chains& draws, const QuantityInfo& q) {
  const auto [lo, hi] = finite_range(draws);
  const std::size_t burnin = a.options.burnin;
  const double first = 1;
  const double last = static_cast<double>(a.sample_number(a.length - 1));
  const Axis y = nice_axis(lo, hi, axis_label(q), 5);
  SvgPlot plot(kPlotWidth, kPlotHeight, nice_axis(first, last, "sample", 6, false), y, "Trace of " + axis_label(q));
  if (!(lo <= hi)) {
    plot.text_in_plot("no finite draws");
    return plot.svg();
  }
  if (burnin > 0) {
    plot.rect(first, y.lo, static_cast<double>(burnin) + 0.5, y.hi, "#d9d9d9", 0.6);
    plot.label(first, y.hi, "burn-in", "start", 12);
  }
  for (std::size_t c = 0; c < draws.size(); ++c) {
    const std::vector<double> chain = whole_chain(a, c, quantity);
    const std::size_t n = chain.size();
    const std::size_t bucket = std::max<std::size_t>(1, (n + kTraceBuckets - 1) / kTraceBuckets);
    std::vector<std::pair<double, double>> points;
    for (std::size_t start = 0; start < n; start += bucket) {
      const std::size_t end = std::min(n, start + bucket);
      std::size_t low = start, high = start;
      for (std::size_t i = start; i < end; ++i) {
        if (!std::isfinite(chain[i])) continue;
        if (!std::isfinite(chain[low]) || chain[i] < chain[low]) low = i;
        if (!std::isfinite(chain[high]) || chain[i] > chain[high]) high = i;
      }
      if (!std::isfinite(chain[low])) continue;
      // Each bucket's extremes, in the order they came.
      for (std::size_t i : {std::min(low, high), std::max(low, high)}) {
        points.emplace_back(static_cast<double>(i + 1), chain[i]);
        if (low == high) break;
      }
    }
    plot.polyline(points, chain_colour(c), 1.0, draws.size() > 1 ? 0.8 : 1.0);
  }
  return plot.svg();
}

}  // namespace

std::string density_svg(const Chains& draws, const Summary& s, const std::string& label, const std::string& title,
                        std::optional<Prior> prior) {
  const auto [lo, hi] = finite_range(draws);
  if (s.nonfinite > 0 || !(lo <= hi)) {
    SvgPlot plot(kPlotWidth, kPlotHeight, nice_axis(0, 1, label), nice_axis(0, 1, "density"), title);
    plot.text_in_plot("not summarised: some draws are not finite");
    return plot.svg();
  }
  const std::size_t bins = hi > lo ? kHistogramBins : 1;
  const double width = hi > lo ? (hi - lo) / static_cast<double>(bins) : 1.0;
  std::vector<double> counts(bins, 0.0);
  double total = 0;
  for (const auto& chain : draws)
    for (double v : chain) {
      const std::size_t b = std::min(bins - 1, static_cast<std::size_t>((v - lo) / width));
      counts[b] += 1;
      total += 1;
    }
  double peak = 0;
  for (double& c : counts) {
    c /= total * width;  // density, so the bars have area 1
    peak = std::max(peak, c);
  }
  const double x_lo = hi > lo ? lo : lo - 0.5;
  const double x_hi = hi > lo ? hi : lo + 0.5;
  SvgPlot plot(kPlotWidth, kPlotHeight, nice_axis(x_lo, x_hi, label),
               nice_axis(0, peak * 1.15, "density", 5, false),
               title);
  plot.rect(s.hpd_low, 0, s.hpd_high, peak * 1.15, "#9ecae1", 0.45);
  for (std::size_t b = 0; b < bins; ++b) {
    const double left = hi > lo ? lo + width * static_cast<double>(b) : lo - 0.5;
    plot.rect(left, 0, left + width, counts[b], "#5a6b7b", 0.85, "#ffffff");
  }
  if (prior) {
    std::vector<std::pair<double, double>> curve;
    for (int k = 0; k <= 200; ++k) {
      const double x = x_lo + (x_hi - x_lo) * k / 200.0;
      if (prior->type != kNormal && !(x > 0)) continue;
      const double d = std::exp(log_prior_density(x, *prior));
      if (std::isfinite(d)) curve.emplace_back(x, d);
    }
    plot.polyline(curve, "#009E73", 2);
  }
  plot.vertical_line(s.mean, "#c0392b", 2, true);
  plot.legend_line("mean " + readable(s.mean, 4), "#c0392b", true);
  if (prior) plot.legend_line("prior", "#009E73", false);
  plot.legend_box("95% HPD [" + readable(s.hpd_low, 4) + ", " + readable(s.hpd_high, 4) + "]",
                  "#9ecae1", 0.8);
  return plot.svg();
}

namespace {

std::string density_plot(const Analysis& a, Quantity quantity, const Chains& draws, const Summary& s,
                         const QuantityInfo& q) {
  return density_svg(draws, s, axis_label(q), "Posterior density of " + axis_label(q), drawable_prior(a, quantity));
}

std::string acceptance_plot(const Analysis& a) {
  std::vector<std::size_t> with;
  for (std::size_t c = 0; c < a.runs.size(); ++c)
    if (a.runs[c].settings && a.runs[c].settings->has_acceptance()) with.push_back(c);
  const std::vector<std::size_t> moves = shown_moves(a);
  Axis x = nice_axis(0, static_cast<double>(moves.size()), "move", 5, false);
  x.ticks.clear();  // category axis: names are written under the bars instead
  x.label = "move";
  SvgPlot plot(kPlotWidth * 1.2, kPlotHeight, x, nice_axis(0, 1, "proportion accepted", 5, false),
               "Acceptance proportions");
  if (with.empty()) {
    plot.text_in_plot("no acceptance proportions: no .par file with them was read");
    return plot.svg();
  }
  const double group = 0.8;
  const double bar = group / static_cast<double>(with.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    for (std::size_t k = 0; k < with.size(); ++k) {
      const auto& p = a.runs[with[k]].settings->acceptance[moves[i]];
      if (!p || !std::isfinite(*p)) continue;
      const double left = static_cast<double>(i) + 0.1 + bar * static_cast<double>(k);
      plot.rect(left, 0, left + bar, *p, chain_colour(with[k]), 1.0, "#ffffff");
      // Above the bar, stacked when the bars are narrower than their labels, else inside it.
      plot.place_label(left + bar / 2, *p, format_number("%.2f", *p), "middle",
                       {{0, -3}, {0, -17}, {0, -31}, {0, -45}, {0, 13}, {0, 27}, {0, 41}, {0, 55}});
    }
  }
  std::string svg = plot.svg();
  // Category names under the groups.
  std::string names;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" class=\"ticklabel\">%s</text>\n",
                  plot.px(static_cast<double>(i) + 0.5), kPlotHeight - SvgPlot::kBottom + 17, kMoveNames[moves[i]]);
    names += buf;
  }
  svg.insert(svg.rfind("</svg>"), names);
  return svg;
}

void write_tables(std::ostream& out, const Analysis& a) {
  out << "<h2>Posterior estimates and convergence</h2>\n<table>\n<tr><th>quantity</th><th>unit</th><th>mean</th>"
         "<th>sd</th><th>median</th><th>2.5%</th><th>97.5%</th><th>95% HPD low</th><th>95% HPD high</th>"
         "<th>ESS bulk</th><th>ESS tail</th><th>MCSE of mean</th><th>R-hat</th></tr>\n";
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Summary& s = a.summaries[k];
    const QuantityInfo q = a.info_of(a.quantities[k]);
    out << "<tr><td>" << xml_escape(q.label) << "</td><td>" << xml_escape(q.unit) << "</td>" << cell(s.mean)
        << cell(s.sd) << cell(s.median) << cell(s.q025) << cell(s.q975) << cell(s.hpd_low) << cell(s.hpd_high)
        << cell(format_number("%.0f", s.ess_bulk)) << cell(format_number("%.0f", s.ess_tail))
        << cell(s.mcse_mean, 2) << cell(format_number("%.3f", s.rhat)) << "</tr>\n";
  }
  out << "</table>\n<p>theta = 2 mu N; TMRCA in generations = tree height &#215; N.</p>\n";

  const std::vector<std::size_t> moves = shown_moves(a);
  out << "<h2>Chains</h2>\n<table>\n<tr><th>chain</th><th>run</th><th>samples</th><th>seed</th><th>muprior</th>"
         "<th>Nprior</th>";
  for (std::size_t m : moves) out << "<th>" << kMoveNames[m] << " accepted</th>";
  out << "</tr>\n";
  for (std::size_t c = 0; c < a.runs.size(); ++c) {
    const Run& run = a.runs[c];
    out << "<tr><td><span class=\"swatch\" style=\"background:" << chain_colour(c) << "\"></span>" << c + 1
        << "</td><td>" << xml_escape(run.name) << "</td><td class=\"num\">" << run.samples.size() << "</td>";
    if (run.settings) {
      const RunSettings& s = *run.settings;
      out << "<td class=\"num\">" << (s.seed ? std::to_string(*s.seed) : "?") << "</td><td>"
          << xml_escape(s.muprior.value_or("?")) << "</td><td>" << xml_escape(s.Nprior.value_or("?")) << "</td>";
      for (std::size_t m : moves) out << cell(acceptance_text(run, m, 3));
    } else {
      out << "<td colspan=\"" << 3 + moves.size() << "\">no settings file read</td>";
    }
    out << "</tr>\n";
  }
  out << "</table>\n";
  out << "<p>Acceptance: " << xml_escape(moves_note(moves)) << ".</p>\n";

  const StepsTable steps = steps_table(a);
  out << "<h2>Steps</h2>\n<table>\n<tr>";
  for (const std::string& h : steps.header) out << "<th>" << xml_escape(h) << "</th>";
  out << "</tr>\n";
  for (const auto& row : steps.rows) {
    out << "<tr>";
    for (std::size_t i = 0; i < row.size(); ++i)
      out << (i < steps.left_columns ? "<td>" + xml_escape(row[i]) + "</td>" : cell(row[i]));
    out << "</tr>\n";
  }
  out << "</table>\n<p>The steps the samples were drawn with; where adapt is 1, as tuned in the warm-up from the "
         "value set.</p>\n";
}

}  // namespace

const char* chain_colour(std::size_t c) { return kPalette[c % std::size(kPalette)]; }

namespace {

void write_page(std::ostream& out, const Analysis& a, const Verdicts& verdicts, const TreeAnalysis* trees) {
  std::string runs;
  for (const Run& run : a.runs) runs += (runs.empty() ? "" : ", ") + run.name;
  out << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
         "<meta charset=\"utf-8\"/>\n<title>"
      << xml_escape("Posterior summary: " + runs) << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
  out << "<h1>Posterior summary</h1>\n<p>" << a.runs.size() << (a.runs.size() == 1 ? " chain" : " chains") << ", "
      << a.length << " draws each after a burn-in of " << a.options.burnin << " samples ("
      << a.runs.size() * a.length << " draws in all).</p>\n";
  if (const auto data = data_text(data_facts(a))) out << "<p>Data: " << xml_escape(*data) << ".</p>\n";
  if (const std::string h = headline(a); !h.empty()) out << "<p class=\"headline\">" << xml_escape(h) << "</p>\n";
  if (const std::string n = generation_time_note(a); !n.empty()) out << "<p>" << xml_escape(n) << "</p>\n";
  out << "<p>Chains:";
  for (std::size_t c = 0; c < a.runs.size(); ++c)
    out << "<span class=\"swatch\" style=\"background:" << chain_colour(c) << "\"></span>"
        << xml_escape(a.runs[c].name);
  out << "</p>\n";

  out << "<h2>Verdicts</h2>\n";
  if (verdicts.problems.empty()) {
    out << "<p class=\"ok\">No problems found: every R-hat is at most 1.01 and every bulk- and tail-ESS at least "
           "400.</p>\n";
  } else {
    out << "<ul>\n";
    for (const auto& p : verdicts.problems) out << "<li class=\"problem\">" << xml_escape(p) << "</li>\n";
    out << "</ul>\n";
  }
  if (!a.notes.empty()) {
    out << "<h2>Notes</h2>\n<ul>\n";
    for (const auto& n : a.notes) out << "<li>" << xml_escape(n) << "</li>\n";
    out << "</ul>\n";
  }
  write_tables(out, a);

  out << "<h2>Traces, marginal densities and autocorrelations</h2>\n<p>Traces show, for long chains, the lowest and "
         "highest draw of each stretch of samples; the burn-in, left out of every figure, is shaded. The shaded band "
         "of each density is its 95% highest posterior density interval, the dashed line the mean, and the green "
         "curve (mu and N) the prior.</p>\n";
  std::vector<std::string> plots(a.quantities.size());
  parallel_for(a.quantities.size(), [&](std::size_t k) {
    if (a.quantities[k].kind == Quantity::kLocusRate) return;  // drawn together below
    const QuantityInfo q = a.info_of(a.quantities[k]);
    const Chains draws = a.draws(a.quantities[k]);
    plots[k] = "<h3>" + xml_escape(axis_label(q)) + "</h3>\n<div class=\"plots\">\n" +
               trace_plot(a, a.quantities[k], draws, q) + density_plot(a, a.quantities[k], draws, a.summaries[k], q) +
               autocorrelation_svg(draws, axis_label(q)) + "</div>\n";
  });
  for (const auto& p : plots) out << p;
  if (const std::string rates = rates_svg(a); !rates.empty()) {
    out << "<h2>Relative rates of the loci</h2>\n<p>Each locus's relative mutation rate (mean 1 over the loci, "
           "from RUN.rates): its 95% HPD interval as a bar, its posterior mean as a dot and its given rate (the mean of "
           "its prior) as a mark; the grey line is the mean rate, 1. Their ESS and R-hat are in the table above.</p>\n"
           "<div class=\"plots\">\n"
        << rates << "</div>\n";
  }
  if (const std::optional<SizeBand> band = size_band(a)) {
    out << "<h2>Size through time</h2>\n<p>The population size N(t) = N e<sup>-growth rate &#215; "
        << (band->growth == Growth::kExpansion ? "min(t, start of growth)" : "t")
        << "</sup> at t coalescent units back (t N generations) of every draw: its median and 95% HPD interval "
           "at each time back from the present to the upper end of the TMRCA's 95% HPD interval"
        << (a.options.generation_time ? ", in years with each draw's generation time" : "") << ".</p>\n"
        << "<div class=\"plots\">\n" << size_band_svg(*band) << "</div>\n";
  }
  out << "<h2>mu against N</h2>\n<p>Only theta = 2 mu N enters the likelihood; mu and N separate only as far as "
         "their priors allow. On log scales the draws of one theta lie on a line of slope -1.</p>\n"
         "<div class=\"plots\">\n"
      << log_scatter_svg(a) << "</div>\n";
  out << "<h2>Acceptance proportions</h2>\n<div class=\"plots\">\n" << acceptance_plot(a) << "</div>\n";
  if (trees != nullptr) out << tree_section(*trees);
  out << "<p class=\"version\">Written by stepco-summary " STEPCO_VERSION ".</p>\n";
  out << "</body>\n</html>\n";
}

}  // namespace

void write_html_page(std::ostream& out, const Analysis& a, const Verdicts& verdicts, const TreeAnalysis* trees) {
  std::ostringstream page;
  write_page(page, a, verdicts, trees);
  out << number_clip_paths(page.str());
}

}  // namespace stepco::summary
