// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/reports/report.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "summary/common/number_format.hpp"
#include "summary/reports/headline.hpp"
#include "summary/reports/run_tables.hpp"
#include "summary/reports/text_table.hpp"

namespace stepco::summary {
namespace {

std::string estimate(double v) { return readable(v, 4); }
std::string count(double v) { return format_number("%.0f", v); }

std::string setting_text(const std::optional<long>& v) { return v ? std::to_string(*v) : "?"; }

void write_list(std::ostream& out, const char* heading, const std::vector<std::string>& items) {
  out << '\n' << heading << '\n';
  for (const auto& item : items) out << "  - " << item << '\n';
}

const char* kTsvColumns[] = {"quantity", "mean",       "sd",       "median",   "q2.5",      "q97.5",
                             "hpd95_low", "hpd95_high", "ess_bulk", "ess_tail", "mcse_mean", "rhat"};

}  // namespace

void write_text_report(std::ostream& out, const Analysis& a, const Verdicts& verdicts) {
  const std::size_t chains = a.runs.size();
  out << "stepco-summary: " << chains << (chains == 1 ? " chain" : " chains") << ", " << a.length
      << " draws each after a burn-in of " << a.options.burnin << " samples (" << chains * a.length
      << " draws in all)\n";
  if (const auto data = data_text(data_facts(a))) out << "data: " << *data << '\n';
  if (const std::string h = headline(a); !h.empty()) out << '\n' << h << '\n';
  if (const std::string n = generation_time_note(a); !n.empty()) out << n << '\n';

  out << "\nChains\n";
  const std::vector<std::size_t> moves = shown_moves(a);
  std::vector<std::string> header = {"run", "samples", "seed", "muprior", "Nprior"};
  for (std::size_t m : moves) header.push_back(kMoveNames[m]);
  TextTable runs(header, 5);
  for (const Run& run : a.runs) {
    std::vector<std::string> row = {run.name, std::to_string(run.samples.size())};
    if (run.settings) {
      row.push_back(setting_text(run.settings->seed));
      row.push_back(run.settings->muprior.value_or("?"));
      row.push_back(run.settings->Nprior.value_or("?"));
      for (std::size_t m : moves) row.push_back(acceptance_text(run, m, 3));
    }
    row.resize(header.size(), "?");
    runs.add(std::move(row));
  }
  runs.write(out, "  ");
  out << "  (" << moves_note(moves) << ")\n";

  out << "\nSteps\n";
  const StepsTable steps = steps_table(a);
  TextTable step_rows(steps.header, steps.left_columns);
  for (const auto& row : steps.rows) step_rows.add(row);
  step_rows.write(out, "  ");
  out << "  (the steps the samples were drawn with; where adapt is 1, as tuned in the warm-up from the value "
         "set)\n";

  out << "\nPosterior estimates\n";
  TextTable estimates({"quantity", "unit", "mean", "sd", "median", "2.5%", "97.5%", "95% HPD interval"}, 2);
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Summary& s = a.summaries[k];
    const QuantityInfo& q = info(a.quantities[k]);
    estimates.add({q.label, q.unit, estimate(s.mean), estimate(s.sd), estimate(s.median), estimate(s.q025),
                   estimate(s.q975), "[" + estimate(s.hpd_low) + ", " + estimate(s.hpd_high) + "]"});
  }
  estimates.write(out, "  ");

  out << "\nConvergence\n";
  TextTable convergence({"quantity", "unit", "ESS bulk", "ESS tail", "MCSE of mean", "R-hat"}, 2);
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Summary& s = a.summaries[k];
    const QuantityInfo& q = info(a.quantities[k]);
    convergence.add({q.label, q.unit, count(s.ess_bulk), count(s.ess_tail), readable(s.mcse_mean, 2),
                     format_number("%.3f", s.rhat)});
  }
  convergence.write(out, "  ");
  out << "  (theta = 2 mu N; TMRCA in generations = tree height x N)\n";
  if (std::any_of(a.quantities.begin(), a.quantities.end(), is_growth))
    out << "  (growth from RUN.demography: the rate, its start back in time (the tree height under exponential "
           "growth), the size there, and the rate / N per generation)\n";

  if (!a.notes.empty()) write_list(out, "Notes", a.notes);
  if (verdicts.problems.empty()) {
    out << "\nVerdict\n  No problems found: every R-hat is at most 1.01 and every bulk- and tail-ESS at "
           "least 400.\n";
  } else {
    write_list(out, "Verdicts", verdicts.problems);
  }
}

void write_tsv_report(std::ostream& out, const Analysis& a) {
  for (std::size_t c = 0; c < std::size(kTsvColumns); ++c) out << (c ? "\t" : "") << kTsvColumns[c];
  out << '\n';
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Summary& s = a.summaries[k];
    out << info(a.quantities[k]).key;
    for (double v : {s.mean, s.sd, s.median, s.q025, s.q975, s.hpd_low, s.hpd_high, s.ess_bulk, s.ess_tail,
                     s.mcse_mean, s.rhat})
      out << '\t' << round_trip(v);
    out << '\n';
  }
}

