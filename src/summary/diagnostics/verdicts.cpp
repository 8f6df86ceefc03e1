// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/diagnostics/verdicts.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <boost/math/special_functions/trigamma.hpp>

#include "input/input.hpp"
#include "summary/trees/genealogies.hpp"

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

std::string name_of(const Analysis& a, Quantity q) {
  const QuantityInfo i = a.info_of(q);
  if (q == Quantity::kTmrcaGenerations || q == Quantity::kTmrcaYears)
    return i.label + " in " + i.unit;
  if (q == Quantity::kTheta) return "theta";
  return i.label;
}

void judge_convergence(const Analysis& a, Verdicts& v) {
  std::vector<std::string> high_rhat, low_bulk, low_tail, undefined;
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Summary& s = a.summaries[k];
    const std::string name = name_of(a, a.quantities[k]);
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
  const bool too_short = a.length < kShortChainDraws;
  if (too_short) {
    v.problems.push_back("each chain has only " + std::to_string(a.length) +
                         " draws after the burn-in: too few for ESS and R-hat to be trusted (at least " +
                         std::to_string(kShortChainDraws) +
                         " a chain, and many more for the verdicts above to mean much). Run longer.");
  }
  v.converged = high_rhat.empty() && low_bulk.empty() && low_tail.empty() && undefined.empty() && !too_short;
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
        "generations" + (a.options.generation_time ? " and years" : "") +
        " follow from the run length and the start, not from the data; give mu or N an "
        "informative prior (muprior or Nprior: gamma or lognormal) to estimate them.");
  }
  // The given rates of RUN.rates are the means of the rates' prior.
  bool given_differ = false;
  if (const RatesRecord* rates = a.rates())
    for (const Run& run : a.runs) given_differ = given_differ || run.samples.rates.given != rates->given;
  if (mu_priors.size() > 1 || N_priors.size() > 1 || given_differ) {
    v.problems.push_back("the runs do not share their priors: they are not chains of one "
                         "analysis, and their R-hat compares different posteriors.");
  }
}

// The sd of ln mu under its prior: trigamma(shape) is the variance of the log of a gamma
// variable, whatever its rate; a lognormal's sd is its second parameter. Absent for a
// prior without one (uniform) or an echo that does not read back.
std::optional<double> prior_log_sd(const std::string& echoed) {
  try {
    CollectedMessages quiet;
    const Prior p = parse_prior(echoed, "muprior", quiet);
    if (p.type == kGamma) return std::sqrt(boost::math::trigamma(p.p1));
    if (p.type == kLognormal) return p.p2;
  } catch (...) {  // an echo this version cannot read back: no verdict
  }
  return std::nullopt;
}

// When the posterior of mu is hardly narrower than its prior, the data say little about
// the rate: the TMRCA in generations (and years) then mostly restates the prior. Judged
// on ln mu, where both priors are well described by their sd.
void judge_mu_prior(const Analysis& a, Verdicts& v) {
  const Run* with = nullptr;
  for (const Run& run : a.runs)
    if (run.settings && run.settings->muprior) {
      with = &run;
      break;
    }
  if (!with) return;
  const std::optional<double> prior_sd = prior_log_sd(*with->settings->muprior);
  if (!prior_sd || !(*prior_sd > 0)) return;
  double sum = 0, squares = 0, n = 0;
  for (const auto& chain : a.draws(Quantity::kMu))
    for (double mu : chain) {
      if (!(mu > 0) || !std::isfinite(mu)) return;
      sum += std::log(mu);
      n += 1;
    }
  const double mean = sum / n;
  for (const auto& chain : a.draws(Quantity::kMu))
    for (double mu : chain) squares += (std::log(mu) - mean) * (std::log(mu) - mean);
  const double posterior_sd = std::sqrt(squares / (n - 1));
  if (!(posterior_sd >= kMuPriorLikeness * *prior_sd)) return;
  v.problems.push_back("the posterior of mu is close to its prior (" + *with->settings->muprior + "): the sd of ln mu is " +
                       format("%.3g", posterior_sd) + " against the prior's " + format("%.3g", *prior_sd) +
                       ". The data say little about the rate, so the TMRCA in generations" +
                       (a.options.generation_time ? " and years" : "") +
                       " is mostly the prior speaking; only theta and the tree height in coalescent units are "
                       "estimated from the data alone.");
}

