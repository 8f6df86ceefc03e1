// SPDX-License-Identifier: GPL-2.0-or-later
// The numbers behind the page's band of the size through time: runs with known sizes,
// growth rates and starts, whose medians and HPD intervals of N(t) follow by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "summary/runs/size_history.hpp"

namespace stepco::summary {
namespace {

// A run of draws with these sizes, tree heights, growth rates and starts, whose settings
// name `growth` (none when empty).
Run grown_run(const std::string& name, const std::vector<double>& N, const std::vector<double>& height, double beta,
              double start, const std::string& growth) {
  Run run;
  run.name = name;
  run.samples.path = name;
  for (std::size_t i = 0; i < N.size(); ++i) {
    const double values[kColumnCount] = {-10, -50, 0.001, N[i], height[i], 2 * height[i]};
    for (std::size_t c = 0; c < kColumnCount; ++c) run.samples.columns[c].push_back(values[c]);
    const double T = growth == "expansion" ? start : height[i];
    const double row[kDemographyCount] = {beta, T, N[i] * std::exp(-beta * T), beta / N[i]};
    for (std::size_t c = 0; c < kDemographyCount; ++c) run.samples.demography[c].push_back(row[c]);
  }
  run.settings = RunSettings{};
  if (!growth.empty()) run.settings->echoed["growth"] = growth;
  return run;
}

// 101 draws: the sizes 1000, 1010, ..., 2000 in a shuffled order (37 i mod 101 runs
// through 0..100), median 1500; the heights spread the TMRCA.
std::vector<double> sizes() {
  std::vector<double> N;
  for (std::size_t i = 0; i < 101; ++i) N.push_back(1000.0 + 10.0 * static_cast<double>((37 * i) % 101));
  return N;
}
std::vector<double> heights(std::size_t count) {
  std::vector<double> h;
  for (std::size_t i = 0; i < count; ++i) h.push_back(0.5 + 0.001 * static_cast<double>(i));
  return h;
}

const Summary& summary_of(const Analysis& a, Quantity q) {
  for (std::size_t k = 0; k < a.quantities.size(); ++k)
    if (a.quantities[k] == q) return a.summaries[k];
  ADD_FAILURE() << "no summary";
  return a.summaries.front();
}

TEST(SizeBand, MedianAndIntervalOfKnownSizes) {
  // Exponential growth at a fixed rate: N(t) = N e^(-2 t / N) grows with N at every t, so
  // its median over the 101 draws is that of the median size, 1500.
  {
    const Analysis a = analyse({grown_run("r", sizes(), heights(101), 2.0, 0.0, "exponential")}, {}, {});
    const std::optional<SizeBand> band = size_band(a, 51);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->unit, "generations");
    ASSERT_EQ(band->times.size(), 51u);
    EXPECT_EQ(band->times.front(), 0.0);
    EXPECT_EQ(band->times.back(), summary_of(a, Quantity::kTmrcaGenerations).hpd_high);
    for (std::size_t p = 0; p < band->times.size(); ++p) {
      const double t = band->times[p];
      EXPECT_NEAR(band->median[p], 1500 * std::exp(-2 * t / 1500), 1e-12 * 1500) << t;
      EXPECT_LE(band->low[p], band->median[p]);
      EXPECT_GE(band->high[p], band->median[p]);
    }
    // At the present the size is N itself: its interval is N's.
    EXPECT_EQ(band->low[0], summary_of(a, Quantity::kN).hpd_low);
    EXPECT_EQ(band->high[0], summary_of(a, Quantity::kN).hpd_high);
  }
  // No growth (rate 0): the band is N's median and interval at every time.
  {
    const Analysis a = analyse({grown_run("r", sizes(), heights(101), 0.0, 0.0, "exponential")}, {}, {});
    const std::optional<SizeBand> band = size_band(a);
    ASSERT_TRUE(band);
    const Summary& n = summary_of(a, Quantity::kN);
    for (std::size_t p = 0; p < band->times.size(); ++p) {
      EXPECT_EQ(band->median[p], n.median);
      EXPECT_EQ(band->low[p], n.hpd_low);
      EXPECT_EQ(band->high[p], n.hpd_high);
    }
  }
}

// An expansion from T = 0.4 coalescent units (400 generations of N = 1000) at rate 3:
// N(t) = 1000 e^(-3 t / 1000) up to 400 generations, 1000 e^(-1.2) beyond; in years
// with 25 years a generation, the same at t / 25 generations.
TEST(SizeBand, AnExpansionIsFlatBeyondItsStartInGenerationsAndYears) {
  const std::vector<double> N(60, 1000.0);
  for (const bool years : {false, true}) {
    SCOPED_TRACE(years ? "years" : "generations");
    AnalysisOptions options;
    if (years) options.generation_time = GenerationTime{GenerationTime::Kind::kFixed, 25, 0};
    const Analysis a = analyse({grown_run("r1", N, heights(60), 3.0, 0.4, "expansion"),
                                grown_run("r2", N, heights(60), 3.0, 0.4, "expansion")},
                               options, {});
    const std::optional<SizeBand> band = size_band(a);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->unit, years ? "years" : "generations");
    EXPECT_EQ(band->times.back(), summary_of(a, years ? Quantity::kTmrcaYears : Quantity::kTmrcaGenerations).hpd_high);
    const double per_generation = years ? 25 : 1;
    EXPECT_GT(band->times.back() / per_generation, 500);  // beyond the start
    std::size_t flat = 0;
    for (std::size_t p = 0; p < band->times.size(); ++p) {
      const double generations = band->times[p] / per_generation;
      const double expected = 1000 * std::exp(-3 * std::min(generations / 1000, 0.4));
      for (double v : {band->median[p], band->low[p], band->high[p]}) EXPECT_NEAR(v, expected, 1e-12 * 1000) << generations;
      flat += generations > 400;
    }
    EXPECT_GT(flat, 10u);
  }
}

// No band where the kind of growth is not known, or the runs differ in it, or without
// growth.
TEST(SizeBand, NoneWithoutAKnownGrowth) {
  const std::vector<double> N(30, 1000.0);
  const auto band_of = [&](std::vector<summary::Run> runs) { return size_band(analyse(std::move(runs), {}, {})).has_value(); };
  EXPECT_TRUE(band_of({grown_run("a", N, heights(30), 1, 0.2, "expansion")}));
  EXPECT_FALSE(band_of({grown_run("a", N, heights(30), 1, 0.2, "")}));
  summary::Run unknown = grown_run("a", N, heights(30), 1, 0.2, "expansion");
  unknown.settings.reset();
  EXPECT_FALSE(band_of({std::move(unknown)}));
  EXPECT_FALSE(band_of({grown_run("a", N, heights(30), 1, 0.2, "expansion"),
                        grown_run("b", N, heights(30), 1, 0.2, "exponential")}));
  summary::Run constant = grown_run("a", N, heights(30), 1, 0.2, "expansion");
  for (auto& column : constant.samples.demography) column.clear();
  EXPECT_FALSE(band_of({std::move(constant)}));
}

}  // namespace
}  // namespace stepco::summary
