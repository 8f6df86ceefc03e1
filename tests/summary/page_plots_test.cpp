// SPDX-License-Identifier: GPL-2.0-or-later
// The page's plots read back from their SVG: the prior curve against the prior density,
// the burn-in drawn and shaded on the traces, distinct titles, values on the acceptance
// bars, lines of constant theta at the reported quantiles, autocorrelation from 1 at lag 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "numerics/numerics.hpp"
#include "summary/common/number_format.hpp"
#include "support/support.hpp"
#include "tree_runs.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;

// The <svg> element whose title is `title`.
std::string plot_titled(const std::string& page, const std::string& title) {
  const auto at = page.find("aria-label=\"" + title + "\"");
  if (at == std::string::npos) return "";
  const auto start = page.rfind("<svg", at);
  return page.substr(start, page.find("</svg>", at) - start);
}

// Maps picture coordinates back to values from the first and last tick of an axis.
struct Scale {
  double p1 = 0, v1 = 0, p2 = 1, v2 = 1;
  double operator()(double p) const { return v1 + (p - p1) * (v2 - v1) / (p2 - p1); }
};

// x: ticks centred under the frame; y: ticks ending left of it. On a log axis the
// values are mapped to their logarithms.
Scale axis_scale(const std::string& svg, bool x, bool log = false) {
  const std::regex tick(x ? "<text x=\"([0-9.]+)\" y=\"[0-9.]+\" text-anchor=\"middle\" class=\"ticklabel\">([^<]+)</text>"
                          : "<text x=\"[0-9.]+\" y=\"([0-9.]+)\" text-anchor=\"end\" class=\"ticklabel\">([^<]+)</text>");
  std::vector<std::pair<double, double>> ticks;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator(); ++it)
    // A y label's baseline is 4 px below its tick.
    ticks.emplace_back(std::stod((*it)[1]) - (x ? 0 : 4), log ? std::log10(std::stod((*it)[2])) : std::stod((*it)[2]));
  EXPECT_GE(ticks.size(), 2u) << svg.substr(0, 300);
  if (ticks.size() < 2) return {};
  return {ticks.front().first, ticks.front().second, ticks.back().first, ticks.back().second};
}

std::vector<std::pair<double, double>> polyline(const std::string& svg, const std::string& stroke) {
  std::vector<std::pair<double, double>> points;
  const std::regex line("<polyline fill=\"none\" stroke=\"" + stroke + "\"[^>]* points=\"([^\"]*)\"");
  std::smatch m;
  if (!std::regex_search(svg, m, line)) return points;
  std::istringstream in(m[1].str());
  for (std::string pair; in >> pair;) {
    const auto comma = pair.find(',');
    points.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
  }
  return points;
}