void write_messages(std::ostream& out, const Analysis& a, const Verdicts& verdicts) {
  // The default burn-in has a note of its own; one given is stated too, since the TSV
  // lines do not say it.
  if (!a.options.default_burnin)
    out << "note: the burn-in is " << a.options.burnin << " samples of each chain (--burnin)\n";
  for (const auto& n : a.notes) out << "note: " << n << '\n';
  for (const auto& p : verdicts.problems) out << "warning: " << p << '\n';
}

nlohmann::json json_report(const Analysis& a, const Verdicts& verdicts, const std::string& version) {
  using nlohmann::json;
  // nan becomes null: JSON has no number for an undefined figure.
  auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  auto optional_long = [](const std::optional<long>& v) { return v ? json(*v) : json(nullptr); };
  auto optional_double = [&](const std::optional<double>& v) { return v ? number(*v) : json(nullptr); };

  json report;
  report["program"] = "stepco-summary";
  report["version"] = version;
  report["burnin"] = a.options.burnin;
  report["draws_per_chain"] = a.length;
  const DataFacts data = data_facts(a);
  report["data"] = {{"haplotypes", optional_long(data.haplotypes)},
                    {"distinct_haplotypes", data.distinct ? json(*data.distinct) : json(nullptr)},
                    {"loci", optional_long(data.loci)}};
  if (!a.options.generation_time) {
    report["generation_time"] = nullptr;
  } else if (const GenerationTime& g = *a.options.generation_time; !g.uncertain()) {
    report["generation_time"] = g.a;
  } else if (g.kind == GenerationTime::Kind::kUniform) {
    report["generation_time"] = {{"distribution", "uniform"}, {"from", g.a}, {"to", g.b}};
  } else {
    report["generation_time"] = {{"distribution", "normal"}, {"mean", g.a}, {"sd", g.b}};
  }
  report["headline"] = headline(a);

  json chains = json::array();
  for (const Run& run : a.runs) {
    json c;
    c["run"] = run.name;
    c["samples"] = run.samples.size();
    if (run.settings) {
      const RunSettings& s = *run.settings;
      json settings;
      settings["samples"] = optional_long(s.samples);
      settings["warmup"] = optional_long(s.warmup);
      settings["Nbetsamp"] = optional_long(s.Nbetsamp);
      settings["treebetN"] = optional_long(s.treebetN);
      settings["seed"] = optional_long(s.seed);
      settings["picgap"] = optional_long(s.picgap);
      settings["badness"] = optional_double(s.badness);
      settings["rescale"] = optional_long(s.rescale);
      settings["adapt"] = optional_long(s.adapt);
      settings["jointnode"] = optional_long(s.jointnode);
      const auto steps_json = [&](const Steps& steps) {
        return json{{"tunemu", optional_double(steps.tunemu)},
                    {"tuneN", optional_double(steps.tuneN)},
                    {"tunescale", optional_double(steps.tunescale)},
                    {"tuneridge", optional_double(steps.tuneridge)}};
      };
      settings.update(steps_json(s.steps));
      settings["muprior"] = s.muprior ? json(*s.muprior) : json(nullptr);
      settings["Nprior"] = s.Nprior ? json(*s.Nprior) : json(nullptr);
      c["settings"] = settings;
      // The steps after the warm-up's tuning (adapt: 1); null for a run that tuned none.
      c["tuned"] = s.tuned.any() ? steps_json(s.tuned) : json(nullptr);
      json acceptance;
      for (std::size_t m = 0; m < kMoveNames.size(); ++m) {
        // The move of the multi-step P, newer than the rest, only where it runs: the
        // reports of other runs stay as they were.
        if (kMoveTable[m].kind == MoveKind::multistep && !s.move_runs(m)) continue;
        acceptance[kMoveNames[m]] = optional_double(s.acceptance[m]);
      }
      c["acceptance"] = acceptance;
    } else {
      c["settings"] = nullptr;
      c["tuned"] = nullptr;
      c["acceptance"] = nullptr;
    }
    chains.push_back(c);
  }
  report["chains"] = chains;

  json quantities = json::array();
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    const Summary& s = a.summaries[k];
    const QuantityInfo& q = info(a.quantities[k]);
    quantities.push_back({{"quantity", q.key},
                          {"label", q.label},
                          {"unit", q.unit},
                          {"mean", number(s.mean)},
                          {"sd", number(s.sd)},
                          {"median", number(s.median)},
                          {"q2.5", number(s.q025)},
                          {"q97.5", number(s.q975)},
                          {"hpd95", {number(s.hpd_low), number(s.hpd_high)}},
                          {"ess_bulk", number(s.ess_bulk)},
                          {"ess_tail", number(s.ess_tail)},
                          {"mcse_mean", number(s.mcse_mean)},
                          {"rhat", number(s.rhat)}});
  }
  report["quantities"] = quantities;
  report["notes"] = a.notes;
  report["verdicts"] = verdicts.problems;
  report["converged"] = verdicts.converged;
  return report;
}

}  // namespace stepco::summary
