// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/page/page_plots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "input/input.hpp"
#include "summary/diagnostics/autocovariance.hpp"
#include "summary/page/html_page.hpp"
#include "summary/common/number_format.hpp"
#include "summary/diagnostics/quantiles.hpp"
#include "summary/page/svg_plot.hpp"

namespace stepco::summary {
namespace {

constexpr double kWidth = 540, kHeight = 270;
constexpr std::size_t kMaxLag = 200;
constexpr std::size_t kScatterPoints = 2000;

// A log10 axis over [lo, hi] (exponents): ticks at 1, 2 and 5 times powers of ten (every
// digit for a short range, only powers of ten for a long one), labelled with the values.
Axis log_axis(double lo, double hi, const std::string& label) {
  Axis a = nice_axis(lo, hi, label, 5);
  auto ticks_with = [&](std::initializer_list<int> mantissas, int every) {
    std::vector<double> t;
    for (int k = static_cast<int>(std::floor(a.lo)); k <= static_cast<int>(std::ceil(a.hi)); ++k) {
      if (k % every != 0) continue;
      for (int m : mantissas) {
        const double v = std::log10(static_cast<double>(m)) + k;
        if (v >= a.lo && v <= a.hi) t.push_back(v);
      }
    }
    return t;
  };
  std::vector<double> ticks = ticks_with({1, 2, 5}, 1);
  if (ticks.size() < 3) ticks = ticks_with({1, 2, 3, 4, 5, 6, 7, 8, 9}, 1);
  if (ticks.size() > 8) ticks = ticks_with({1}, 1);
  if (ticks.size() > 8) ticks = ticks_with({1}, 2);
  a.ticks = ticks;
  a.tick_labels.clear();
  for (double t : a.ticks) a.tick_labels.push_back(format_number("%g", std::pow(10.0, t)));
  return a;
}

}  // namespace

std::string autocorrelation_svg(const Chains& draws, const std::string& label) {
  std::size_t longest = 0;
  for (const auto& chain : draws) longest = std::max(longest, chain.size());
  const std::size_t lags = std::clamp<std::size_t>(longest / 10, 1, kMaxLag);
  std::vector<std::vector<std::pair<double, double>>> lines;
  double lowest = 0;
  for (const auto& chain : draws) {
    std::vector<std::pair<double, double>> points;
    const bool finite = std::all_of(chain.begin(), chain.end(), [](double v) { return std::isfinite(v); });
    if (finite && chain.size() > 1) {
      const std::vector<double> acov = autocovariance(chain);
      if (acov[0] > 0)
        for (std::size_t k = 0; k <= lags && k < acov.size(); ++k) {
          points.emplace_back(static_cast<double>(k), acov[k] / acov[0]);
          lowest = std::min(lowest, acov[k] / acov[0]);
        }
    }
    lines.push_back(std::move(points));
  }
  SvgPlot plot(kWidth, kHeight, nice_axis(0, static_cast<double>(lags), "lag (samples)", 5, false),
               nice_axis(std::max(-1.0, std::min(-0.1, lowest)), 1, "autocorrelation", 5, false),
               "Autocorrelation of " + label);
  bool any = false;
  for (std::size_t c = 0; c < lines.size(); ++c) {
    plot.polyline(lines[c], chain_colour(c), 1.2, lines.size() > 1 ? 0.8 : 1.0);
    any = any || !lines[c].empty();
  }
  plot.polyline({{0, 0}, {static_cast<double>(lags), 0}}, "#444444", 1.0);
  if (!any) plot.text_in_plot("no autocorrelation: no chain varies, or some draws are not finite");
  return plot.svg();
}

std::string log_scatter_svg(const Analysis& a) {
  const Chains mu = a.draws(Quantity::kMu);
  const Chains N = a.draws(Quantity::kN);
  std::vector<std::vector<std::pair<double, double>>> points(a.runs.size());
  double x_lo = INFINITY, x_hi = -INFINITY, y_lo = INFINITY, y_hi = -INFINITY;
  const std::size_t per_chain = std::max<std::size_t>(1, kScatterPoints / std::max<std::size_t>(1, a.runs.size()));
  const std::size_t stride = std::max<std::size_t>(1, (a.length + per_chain - 1) / per_chain);
  std::vector<double> theta;
  for (std::size_t c = 0; c < a.runs.size(); ++c)
    for (std::size_t i = 0; i < a.length; ++i) {
      if (!(N[c][i] > 0 && mu[c][i] > 0) || !std::isfinite(N[c][i]) || !std::isfinite(mu[c][i])) continue;
      theta.push_back(2 * mu[c][i] * N[c][i]);
      const double x = std::log10(N[c][i]), y = std::log10(mu[c][i]);
      x_lo = std::min(x_lo, x);
      x_hi = std::max(x_hi, x);
      y_lo = std::min(y_lo, y);
      y_hi = std::max(y_hi, y);
      if (i % stride == 0) points[c].emplace_back(x, y);
    }
  const std::string title = "mu against N (log scales)";
  if (theta.empty()) {
    SvgPlot plot(kWidth * 1.2, kHeight * 1.5, nice_axis(0, 1, "N"), nice_axis(0, 1, "mu"), title);
    plot.text_in_plot("no positive finite draws");
    return plot.svg();
  }
  const Axis x = log_axis(x_lo, x_hi, "N (individuals, log scale)");
  const Axis y = log_axis(y_lo, y_hi, "mu (per locus per generation, log scale)");
  SvgPlot plot(kWidth * 1.2, kHeight * 1.5, x, y, title);
  // Lines of constant theta: log mu = log(theta / 2) - log N.
  std::sort(theta.begin(), theta.end());
  for (double p : {0.025, 0.5, 0.975}) {
    const double t = quantile_sorted(theta, p);
    const double c = std::log10(t / 2);
    plot.polyline({{x.lo, c - x.lo}, {x.hi, c - x.hi}}, "#777777", p == 0.5 ? 1.6 : 1.0);
    // Labelled near where the line enters the frame (from the top, or at its left
    // edge), or further along it where a label placed before is in the way.
    const double first = std::clamp(c - y.hi, x.lo, x.hi), last = std::clamp(c - y.lo, x.lo, x.hi);
    for (int k = 0; k < 20; ++k) {
      const double at = first + (last - first) * k / 20.0;
      if (plot.place_label(at, c - at, "theta " + readable(t, 3), "start", {{4, 14}, {4, -5}})) break;
    }
  }
  for (std::size_t c = 0; c < points.size(); ++c) plot.dots(points[c], chain_colour(c), 1.8, 0.55);
  return plot.svg();
}

std::string rates_svg(const Analysis& a) {
  const RatesRecord* rates = a.rates();
  std::vector<std::size_t> rows;  // indices into a.quantities, in the file's column order
  for (std::size_t k = 0; k < a.quantities.size(); ++k)
    if (a.quantities[k].kind == Quantity::kLocusRate && a.summaries[k].nonfinite == 0) rows.push_back(k);
  if (rates == nullptr || rows.empty()) return "";
  constexpr double kRowHeight = 20;
  constexpr double kLegendRows = 3.3;  // room above the first locus for the four legend lines
  constexpr const char* kInsideColour = "#9ecae1";
  constexpr const char* kPulledColour = "#e8a27c";
  bool any_pulled = false;
  const double loci = static_cast<double>(rows.size());
  double lo = 1, hi = 1;
  std::size_t longest = 0;
  for (std::size_t k : rows) {
    const Summary& s = a.summaries[k];
    lo = std::min({lo, s.hpd_low, s.mean});
    hi = std::max({hi, s.hpd_high, s.mean});
    if (a.quantities[k].column < rates->given.size()) {
      lo = std::min(lo, rates->given[a.quantities[k].column]);
      hi = std::max(hi, rates->given[a.quantities[k].column]);
    }
    longest = std::max(longest, rates->names[a.quantities[k].column].size());
  }
  Axis y = nice_axis(0.5, loci + 0.5 + kLegendRows, "locus", 5, false);
  y.lo = 0.5;
  y.hi = loci + 0.5 + kLegendRows;
  y.ticks.clear();
  y.tick_labels.clear();
  // The first locus at the top.
  for (std::size_t r = rows.size(); r-- > 0;) {
    y.ticks.push_back(loci - static_cast<double>(r));
    y.tick_labels.push_back(rates->names[a.quantities[rows[r]].column]);
  }
  // Room for the longest name beside the frame, and for the axis label left of it.
  const std::string longest_name(longest, 'M');
  const double name_width = text_box(0, 0, longest_name, "end", kSmallFont).x1 -
                            text_box(0, 0, longest_name, "end", kSmallFont).x0;
  const double left = std::max(SvgPlot::kLeft, 30 + name_width + 10);
  const double height = SvgPlot::kTop + SvgPlot::kBottom + kRowHeight * (loci + kLegendRows);
  SvgPlot plot(kWidth + left - SvgPlot::kLeft, height, nice_axis(lo, hi, "relative rate (mean 1 over the loci)"), y,
               "Relative rates of the loci", left);
  plot.polyline({{1, y.lo}, {1, y.hi}}, "#777777", 1.0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Summary& s = a.summaries[rows[r]];
    const std::size_t column = a.quantities[rows[r]].column;
    const double at = loci - static_cast<double>(r);
    const bool has_given = column < rates->given.size();
    const double given = has_given ? rates->given[column] : 1.0;
    const bool pulled = has_given && (given < s.hpd_low || given > s.hpd_high);
    any_pulled = any_pulled || pulled;
    plot.rect(s.hpd_low, at - 0.15, s.hpd_high, at + 0.15, pulled ? kPulledColour : kInsideColour, 1.0, "#5a6b7b");
    if (has_given) plot.polyline({{given, at - 0.35}, {given, at + 0.35}}, "#D55E00", 2.5);
    plot.dots({{s.mean, at}}, "#222222", 3.5, 1.0);
  }
  plot.legend_box("95% HPD", kInsideColour, 1.0);
  if (any_pulled) plot.legend_box("95% HPD leaving out the given rate", kPulledColour, 1.0);
  plot.legend_dot("posterior mean", "#222222");
  if (!rates->given.empty()) plot.legend_line("given rate", "#D55E00", false);
  return plot.svg();
}

std::string size_band_svg(const SizeBand& band) {
  const std::string title = "Size through time";
  double lo = INFINITY, hi = -INFINITY;
  bool positive = !band.times.empty();
  for (std::size_t p = 0; p < band.times.size(); ++p) {
    positive = positive && band.low[p] > 0 && std::isfinite(band.high[p]);
    lo = std::min(lo, band.low[p]);
    hi = std::max(hi, band.high[p]);
  }
  const Axis x = nice_axis(0, band.times.empty() ? 1 : band.times.back(),
                           "time before the present (" + band.unit + ")", 6, false);
  if (!positive) {
    SvgPlot plot(kWidth * 1.2, kHeight * 1.2, x, nice_axis(0, 1, "size"), title);
    plot.text_in_plot("no band: some sizes are 0 or not finite");
    return plot.svg();
  }
  // On log10 scales: the size changes by orders of magnitude under growth.
  SvgPlot plot(kWidth * 1.2, kHeight * 1.2, x,
               log_axis(std::log10(lo), std::log10(hi), "population size (individuals, log scale)"), title);
  std::vector<double> low, high;
  std::vector<std::pair<double, double>> median;
  for (std::size_t p = 0; p < band.times.size(); ++p) {
    low.push_back(std::log10(band.low[p]));
    high.push_back(std::log10(band.high[p]));
    median.emplace_back(band.times[p], std::log10(band.median[p]));
  }
  plot.area(band.times, low, high, "#9ecae1", 0.6);
  plot.polyline(median, "#0072B2", 2);
  plot.legend_line("median", "#0072B2", false);
  plot.legend_box("95% HPD", "#9ecae1", 0.6);
  return plot.svg();
}

std::optional<Prior> drawable_prior(const Analysis& a, Quantity q) {
  if (q != Quantity::kMu && q != Quantity::kN) return std::nullopt;
  for (const Run& r : a.runs) {
    if (!r.settings) continue;
    const auto& text = q == Quantity::kMu ? r.settings->muprior : r.settings->Nprior;
    if (!text) continue;
    try {
      CollectedMessages quiet;
      const Prior p = parse_prior(*text, q == Quantity::kMu ? "muprior" : "Nprior", quiet);
      if (p.type == kGamma || p.type == kLognormal || p.type == kNormal) return p;
    } catch (...) {  // an echo this version cannot read back: no curve
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<double> whole_chain(const Analysis& a, std::size_t c, Quantity q) {
  const SampleFile& f = a.runs[c].samples;
  const std::size_t n = std::min(f.size(), a.options.burnin + a.length);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = quantity_value(f, i, q, a.runs[c].years_per_generation(i));
  return out;
}

}  // namespace stepco::summary