std::vector<std::string> labels(const std::string& svg) {
  std::vector<std::string> out;
  const std::regex label("class=\"legend\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), label); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(PagePlots, PriorsBurnInTitlesAcceptanceThetaLinesAndAutocorrelation) {
  testing::TwoRuns runs;
  const auto r = testing::run_summary(
      {"--burnin", "60", "--generation-time", "25", "--html", "page.html", "--format", "json", "r1", "r2"},
      runs.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  const std::string page = read_file(runs.dir.file("page.html"));

  // The priors of the runs, gamma(4,1600) (shape, rate) and lognormal(8,1), drawn over the
  // histograms of mu and N to within a pixel; none over theta's.
  struct Case {
    std::string title;
    Prior prior;
  };
  const Case cases[] = {{"Posterior density of mu (per locus per generation)", {kGamma, 4, 1600}},
                        {"Posterior density of N (individuals)", {kLognormal, 8, 1}}};
  for (const Case& c : cases) {
    const std::string svg = plot_titled(page, c.title);
    ASSERT_FALSE(svg.empty()) << c.title;
    const Scale x = axis_scale(svg, true), y = axis_scale(svg, false);
    const auto curve = polyline(svg, "#009E73");
    ASSERT_GT(curve.size(), 150u) << c.title;
    const double pixel = std::abs(y(0) - y(1));
    double peak = 0;
    for (const auto& [px, py] : curve) {
      const double v = x(px), d = y(py);
      const double dv = std::abs(x(1) - x(0));  // one pixel along x
      const double lo = std::exp(log_prior_density(v - dv, c.prior)), hi = std::exp(log_prior_density(v + dv, c.prior));
      EXPECT_LE(d, std::max(lo, hi) + pixel) << c.title << " at " << v;
      EXPECT_GE(d, std::min(lo, hi) - pixel) << c.title << " at " << v;
      peak = std::max(peak, d);
    }
    EXPECT_GT(peak, 10 * pixel) << c.title << ": the curve is flat";
    EXPECT_NE(svg.find(">prior</text>"), std::string::npos);
  }
  EXPECT_EQ(plot_titled(page, "Posterior density of theta").find("#009E73"), std::string::npos);

  // Traces run from sample 1, the burn-in of 60 shaded and drawn; the two TMRCA traces
  // have their own titles.
  for (const std::string title : {"Trace of theta", "Trace of TMRCA (generations)", "Trace of TMRCA (years)"}) {
    const std::string svg = plot_titled(page, title);
    ASSERT_FALSE(svg.empty()) << title;
    const Scale x = axis_scale(svg, true);
    const auto first = polyline(svg, "#0072B2");
    ASSERT_EQ(first.size(), 240u) << title;  // every sample of the chain, burn-in included
    EXPECT_NEAR(x(first.front().first), 1, 0.3);
    EXPECT_NEAR(x(first.back().first), 240, 0.3);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\"[^>]*fill=\"#d9d9d9\"")));
    EXPECT_NEAR(x(std::stod(m[1])), 1, 0.3);
    EXPECT_NEAR(x(std::stod(m[1]) + std::stod(m[2])), 60.5, 0.3);
    EXPECT_NE(svg.find(">burn-in</text>"), std::string::npos);
  }

  // The acceptance proportions of each chain, in move order, on the bars.
  std::vector<std::string> expected;
  for (const char* move : {"tree", "times", "haplotype", "mu", "N"})
    for (const auto& chain : report["chains"]) expected.push_back(format_number("%.2f", chain["acceptance"][move].get<double>()));
  EXPECT_EQ(labels(plot_titled(page, "Acceptance proportions")), expected);

  // Lines of constant theta at its reported 2.5%, 50% and 97.5% quantiles, of slope -1 on
  // the log-log axes.
  const nlohmann::json* theta = nullptr;
  for (const auto& q : report["quantities"])
    if (q["quantity"] == "theta") theta = &q;
  ASSERT_NE(theta, nullptr);
  const std::string scatter = plot_titled(page, "mu against N (log scales)");
  EXPECT_EQ(labels(scatter), (std::vector<std::string>{"theta " + readable((*theta)["q2.5"].get<double>(), 3),
                                                       "theta " + readable((*theta)["median"].get<double>(), 3),
                                                       "theta " + readable((*theta)["q97.5"].get<double>(), 3)}));
  const Scale lx = axis_scale(scatter, true, true), ly = axis_scale(scatter, false, true);
  const auto line = polyline(scatter, "#777777");
  ASSERT_EQ(line.size(), 2u);
  const double slope = (ly(line[1].second) - ly(line[0].second)) / (lx(line[1].first) - lx(line[0].first));
  EXPECT_NEAR(slope, -1, 0.02);

  // Autocorrelation starts at 1.
  const std::string acf = plot_titled(page, "Autocorrelation of theta");
  const auto rho = polyline(acf, "#0072B2");
  ASSERT_GT(rho.size(), 10u);
  EXPECT_NEAR(axis_scale(acf, false)(rho.front().second), 1, 0.01);
  EXPECT_NEAR(axis_scale(acf, true)(rho.front().first), 0, 0.01);
}

}  // namespace
}  // namespace stepco::summary
