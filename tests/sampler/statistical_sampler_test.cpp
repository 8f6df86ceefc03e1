// SPDX-License-Identifier: GPL-2.0-or-later
// The whole program against exact posterior means.
//
// Each test writes a parameter file with proper gamma priors on mu and N and a small data
// set, runs the stepco executable, and compares the means over the sample file (and, for
// three haplotypes, the topologies of the snapshot files) with the quadrature of
// exact_posterior.cpp. The allowed error is 4 Monte Carlo standard errors estimated from
// each series' own autocorrelation; the quadrature error (below 1e-10 relative) and the
// 6-digit rounding of the sample file are negligible beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exact_posterior.hpp"
#include "mcmc_error.hpp"
#include "sampler_cases.hpp"
#include "support/support.hpp"

namespace stepco::testing {
namespace {

struct ChainSettings {
  int samples, warmup, Nbetsamp, treebetN, seed, picgap;
  double tunemu, tuneN;
  std::string extra = "";  // more settings, appended to the parameter file
};

// The schedules every exact-posterior case runs with: the classic one, the moves along
// the ridges with the steps tuned in the warm-up, and those with the joint node moves.
struct Schedule {
  const char* name;
  const char* settings;
};
void PrintTo(const Schedule& schedule, std::ostream* os) { *os << schedule.name; }
const Schedule kSchedules[] = {{"classic", ""},
                               {"rescale_adapt", "rescale: 1\nadapt: 1\n"},
                               {"rescale_adapt_jointnode", "rescale: 1\nadapt: 1\njointnode: 1\n"}};

class StatisticalSampler : public ::testing::TestWithParam<Schedule> {};

struct SampleLine {
  double logprior, loglik, mu, N, height, length;
};

// An allele as the data file and the genealogy files write it.
std::string allele_text(int allele) { return allele == exact::kMissing ? "?" : std::to_string(allele); }

bool has_missing(const std::vector<std::vector<int>>& haps) {
  for (const auto& h : haps)
    for (const int allele : h)
      if (allele == exact::kMissing) return true;
  return false;
}

std::string haps_text(const std::vector<std::vector<int>>& haps) {
  std::ostringstream s;
  for (const auto& h : haps) {
    for (std::size_t l = 0; l < h.size(); ++l) s << (l ? " " : "") << allele_text(h[l]);
    s << "\n";
  }
  return s.str();
}

std::string label_of(const std::vector<int>& h) {
  std::string s = "'";
  for (std::size_t l = 0; l < h.size(); ++l) s += (l ? "-" : "") + allele_text(h[l]);
  return s + "'";
}

// Runs the program in `dir` (snapshot files stay there) and returns the sample lines.
std::vector<SampleLine> run_chain(const SamplerCase& c, const ChainSettings& cs, const TempDir& dir,
                                  std::string* summary) {
  write_file(dir.file("data"), haps_text(c.haps));
  char par[1024];
  std::snprintf(par, sizeof par,
                "datafile: data\nsamples: %d\nwarmup: %d\nNbetsamp: %d\ntreebetN: %d\nseed: %d\n"
                "tuneN: %g\ntunemu: %g\nbadness: 0.01\npicgap: %d\n"
                "muprior: gamma(%.9g,%.9g)\nNprior: gamma(%.9g,%.9g)\n",
                cs.samples, cs.warmup, cs.Nbetsamp, cs.treebetN, cs.seed, cs.tuneN, cs.tunemu, cs.picgap,
                c.mu_shape, c.mu_rate, c.N_shape, c.N_rate);
  std::string rates;
  if (!c.rate_values.empty()) {
    std::string lines;
    char value[64];
    for (const double v : c.rate_values) {
      std::snprintf(value, sizeof value, "%.17g\n", v);
      lines += value;
    }
    write_file(dir.file("rates"), lines);
    rates = "locusrates: rates\n";
  }
  const std::string missing = has_missing(c.haps) ? "missing: 1\n" : "";
  std::string multistep = c.multistep_settings;
  if (c.multistep != 0.0f) {
    char line[64];
    std::snprintf(line, sizeof line, "multistep: %.9g\n", static_cast<double>(c.multistep));
    multistep += line;
  }
  write_file(dir.file("par"), par + cs.extra + rates + missing + multistep);
  const RunResult r = run_stepco_binary({"par", "out"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find("proportion accepted:");
  if (summary) *summary = at == std::string::npos ? r.out : r.out.substr(at);
  std::vector<SampleLine> lines;
  std::ifstream in(dir.file("out"));
  SampleLine s;
  while (in >> s.logprior >> s.loglik >> s.mu >> s.N >> s.height >> s.length) lines.push_back(s);
  EXPECT_EQ(static_cast<int>(lines.size()), cs.samples);
  return lines;
}

// The leaf (0-based data row) outside the cherry of a three-leaf tree file: the innermost
// bracket holds two leaves, "('a':len,'b':len)".
int outgroup_of(const std::string& tree, const std::vector<std::vector<int>>& haps) {
  const auto close = tree.find(')');
  const auto open = tree.rfind('(', close);
  if (close == std::string::npos || open == std::string::npos) return -1;
  const std::string inner = tree.substr(open, close - open);
  int outside = -1, inside = 0;
  for (int k = 0; k < 3; ++k) {
    if (inner.find(label_of(haps[k])) != std::string::npos)
      ++inside;
    else
      outside = k;
  }
  return inside == 2 ? outside : -1;
}

// "%g" keeps 6 significant digits: a printed value is within 5e-6 of its own magnitude.
double rounding(double v) { return 5e-6 * std::fabs(v); }

struct Check {
  const char* name;
  std::vector<double> series;
  exact::real exact;
};

void compare(const std::vector<Check>& checks) {
  std::printf("  %-10s %14s %14s %11s %11s %7s %6s\n", "quantity", "exact", "chain mean", "MCSE", "batch MCSE",
              "IACT", "z");
  for (const Check& c : checks) {
    const SeriesSummary s = summarize_series(c.series);
    const double exact = static_cast<double>(c.exact);
    const double z = (s.mean - exact) / s.mcse;
    std::printf("  %-10s %14.7g %14.7g %11.3g %11.3g %7.1f %6.2f\n", c.name, exact, s.mean, s.mcse, s.mcse_batch,
                s.iact, z);
    EXPECT_LT(std::fabs(s.mean - exact), 4 * s.mcse) << c.name << ": chain mean " << s.mean << ", exact " << exact
                                                      << ", MCSE " << s.mcse;
  }
}

std::vector<Check> sample_checks(const std::vector<SampleLine>& lines, const exact::PosteriorMeans& ex) {
  std::vector<Check> checks{{"theta", {}, ex.theta},   {"mu", {}, ex.mu},         {"N", {}, ex.N},
                            {"height", {}, ex.height}, {"length", {}, ex.length}, {"loglik", {}, ex.loglik}};
  for (const SampleLine& s : lines) {
    checks[0].series.push_back(2 * s.mu * s.N);
    checks[1].series.push_back(s.mu);
    checks[2].series.push_back(s.N);
    checks[3].series.push_back(s.height);
    checks[4].series.push_back(s.length);
    checks[5].series.push_back(s.loglik);
  }
  return checks;
}

// The case's exact means: with its rates and fixed P, or over an estimated P.
exact::PosteriorMeans exact_means(const SamplerCase& c) {
  if (c.multistep_estimated) return exact::multistep_estimated_means(c.haps, c.mu, c.N, c.multistep_prior);
  return exact::posterior_means(c.haps, c.mu, c.N, {}, {}, c.rates(), c.multistep);
}

// P of every sample from OUTBASE.rates (its last column).
std::vector<double> multistep_series(const TempDir& dir) {
  std::ifstream in(dir.file("out.rates"));
  std::string line;
  std::getline(in, line);  // the header
  std::getline(in, line);  // the column names
  EXPECT_EQ(line, "sample multistep");
  std::vector<double> values;
  for (double sample, p; in >> sample >> p;) values.push_back(p);
  return values;
}

// The constant-size cases' count: 150000 samples by default, kept short for the CI on two
// cores; STEPCO_EXACT_FULL=1 runs 300000. The tolerance, 4 Monte Carlo errors of each
// series, holds at any count.
int exact_samples() { return std::getenv("STEPCO_EXACT_FULL") != nullptr ? 300000 : 150000; }

void two_haplotypes_match(const SamplerCase& c, const char* settings, int samples = exact_samples()) {
  const exact::PosteriorMeans ex = exact_means(c);
  TempDir dir;
  std::string summary;
  const ChainSettings cs{samples, 2000, 10, 1, 20240607, 1000000000, 0.001, 1000, settings};
  const auto lines = run_chain(c, cs, dir, &summary);
  ASSERT_EQ(static_cast<int>(lines.size()), cs.samples);
  std::printf("%s", summary.c_str());
  // With one coalescence the coalescent log density is -t and the length 2t.
  for (const SampleLine& s : lines) {
    ASSERT_LE(std::fabs(s.logprior + s.height), rounding(s.logprior) + rounding(s.height))
        << "coalescent log density " << s.logprior << " of a two-leaf tree of height " << s.height;
    ASSERT_LE(std::fabs(s.length - 2 * s.height), rounding(s.length) + 2 * rounding(s.height));
  }
  std::vector<Check> checks = sample_checks(lines, ex);
  if (c.multistep_estimated) {
    const std::vector<double> p = multistep_series(dir);
    ASSERT_EQ(static_cast<int>(p.size()), cs.samples);
    checks.push_back({"P", p, ex.multistep});
  }
  compare(checks);
}

void three_haplotypes_match(const SamplerCase& c, const char* settings, int samples = exact_samples()) {
  const exact::PosteriorMeans ex = exact_means(c);
  TempDir dir;
  std::string summary;
  const ChainSettings cs{samples, 2000, 10, 1, 20240608, 100, 0.001, 1000, settings};
  const auto lines = run_chain(c, cs, dir, &summary);
  ASSERT_EQ(static_cast<int>(lines.size()), cs.samples);
  std::printf("%s", summary.c_str());
  // t1 = length - 2 height, and the coalescent log density is -(3 t1 + (height - t1)),
  // i.e. 3 height - 2 length.
  for (const SampleLine& s : lines) {
    ASSERT_LE(std::fabs(s.logprior - (3 * s.height - 2 * s.length)),
              rounding(s.logprior) + 3 * rounding(s.height) + 2 * rounding(s.length))
        << "coalescent log density " << s.logprior << " with height " << s.height << " and length " << s.length;
  }
  std::vector<Check> checks = sample_checks(lines, ex);
  const char* names[3] = {"P(out=1)", "P(out=2)", "P(out=3)"};
  std::vector<Check> topo;
  for (int k = 0; k < 3; ++k) topo.push_back({names[k], {}, ex.topology[k]});
  for (int i = 1; i <= cs.samples / cs.picgap; ++i) {
    const std::string text = read_file(dir.file("out." + std::to_string(i)));
    const int k = outgroup_of(text, c.haps);
    ASSERT_GE(k, 0) << "snapshot " << i << " is not a three-leaf tree of the data: " << text;
    for (int j = 0; j < 3; ++j) topo[j].series.push_back(j == k ? 1.0 : 0.0);
  }
  checks.insert(checks.end(), topo.begin(), topo.end());
  compare(checks);
}

TEST_P(StatisticalSampler, TwoHaplotypesMatchExactPosterior) { two_haplotypes_match(two_haplotype_case(), GetParam().settings); }
TEST_P(StatisticalSampler, ThreeHaplotypesMatchExactPosterior) {
  three_haplotypes_match(three_haplotype_case(), GetParam().settings);
}
// Loci of fixed unequal rates (locusrates), every branch term at its locus's x.
TEST_P(StatisticalSampler, TwoHaplotypesWithLocusRatesMatchExactPosterior) {
  two_haplotypes_match(two_haplotype_rates_case(), GetParam().settings);
}
TEST_P(StatisticalSampler, ThreeHaplotypesWithLocusRatesMatchExactPosterior) {
  three_haplotypes_match(three_haplotype_rates_case(), GetParam().settings);
}
// The multi-step model (its terms cost several times the one-step ones): a reduced count
// (30000 samples) by default; STEPCO_MULTISTEP_EXACT_FULL=1 runs 300000 samples. The
// tolerance, 4 Monte Carlo errors of each series, holds at any count.
int multistep_samples() { return std::getenv("STEPCO_MULTISTEP_EXACT_FULL") != nullptr ? 300000 : 30000; }
// At a fixed P in every branch term, alone and with rates of the loci.
TEST_P(StatisticalSampler, TwoHaplotypesWithMultistepMatchExactPosterior) {
  two_haplotypes_match(two_haplotype_multistep_case(), GetParam().settings, multistep_samples());
}
TEST_P(StatisticalSampler, ThreeHaplotypesWithMultistepMatchExactPosterior) {
  three_haplotypes_match(three_haplotype_multistep_case(), GetParam().settings, multistep_samples());
}
TEST_P(StatisticalSampler, TwoHaplotypesWithMultistepAndLocusRatesMatchExactPosterior) {
  two_haplotypes_match(with_multistep(two_haplotype_rates_case(), 0.25f), GetParam().settings, multistep_samples());
}
// P estimated with its move (tuned with adapt: 1 where the schedule tunes), read from
// OUTBASE.rates.
TEST_P(StatisticalSampler, TwoHaplotypesWithMultistepUniformPriorMatchExactPosterior) {
  two_haplotypes_match(multistep_estimated_case(false), GetParam().settings, multistep_samples());
}
TEST_P(StatisticalSampler, TwoHaplotypesWithMultistepBetaPriorMatchExactPosterior) {
  two_haplotypes_match(multistep_estimated_case(true), GetParam().settings, multistep_samples());
}

// Missing alleles summed out (missing: 1): each missing leaf's branch drops out at its locus.
TEST_P(StatisticalSampler, TwoHaplotypesWithMissingAllelesMatchExactPosterior) {
  two_haplotypes_match(two_haplotype_missing_case(), GetParam().settings);
}
TEST_P(StatisticalSampler, ThreeHaplotypesWithMissingAllelesMatchExactPosterior) {
  three_haplotypes_match(three_haplotype_missing_case(), GetParam().settings);
}
// Both at once: the rated tables of the joint node moves with a neighbour summed out.
TEST_P(StatisticalSampler, ThreeHaplotypesWithMissingAllelesAndLocusRatesMatchExactPosterior) {
  three_haplotypes_match(with_rates(three_haplotype_missing_case(), {3, 0.5, 1, 2}), GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(Schedules, StatisticalSampler, ::testing::ValuesIn(kSchedules),
                         [](const ::testing::TestParamInfo<Schedule>& info) { return std::string(info.param.name); });

// Under growth, with every move (the tree-scale move scales an estimated growth rate too)
// and the steps tuned in the warm-up. The means are those of the quadrature under the same
// history; an estimated growth rate is read from OUTBASE.demography. A reduced count by
// default: the tolerance, 4 Monte Carlo errors of each series, holds at any count, and
// STEPCO_GROWTH_EXACT_FULL=1 runs the constant-size tests' 300000 samples.
class StatisticalGrowthSampler : public ::testing::TestWithParam<GrowthCase> {};

int growth_samples() { return std::getenv("STEPCO_GROWTH_EXACT_FULL") != nullptr ? 300000 : 40000; }

std::vector<double> growth_rates(const TempDir& dir) {
  std::ifstream in(dir.file("out.demography"));
  std::string line;
  std::getline(in, line);  // the header
  std::vector<double> rates;
  for (double sample, rate, start, size, per_generation; in >> sample >> rate >> start >> size >> per_generation;)
    rates.push_back(rate);
  return rates;
}

// The three topologies' probabilities against the outgroups of the snapshot files.
void add_topology_checks(std::vector<Check>& checks, const SamplerCase& c, const ChainSettings& cs,
                         const TempDir& dir, const exact::PosteriorMeans& ex) {
  const char* names[3] = {"P(out=1)", "P(out=2)", "P(out=3)"};
  for (int k = 0; k < 3; ++k) checks.push_back({names[k], {}, ex.topology[k]});
  for (int i = 1; i <= cs.samples / cs.picgap; ++i) {
    const int k = outgroup_of(read_file(dir.file("out." + std::to_string(i))), c.haps);
    ASSERT_GE(k, 0) << "snapshot " << i;
    for (int j = 0; j < 3; ++j) checks[checks.size() - 3 + static_cast<std::size_t>(j)].series.push_back(j == k);
  }
}

void growth_case(const SamplerCase& c, const GrowthCase& g, int seed, int picgap) {
  const exact::PosteriorMeans ex = exact::posterior_means(c.haps, c.mu, c.N, {}, g.model);
  TempDir dir;
  std::string summary;
  const ChainSettings cs{growth_samples(), 2000, 10, 1, seed, picgap, 0.001, 1000,
                         std::string("rescale: 1\nadapt: 1\njointnode: 1\n") + g.settings};
  const auto lines = run_chain(c, cs, dir, &summary);
  ASSERT_EQ(static_cast<int>(lines.size()), cs.samples);
  std::printf("%s", summary.c_str());
  std::vector<Check> checks = sample_checks(lines, ex);
  const std::vector<double> rates = growth_rates(dir);
  ASSERT_EQ(static_cast<int>(rates.size()), cs.samples);
  if (g.model.beta_estimated) {
    checks.push_back({"beta", rates, ex.beta});
  } else {
    for (const double rate : rates) ASSERT_EQ(rate, static_cast<double>(g.model.beta));
  }
  if (c.haps.size() == 3) add_topology_checks(checks, c, cs, dir, ex);
  compare(checks);
}

TEST_P(StatisticalGrowthSampler, TwoHaplotypesMatchExactPosterior) {
  growth_case(two_haplotype_case(), GetParam(), 20261225, 1000000000);
}

TEST_P(StatisticalGrowthSampler, ThreeHaplotypesMatchExactPosterior) {
  growth_case(three_haplotype_case(), GetParam(), 20261226, 20);
}

INSTANTIATE_TEST_SUITE_P(Histories, StatisticalGrowthSampler, ::testing::ValuesIn(growth_cases()),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

// With the relative rates of two loci estimated (the trade move, tuned in the warm-up,
// beside every other move): the means of the quadrature over the share q_1, and the
// first locus's rate read from OUTBASE.rates. A reduced count by default, as under
// growth; STEPCO_RATES_EXACT_FULL=1 runs 300000 samples.
class StatisticalRatesSampler : public ::testing::TestWithParam<RateEstimateCase> {};

int rates_samples() { return std::getenv("STEPCO_RATES_EXACT_FULL") != nullptr ? 300000 : 40000; }

// The rates of every sample line of OUTBASE.rates, after its two comment lines and its
// header; the sample numbers must run 1, 2, ...
std::vector<std::vector<double>> estimated_rates(const TempDir& dir, int loci) {
  std::ifstream in(dir.file("out.rates"));
  std::string line;
  for (int k = 0; k < 3; ++k) std::getline(in, line);
  std::vector<std::vector<double>> rates;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    long sample = 0;
    words >> sample;
    EXPECT_EQ(sample, static_cast<long>(rates.size()) + 1);
    std::vector<double> r(static_cast<std::size_t>(loci));
    for (double& v : r) words >> v;
    rates.push_back(r);
  }
  return rates;
}

void rates_case(const RateEstimateCase& r, int seed, int picgap) {
  const SamplerCase& c = r.data;
  const int haplotypes = static_cast<int>(c.haps.size());
  const exact::Grid grid = rate_estimate_grid(haplotypes);
  const exact::PosteriorMeans ex = exact::posterior_means_rates_estimated(c.haps, c.mu, c.N, r.prior, grid, grid);
  TempDir dir;
  std::string summary;
  const ChainSettings cs{rates_samples(), 2000, 10, 1, seed, picgap, 0.001, 1000,
                         std::string("rescale: 1\nadapt: 1\njointnode: 1\n") + r.settings};
  const auto lines = run_chain(c, cs, dir, &summary);
  ASSERT_EQ(static_cast<int>(lines.size()), cs.samples);
  std::printf("%s", summary.c_str());
  std::vector<Check> checks = sample_checks(lines, ex);
  const std::vector<std::vector<double>> rates = estimated_rates(dir, 2);
  ASSERT_EQ(static_cast<int>(rates.size()), cs.samples);
  Check rate1{"rate1", {}, ex.rate1};
  for (const std::vector<double>& pair : rates) {
    // Mean 1 over the loci, to the rounding of the trades' sums.
    ASSERT_NEAR(pair[0] + pair[1], 2.0, 1e-12);
    rate1.series.push_back(pair[0]);
  }
  checks.push_back(rate1);
  if (haplotypes == 3) add_topology_checks(checks, c, cs, dir, ex);
  compare(checks);
}

TEST_P(StatisticalRatesSampler, TwoHaplotypesMatchExactPosterior) {
  rates_case(GetParam(), 20261228, 1000000000);
}

// The same prior on the three-haplotype data.
TEST_P(StatisticalRatesSampler, ThreeHaplotypesMatchExactPosterior) {
  for (const RateEstimateCase& three : rate_estimate_cases(3))
    if (std::string(three.name) == GetParam().name) rates_case(three, 20261229, 20);
}

INSTANTIATE_TEST_SUITE_P(Priors, StatisticalRatesSampler, ::testing::ValuesIn(rate_estimate_cases(2)),
                         [](const ::testing::TestParamInfo<RateEstimateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stepco::testing
