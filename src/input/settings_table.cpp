// SPDX-License-Identifier: GPL-2.0-or-later
// The rows of the settings table, and the defaults of RunParams taken from them.
#include "input/settings_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "input/par_format.hpp"

namespace stepco {

namespace {

void refuse_negative_checkpoint(const RunParams& params) {
  if (params.checkpoint < 0) {
    fatal_error("checkpoint: " + std::to_string(params.checkpoint) +
                " is negative; give 0 (no checkpoints) or the number of iterations between checkpoints");
  }
}

void refuse_negative_growth_rate(const RunParams& params) {
  if (!(params.growthrate >= 0.0)) fatal_error("growthrate: the growth rate must be at least 0");
}

void refuse_negative_growth_start(const RunParams& params) {
  if (!(params.growthstart >= 0.0)) fatal_error("growthstart: the start of the growth must be at least 0");
}

// The relative rates' prior is checked as read: its form, and A > 0.
void check_locus_rate_prior(const RunParams& params) { (void)rate_prior_concentration(params.locusrateprior); }

using enum SettingKind;
using enum EchoWhen;

// The missing message of the first setting is printed before the data is read, and the
// counts are checked only after the priors: the order of the rows is the order of the
// messages and of the errors a file with several faults gets.
constexpr Setting kSettings[] = {
    {.key = "datafile", .field = &RunParams::datafile, .kind = kFileName, .default_value = std::string_view("indat"),
     .missing_message = "unable to find filename: using default indat", .echo = kAlways, .echo_rank = 0,
     .meaning = "the data matrix (no blanks, no '(')", .echo_label = "read from datafile"},
    // Missing alleles: read with the data file, whose reader it tells what "?" means;
    // silent when missing and echoed only when given.
    {.key = "missing", .field = &RunParams::missing, .kind = kSwitch, .default_value = 0, .missing_message = nullptr,
     .echo = kIfGiven, .echo_rank = 32,
     .meaning = "1: the data may hold '?' for a missing allele, summed out of the likelihood", .with_data = true},
    {.key = "samples", .field = &RunParams::samples, .kind = kInt, .default_value = 1000,
     .missing_message = "reps not found in parameter file %s, using 1000\n", .echo = kAlways, .echo_rank = 3,
     .meaning = "recorded samples (sampling iterations)", .least = 0},
    {.key = "warmup", .field = &RunParams::warmup, .kind = kInt, .default_value = 1000,
     .missing_message = "warmup not found in parameter file %s, using 1000\n", .echo = kAlways, .echo_rank = 4,
     .meaning = "warm-up iterations (thrown away)", .echo_trailing_blank = true, .least = 0},
    {.key = "Nbetsamp", .field = &RunParams::Nbetsamp, .kind = kInt, .default_value = 10,
     .missing_message = "Nbetsamp not found in parameter file %s, using 10\n", .echo = kAlways, .echo_rank = 5,
     .meaning = "cycles per iteration", .echo_trailing_blank = true, .least = 1},
    {.key = "treebetN", .field = &RunParams::treebetN, .kind = kInt, .default_value = 10,
     .missing_message = "treebetN not found in parameter file %s, using 10\n", .echo = kAlways, .echo_rank = 6,
     .meaning = "genealogy sweeps per cycle", .echo_trailing_blank = true, .least = 0},
    {.key = "seed", .field = &RunParams::seed, .kind = kInt, .default_value = 1,
     .missing_message = "seed not found in parameter file %s, using 1\n", .echo = kAlways, .echo_rank = 2,
     .meaning = "seed of the random number generator (negative allowed)"},
    {.key = "tuneN", .field = &RunParams::tuneN, .kind = kReal, .default_value = 2000.0,
     .missing_message = "tuneN not found in parameter file %s, using 2000\n", .echo = kAlways, .echo_rank = 8,
     .meaning = "step size (sd) of the random-walk move of N", .echo_trailing_blank = true},
    {.key = "tunemu", .field = &RunParams::tunemu, .kind = kReal, .default_value = 0.001,
     .missing_message = "tunemu not found in parameter file %s, using 0.001\n", .echo = kAlways, .echo_rank = 7,
     .meaning = "step size (sd) of the random-walk move of mu", .echo_trailing_blank = true},
    {.key = "badness", .field = &RunParams::badness, .kind = kReal, .default_value = 0.01,
     .missing_message = "badness not found in parameter file %s, using 0.01\n", .echo = kAlways, .echo_rank = 1,
     .meaning = "spread of the random starting genealogy (1: random, 0: closest pairs)"},
    {.key = "picgap", .field = &RunParams::picgap, .kind = kInt, .default_value = 500,
     .missing_message = "no picgap in file, using default of 500", .echo = kAlways, .echo_rank = 9,
     .meaning = "samples between genealogy snapshots (0: none)"},
    {.key = "treegap", .field = &RunParams::treegap, .kind = kInt, .default_value = 0, .missing_message = nullptr,
     .echo = kIfNonZero, .echo_rank = 10, .meaning = "samples between genealogies in outfile.trees (0: none)"},
    {.key = "rescale", .field = &RunParams::rescale, .kind = kSwitch, .default_value = 0, .missing_message = nullptr,
     .echo = kAlways, .echo_rank = 11, .meaning = "1 adds the tree-scale and ridge moves to every cycle",
     .mixing_key = true},
    {.key = "adapt", .field = &RunParams::adapt, .kind = kSwitch, .default_value = 0, .missing_message = nullptr,
     .echo = kAlways, .echo_rank = 12, .meaning = "1 tunes the steps in the warm-up, then holds them",
     .mixing_key = true},
    {.key = "jointnode", .field = &RunParams::jointnode, .kind = kSwitch, .default_value = 0,
     .missing_message = nullptr, .echo = kIfNonZero, .echo_rank = 13,
     .meaning = "1 adds the joint node moves to every sweep", .mixing_key = true},
    // 0 stands for "not given": the step then depends on the number of haplotypes.
    {.key = "tunescale", .field = &RunParams::tunescale, .kind = kStep, .default_value = 0.0,
     .missing_message = nullptr, .echo = kAlways, .echo_rank = 14, .meaning = "half-width of log c of the tree-scale move",
     .mixing_key = true, .echoed_value = tree_scale_step, .default_text = "3/sqrt(haplotypes)"},
    {.key = "tuneridge", .field = &RunParams::tuneridge, .kind = kStep, .default_value = 1.0,
     .missing_message = nullptr, .echo = kAlways, .echo_rank = 15, .meaning = "half-width of log c of the ridge move",
     .mixing_key = true},
    {.key = "checkpoint", .field = &RunParams::checkpoint, .kind = kInt, .default_value = 0, .missing_message = nullptr,
     .echo = kIfNonZero, .echo_rank = 16, .meaning = "iterations between checkpoints for --resume (0: none)",
     .check = refuse_negative_checkpoint},
    // The population history; silent when missing and echoed only when given, so files
    // without them read and print as before.
    {.key = "growth", .field = &RunParams::growth, .kind = kWord, .default_value = std::string_view("constant"),
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 19,
     .meaning = "constant, exponential (size N e^(-growthrate t) at time t back) or expansion (constant "
                "before growthstart, exponential growth after it)"},
    {.key = "growthrate", .field = &RunParams::growthrate, .kind = kReal, .default_value = 0.0,
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 20,
     .meaning = "growth rate per coalescent unit (>= 0): fixed at this value when growthprior is not given, "
                "else the chain's start (1 when not above 0)",
     .check = refuse_negative_growth_rate},
    {.key = "growthstart", .field = &RunParams::growthstart, .kind = kReal, .default_value = 0.0,
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 21,
     .meaning = "start of the growth of expansion (coalescent units back, >= 0): fixed at this value when "
                "startprior is not given, else the chain's start (1 when not above 0)",
     .check = refuse_negative_growth_start},
    {.key = "tunegrowth", .field = &RunParams::tunegrowth, .kind = kStep, .default_value = 0.5,
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 22,
     .meaning = "step size (sd) of log growthrate of its random-walk move"},
    {.key = "tunestart", .field = &RunParams::tunestart, .kind = kStep, .default_value = 0.5,
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 23,
     .meaning = "step size (sd) of log growthstart of its random-walk move"},
    {.key = "muprior", .field = &RunParams::muprior, .kind = kPrior, .default_value = Prior{},
     .missing_message = "using default (non-informative) prior for mu", .echo = kAlways, .echo_rank = 17,
     .meaning = "prior of mu"},
    {.key = "Nprior", .field = &RunParams::Nprior, .kind = kPrior, .default_value = Prior{},
     .missing_message = "using default (non-informative) prior for N", .echo = kAlways, .echo_rank = 18,
     .meaning = "prior of N"},
    {.key = "growthprior", .field = &RunParams::growthprior, .kind = kPrior, .default_value = Prior{},
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 24,
     .meaning = "prior of the growth rate; given, the rate is estimated", .default_text = "none"},
    {.key = "startprior", .field = &RunParams::startprior, .kind = kPrior, .default_value = Prior{},
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 25,
     .meaning = "prior of the start of the growth of expansion; given, the start is estimated",
     .default_text = "none"},
    // Echoed with the data file, whose loci it describes.
    {.key = "locusrates", .field = &RunParams::locusrates, .kind = kFileName, .default_value = std::string_view(""),
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 26,
     .meaning = "relative mutation rates of the loci, one a line in the data's order", .default_text = "none"},
    // The estimated relative rates: q = rates / loci ~ Dirichlet(A loci w), w the locusrates
    // scaled to sum 1 (equal without them); traded between two loci by a move of step
    // tunerates.
    {.key = "locusrateprior", .field = &RunParams::locusrateprior, .kind = kText,
     .default_value = std::string_view(""), .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 27,
     .meaning = "dirichlet(A), A > 0: the relative rates of the loci are estimated, A saying how far they may "
                "stray from locusrates (or from equal rates)",
     .check = check_locus_rate_prior, .default_text = "none"},
    {.key = "tunerates", .field = &RunParams::tunerates, .kind = kStep, .default_value = 0.5,
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 28,
     .meaning = "step size (sd) of the logit of a locus's share of the rate it trades with another"},
    // The multi-step mutation model; silent when missing and echoed only when given.
    {.key = "multistep", .field = &RunParams::multistep, .kind = kReal, .default_value = 0.0,
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 29,
     .meaning = "multi-step probability P (0 <= P <= 0.95): a mutation changes the repeat count by s = 1, 2, ... "
                "with probability (1-P) P^(s-1); fixed at this value when multistepprior is not given, else the "
                "chain's start; 0 is the one-step model"},
    {.key = "multistepprior", .field = &RunParams::multistepprior, .kind = kProbabilityPrior,
     .default_value = Prior{}, .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 30,
     .meaning = "prior of P, uniform(0,B) or beta(a,b) (truncated at 0.95); given, P is estimated",
     .default_text = "none"},
    {.key = "tunemultistep", .field = &RunParams::tunemultistep, .kind = kStep, .default_value = 0.5,
     .missing_message = nullptr, .echo = kIfGiven, .echo_rank = 31,
     .meaning = "step size (sd) of logit(P / U) of the random-walk move of P (U: the prior's upper end)"},
};

std::string g_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The default of a row as a value of its field's type.
void set_default(const Setting& row, RunParams& params) {
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(params.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          params.*member = std::string(std::get<std::string_view>(row.default_value));
        } else {
          params.*member = std::get<T>(row.default_value);
        }
      },
      row.field);
}

}  // namespace