// Where the leaves of two runs' starting genealogies differ, or nothing when they hold
// the same haplotypes. A short last data row is filled by each run in its own way, so
// one leaf agreeing with it on the values it has may differ.
std::optional<std::string> leaf_difference(const Run& a, const Run& b) {
  std::vector<std::vector<int>> only_a, only_b;
  std::set_difference(a.leaves->begin(), a.leaves->end(), b.leaves->begin(), b.leaves->end(),
                      std::back_inserter(only_a));
  std::set_difference(b.leaves->begin(), b.leaves->end(), a.leaves->begin(), a.leaves->end(),
                      std::back_inserter(only_b));
  if (only_a.empty() && only_b.empty()) return std::nullopt;
  const auto fills = [&](const std::vector<int>& leaf) {
    const auto& row = a.short_data_row;
    return row && leaf.size() >= row->size() && std::equal(row->begin(), row->end(), leaf.begin());
  };
  if (only_a.size() == 1 && only_b.size() == 1 && fills(only_a[0]) && fills(only_b[0])) return std::nullopt;
  const bool b_has = !only_b.empty();
  const Run& holder = b_has ? b : a;
  const Run& other = b_has ? a : b;
  return holder.name + "'s leaves hold " + hap_text(b_has ? only_b[0] : only_a[0]) + " where " + other.name +
         "'s do not, though their counts agree";
}

void judge_data(const Analysis& a, Verdicts& v) {
  // What each run says of its data (.par and .iit); runs that say nothing are left out.
  std::set<std::tuple<long, long, std::size_t>> seen;
  std::vector<std::string> described;
  for (const Run& run : a.runs) {
    DataFacts facts;
    if (run.settings) {
      facts.haplotypes = run.settings->haplotypes;
      facts.loci = run.settings->loci;
    }
    facts.distinct = run.distinct_haplotypes;
    const std::optional<std::string> text = data_text(facts);
    if (!text) continue;
    seen.insert({facts.haplotypes.value_or(-1), facts.loci.value_or(-1), facts.distinct.value_or(0)});
    described.push_back(run.name + ": " + *text);
  }
  if (seen.size() > 1) {
    v.problems.push_back("the runs were not run on the same data (" + join(described) +
                         "): they are not chains of one analysis, and their R-hat compares different posteriors.");
    return;
  }
  // Runs whose counts agree may still differ in one allele: their leaves tell.
  const Run* first = nullptr;
  std::vector<std::string> differing;
  for (const Run& run : a.runs) {
    if (!run.leaves) continue;
    if (!first) {
      first = &run;
      continue;
    }
    if (const auto d = leaf_difference(*first, run)) differing.push_back(*d);
  }
  if (!differing.empty()) {
    v.problems.push_back("the runs were not run on the same data (" + join(differing) +
                         "): they are not chains of one analysis, and their R-hat compares different posteriors.");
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
  // Moves with a step: a proportion near 1 means steps too small to travel, near 0 steps
  // so large that nearly every proposal fails.
  constexpr double kLow = 0.1;
  constexpr double kHigh = 0.9;
  // The step on the log scale (of c for the tree-scale and ridge moves, of the growth
  // rate and its start for theirs) from which a high proportion is no fault: a factor of
  // 20 each way (the cap of the warm-up's tuning), along a direction the posterior barely
  // bounds.
  constexpr double kWideLogStep = 3.0;
  // The genealogy moves have no step size; only the extremes are worth a word.
  constexpr double kGenealogyLow = 0.01;
  constexpr double kGenealogyHigh = 0.99;
  for (const Run& run : a.runs) {
    if (!run.settings) continue;
    const RunSettings& settings = *run.settings;
    const Steps steps = settings.sampling_steps();
    const bool flat_priors = settings.muprior && settings.Nprior && prior_name(*settings.muprior) == "uniform" &&
                             prior_name(*settings.Nprior) == "uniform";
    for (std::size_t m = 0; m < kMoveNames.size(); ++m) {
      const auto& p = settings.acceptance[m];
      if (!p || std::isnan(*p)) continue;
      const std::string move = kMoveNames[m];
      const std::string prefix = run.name + ": " + move + " moves accepted " + format("%.3g", *p);
      if (const char* setting = kMoveTable[m].step_setting) {
        const std::optional<double> now = steps[m];
        if (*p > kHigh && m >= kClassicMoves && now && *now >= kWideLogStep) continue;
        // Under flat priors on mu and N the ridge move's ratio is 1: always accepted.
        if (move == "ridge" && flat_priors) continue;
        if (*p >= kLow && *p <= kHigh) continue;
        const std::string current = now ? " (now " + format("%g", *now) + ")" : "";
        const bool tuned = settings.adapt_on() && settings.tuned[m];
        if (tuned) {
          v.problems.push_back(prefix + " of the time although the warm-up tuned " + setting + current +
                               ": the tuning had not settled, or the chain was still travelling, when the warm-up ended. "
                               "Lengthen the warmup.");
        } else if (*p < kLow) {
          v.problems.push_back(prefix + " of the time: the steps are too large. Lower " + setting + current +
                               " so that about a quarter to a half of the proposals are accepted, or set adapt: 1 "
                               "to tune it in the warm-up.");
        } else {
          v.problems.push_back(prefix + " of the time: the steps are too small to travel. Raise " + setting +
                               current + " so that about a quarter to a half of the proposals are accepted, or set "
                               "adapt: 1 to tune it in the warm-up.");
        }
      } else if (*p < kGenealogyLow) {
        v.problems.push_back(prefix + " of the time: the genealogy changes very rarely this way. No "
                             "setting tunes this move; more genealogy sweeps per cycle (treebetN) "
                             "and a longer run make up for it.");
      } else if (*p > kGenealogyHigh) {
        v.problems.push_back(prefix + " of the time: nearly every proposal is accepted, so the data "
                             "hardly constrain this part of the genealogy.");
      }
    }
  }
}

// theta and the tree height lie along ridges of the posterior (the data fix theta x the
// branch lengths, and mu x N, far better than either factor); the classic moves crawl
// along them. Said only of runs whose settings are known to leave the ridge moves off.
void judge_ridges(const Analysis& a, Verdicts& v) {
  std::vector<std::string> slow;
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Quantity q = a.quantities[k];
    if (q != Quantity::kTheta && q != Quantity::kTreeHeight) continue;
    const Summary& s = a.summaries[k];
    if (s.nonfinite > 0 || std::isnan(s.rhat) || std::isnan(s.ess_bulk)) continue;
    if (s.rhat > kRhatLimit || s.ess_bulk < kEssLimit || s.ess_tail < kEssLimit)
      slow.push_back(name_of(a, q) + " (R-hat " + format("%.3f", s.rhat) + ", bulk-ESS " + format("%.0f", s.ess_bulk) +
                     ")");
  }
  if (slow.empty()) return;
  std::vector<std::string> off;
  for (const Run& run : a.runs)
    if (run.settings && !run.settings->rescale_on()) off.push_back(run.name);
  if (off.empty()) return;
  v.problems.push_back(join(slow) + (slow.size() == 1 ? " mixes" : " mix") + " slowly and " +
                       (off.size() == a.runs.size() ? std::string(off.size() == 1 ? "the run" : "the runs")
                                                    : join(off)) +
                       " ran without rescale. Setting rescale: 1 (moves that scale the genealogy against N and trade "
                       "mu against N, along the directions the data leave free) and adapt: 1 (the steps tuned in "
                       "the warm-up) in the parameter file usually help.");
}

