#include "summary/verdicts.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

namespace stepco::summary {
namespace {

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += (i + 1 == items.size()) ? " and " : ", ";
    out += items[i];
  }
  return out;
}

std::string name_of(Quantity q) {
  const QuantityInfo& i = info(q);
  if (q == Quantity::kTmrcaGenerations || q == Quantity::kTmrcaYears)
    return std::string(i.label) + " in " + i.unit;
  if (q == Quantity::kTheta) return "theta";
  return i.label;
}

void judge_convergence(const Analysis& a, Verdicts& v) {
  std::vector<std::string> high_rhat, low_bulk, low_tail, undefined;
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Summary& s = a.summaries[k];
    const std::string name = name_of(a.quantities[k]);
    if (s.nonfinite > 0) continue;  // already a note
    if (std::isnan(s.rhat) || std::isnan(s.ess_bulk)) {
      undefined.push_back(name);
      continue;
    }
    if (s.rhat > kRhatLimit) high_rhat.push_back(name + " (" + format("%.3f", s.rhat) + ")");
    if (s.ess_bulk < kEssLimit) low_bulk.push_back(name + " (" + format("%.0f", s.ess_bulk) + ")");
    else if (s.ess_tail < kEssLimit) low_tail.push_back(name + " (" + format("%.0f", s.ess_tail) + ")");
  }
  const bool one_chain = a.runs.size() == 1;
  if (!high_rhat.empty()) {
    v.problems.push_back(
        "R-hat above 1.01 for " + join(high_rhat) +
        (one_chain ? ": the two halves of the chain disagree, so it has not settled on the posterior. "
                     "Run it longer (more samples and a longer warmup) and run more chains with "
                     "different seeds to check that they agree."
                   : ": the chains disagree, so they have not all settled on the posterior. Run them "
                     "longer (more samples and a longer warmup) or drop more samples with --burnin; "
                     "if one chain stands apart, run more chains with different seeds."));
  }
  if (!low_bulk.empty()) {
    v.problems.push_back(
        "bulk-ESS below 400 for " + join(low_bulk) +
        ": too few effectively independent draws for a reliable mean and R-hat. Run longer "
        "(more samples, or more cycles between samples with Nbetsamp) or run more chains.");
  }
  if (!low_tail.empty()) {
    v.problems.push_back("tail-ESS below 400 for " + join(low_tail) +
                         ": the 95% intervals are uncertain. Run longer or run more chains.");
  }
  if (!undefined.empty()) {
    v.problems.push_back("no ESS or R-hat for " + join(undefined) +
                         ": it does not change over the draws. A quantity the sampler never moves "
                         "tells nothing about its posterior; run longer or check the settings.");
  }
  if (one_chain && high_rhat.empty()) {
    v.problems.push_back("only one chain: R-hat compares its two halves only. Run at least four "
                         "chains with different seeds to check convergence properly.");
  }
  v.converged = high_rhat.empty() && low_bulk.empty() && low_tail.empty() && undefined.empty();
}

void judge_priors(const Analysis& a, Verdicts& v) {
  std::vector<std::string> flat;
  std::set<std::string> mu_priors, N_priors;
  for (const Run& run : a.runs) {
    if (!run.settings || !run.settings->muprior || !run.settings->Nprior) continue;
    mu_priors.insert(*run.settings->muprior);
    N_priors.insert(*run.settings->Nprior);
    if (prior_name(*run.settings->muprior) == "uniform" && prior_name(*run.settings->Nprior) == "uniform")
      flat.push_back(run.name);
  }
  if (!flat.empty()) {
    v.problems.push_back(
        std::string("uniform priors on both mu and N") +
        (flat.size() == a.runs.size() ? "" : " in " + join(flat)) +
        ": the data inform only theta = 2 mu N. The figures for mu, N and the TMRCA in "
        "generations" + (a.options.years_per_generation ? " and years" : "") +
        " follow from the run length and the start, not from the data; give mu or N an "
        "informative prior (muprior or Nprior: gamma or lognormal) to estimate them.");
  }
  if (mu_priors.size() > 1 || N_priors.size() > 1) {
    v.problems.push_back("the runs do not share their priors: they are not chains of one "
                         "analysis, and their R-hat compares different posteriors.");
  }
}

void judge_seeds(const Analysis& a, Verdicts& v) {
  std::map<long, std::vector<std::string>> by_seed;
  for (const Run& run : a.runs)
    if (run.settings && run.settings->seed) by_seed[*run.settings->seed].push_back(run.name);
  for (const auto& [seed, names] : by_seed) {
    if (names.size() < 2) continue;
    v.problems.push_back(join(names) + " share seed " + std::to_string(seed) +
                         ": with the same settings they are copies of one chain, not independent "
                         "chains. Give each run its own seed.");
  }
}

void judge_acceptance(const Analysis& a, Verdicts& v) {
  // Random-walk steps of mu and N: a proportion near 1 means steps too small to travel,
  // near 0 steps so large that nearly every proposal fails.
  constexpr double kLow = 0.1;
  constexpr double kHigh = 0.9;
  // The genealogy moves have no step size; only the extremes are worth a word.
  constexpr double kGenealogyLow = 0.01;
  constexpr double kGenealogyHigh = 0.99;
  constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
  for (const Run& run : a.runs) {
    if (!run.settings) continue;
    for (std::size_t m = 0; m < kMoveNames.size(); ++m) {
      const auto& p = run.settings->acceptance[m];
      if (!p || std::isnan(*p)) continue;
      const std::string move = kMoveNames[m];
      const std::string prefix = run.name + ": " + move + " moves accepted " + format("%.3g", *p);
      if (move == "mu" || move == "N") {
        const std::string setting = move == "mu" ? "tunemu" : "tuneN";
        const double now = move == "mu" ? run.settings->tunemu.value_or(kUnknown) : run.settings->tuneN.value_or(kUnknown);
        const std::string current = std::isnan(now) ? "" : " (now " + format("%g", now) + ")";
        if (*p < kLow)
          v.problems.push_back(prefix + " of the time: the steps are too large. Lower " + setting + current +
                               " so that about a quarter to a half of the proposals are accepted.");
        else if (*p > kHigh)
          v.problems.push_back(prefix + " of the time: the steps are too small to travel. Raise " + setting +
                               current + " so that about a quarter to a half of the proposals are accepted.");
      } else if (*p < kGenealogyLow || *p > kGenealogyHigh) {
        if (*p < kGenealogyLow)
          v.problems.push_back(prefix + " of the time: the genealogy changes very rarely this way. No "
                               "setting tunes this move; more genealogy sweeps per cycle (treebetN) "
                               "and a longer run make up for it.");
        else
          v.problems.push_back(prefix + " of the time: nearly every proposal is accepted, so the data "
                               "hardly constrain this part of the genealogy.");
      }
    }
  }
}

}  // namespace

Verdicts judge(const Analysis& analysis) {
  Verdicts v;
  judge_convergence(analysis, v);
  judge_priors(analysis, v);
  judge_seeds(analysis, v);
  judge_acceptance(analysis, v);
  return v;
}

}  // namespace stepco::summary