RunParams::RunParams() {
  for (const Setting& row : settings_table()) set_default(row, *this);
}

std::span<const Setting> settings_table() { return kSettings; }

const Setting* find_setting(std::string_view key) {
  for (const Setting& row : kSettings) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

std::span<const Setting* const> settings_in_echo_order() {
  static const std::vector<const Setting*> rows = [] {
    std::vector<const Setting*> out;
    for (const Setting& row : kSettings) out.push_back(&row);
    std::stable_sort(out.begin(), out.end(), [](const Setting* a, const Setting* b) { return a->echo_rank < b->echo_rank; });
    return out;
  }();
  return rows;
}

std::string_view echo_label(const Setting& row) { return row.echo_label.empty() ? row.key : row.echo_label; }

std::string default_text(const Setting& row) {
  if (row.default_text != nullptr) return row.default_text;
  struct Text {
    std::string operator()(std::string_view s) const { return std::string(s); }
    std::string operator()(int i) const { return std::to_string(i); }
    std::string operator()(double d) const { return g_text(d); }
    std::string operator()(Prior p) const {
      std::string text = prior_echo(p).text;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    }
  };
  return std::visit(Text{}, row.default_value);
}

std::string missing_message(const Setting& row, const std::string& name) {
  if (row.missing_message == nullptr) return "";
  std::string text = row.missing_message;
  if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

std::string_view kind_name(SettingKind kind) {
  switch (kind) {
    case kFileName: return "file name";
    case kInt: return "integer";
    case kSwitch: return "0 or 1";
    case kReal: return "real";
    case kStep: return "real > 0";
    case kPrior: return "prior";
    case kWord: return "word";
    case kText: return "text";
    case kProbabilityPrior: return "prior of a probability";
  }
  return "";
}

}  // namespace stepco