// A locus whose given rate (the prior mean of its relative rate) lies outside the
// posterior 95% HPD interval of its rate: the data pull it away from the rates table.
void judge_given_rates(const Analysis& a, Verdicts& v) {
  const RatesRecord* rates = a.rates();
  if (rates == nullptr || rates->given.empty()) return;
  std::vector<std::string> pulled, faster, slower;
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Quantity q = a.quantities[k];
    const Summary& s = a.summaries[k];
    if (q.kind != Quantity::kLocusRate || s.nonfinite > 0 || q.column >= rates->given.size()) continue;
    const double given = rates->given[q.column];
    if (given >= s.hpd_low && given <= s.hpd_high) continue;
    const std::string& name = rates->names[q.column];
    pulled.push_back(name + " (given " + format("%.3g", given) + ", 95% HPD " + format("%.3g", s.hpd_low) + " to " +
                     format("%.3g", s.hpd_high) + ")");
    (given < s.hpd_low ? faster : slower).push_back(name);
  }
  if (pulled.empty()) return;
  const bool one = pulled.size() == 1;
  std::string how;
  if (one) {
    how = std::string("it mutates ") + (faster.empty() ? "slower" : "faster") + " than the rates table has it";
  } else {
    if (!faster.empty()) how += join(faster) + " faster";
    if (!faster.empty() && !slower.empty()) how += " and ";
    if (!slower.empty()) how += join(slower) + " slower";
    how = "the data have " + how + " than the rates table";
  }
  v.problems.push_back("the data pull " + join(pulled) + " away from " + (one ? "its given rate" : "their given rates") +
                       ": " + how + (one ? " (the given rate lies" : " (each given rate lies") +
                       " outside the posterior 95% HPD interval). Check the alleles at " +
                       (one ? "this locus" : "these loci") +
                       " (a typing error or a change of several repeats looks like a fast rate) and the table's " +
                       (one ? "figure for it." : "figures for them."));
}

}  // namespace

Verdicts judge(const Analysis& analysis) {
  Verdicts v;
  judge_convergence(analysis, v);
  judge_ridges(analysis, v);
  judge_priors(analysis, v);
  judge_mu_prior(analysis, v);
  judge_given_rates(analysis, v);
  judge_seeds(analysis, v);
  judge_data(analysis, v);
  judge_acceptance(analysis, v);
  return v;
}

}  // namespace stepco::summary
