// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/size_history.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "summary/diagnostics/quantiles.hpp"

namespace stepco::summary {

std::optional<Growth> runs_growth(const Analysis& a) {
  std::optional<Growth> kind;
  for (const Run& run : a.runs) {
    if (!run.settings) return std::nullopt;
    const auto it = run.settings->echoed.find("growth");
    if (it == run.settings->echoed.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    Growth growth = Growth::kConstant;
    if (!parse_growth(std::get<std::string>(it->second), growth) || growth == Growth::kConstant) return std::nullopt;
    if (kind && *kind != growth) return std::nullopt;
    kind = growth;
  }
  return kind;
}

std::optional<SizeBand> size_band(const Analysis& a, std::size_t points) {
  const auto grown = std::find(a.quantities.begin(), a.quantities.end(), Quantity(Quantity::kStartSize));
  const std::optional<Growth> growth = runs_growth(a);
  if (grown == a.quantities.end() || !growth || points < 2) return std::nullopt;
  const bool years = a.options.generation_time.has_value();
  const Quantity age = years ? Quantity::kTmrcaYears : Quantity::kTmrcaGenerations;
  const auto at = std::find(a.quantities.begin(), a.quantities.end(), age);
  if (at == a.quantities.end()) return std::nullopt;
  const Summary& root = a.summaries[static_cast<std::size_t>(at - a.quantities.begin())];
  if (root.nonfinite > 0 || !(root.hpd_high > 0) || !std::isfinite(root.hpd_high)) return std::nullopt;

  SizeBand band;
  band.growth = *growth;
  band.unit = years ? "years" : "generations";
  for (std::size_t p = 0; p < points; ++p)
    band.times.push_back(root.hpd_high * static_cast<double>(p) / static_cast<double>(points - 1));

  // The draws of each chain after the burn-in, every `stride`-th.
  const std::size_t draws = a.runs.size() * a.length;
  const std::size_t stride = std::max<std::size_t>(1, (draws + kBandDraws - 1) / kBandDraws);
  struct Draw {
    double N, generations_per_unit;  // generations per time unit: 1, or 1 / (years per generation)
    Demography demography;
  };
  std::vector<Draw> kept;
  for (const Run& run : a.runs) {
    const SampleFile& f = run.samples;
    for (std::size_t i = a.options.burnin; i < a.options.burnin + a.length; i += stride) {
      Demography d;
      d.growth = *growth;
      d.beta = f.demography[kGrowthRate][i];
      d.start = f.demography[kGrowthStart][i];
      kept.push_back({f.columns[kN][i], years ? 1.0 / run.years_per_generation(i) : 1.0, d});
    }
  }
  std::vector<double> sizes(kept.size());
  for (double time : band.times) {
    // t generations back are t / N coalescent units: N(t) = N e^(-beta min(t / N, T)).
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const Draw& d = kept[k];
      sizes[k] = d.N * std::exp(-log_rate_multiplier(d.demography, time * d.generations_per_unit / d.N));
    }
    std::sort(sizes.begin(), sizes.end());
    const auto [low, high] = hpd_interval_sorted(sizes, 0.95);
    band.median.push_back(median_sorted(sizes));
    band.low.push_back(low);
    band.high.push_back(high);
  }
  return band;
}

}  // namespace stepco::summary
