// SPDX-License-Identifier: GPL-2.0-or-later
// One summary of several chains: reading the runs, burn-in and cutting to a common
// length, and the figures of every quantity.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "summary/diagnostics/diagnostics.hpp"
#include "summary/runs/generation_time.hpp"
#include "summary/runs/par_file.hpp"
#include "summary/runs/quantities.hpp"
#include "summary/runs/sample_file.hpp"

namespace stepco::summary {

struct Run {
  std::string name;                     // the output base name given to stepco
  SampleFile samples;                   // the sample file `name`
  std::optional<RunSettings> settings;  // from `name`.par, when it could be read
  // The haplotypes of the leaves of the starting genealogy `name`.iit (the data rows the
  // run was run on, in increasing order), when read, and how many of them are distinct.
  std::optional<std::vector<std::vector<int>>> leaves;
  std::optional<std::size_t> distinct_haplotypes;
  // The values of the data file's last row when it is short: the run filled its missing
  // alleles in its own way, so that leaf may differ between runs of one data set.
  std::optional<std::vector<int>> short_data_row;
  // With a generation time: years per generation of each sample (drawn per sample when
  // the generation time is a distribution); empty without.
  std::vector<double> generation_times;
  double years_per_generation(std::size_t i) const { return generation_times.empty() ? 1.0 : generation_times[i]; }
};

struct AnalysisOptions {
  std::size_t burnin = 0;
  bool default_burnin = false;  // the burn-in is the default (a tenth), not --burnin's
  std::optional<GenerationTime> generation_time;
};

// The default burn-in: a tenth of each chain, as cut to the shortest.
std::size_t default_burnin(const std::vector<Run>& runs);

struct Analysis {
  std::vector<Run> runs;
  AnalysisOptions options;
  std::size_t length = 0;  // draws used per chain, after burn-in and cutting
  std::vector<Quantity> quantities;
  std::vector<Summary> summaries;  // by `quantities`
  std::vector<std::string> notes;  // facts the reader should know (cuts, missing files)

  // Draws of `q` per chain, after burn-in and cutting.
  Chains draws(Quantity q) const;
  // The names of `q`, those of the rates' columns as the runs' RUN.rates name them.
  QuantityInfo info_of(Quantity q) const { return info(q, runs.front().samples.rates); }
  // The rates file of the runs when its columns are summarised (every run has one, with
  // the same columns); null otherwise.
  const RatesRecord* rates() const;
  // Sample number (1-based, in the file) of draw i of any chain.
  std::size_t sample_number(std::size_t i) const { return options.burnin + i + 1; }
};

// Memory. A quantity's summary in flight holds about kSummaryBytesPerDraw bytes per draw
// (its draws, their order, ranks, split chains and FFT buffers). Up to kSmallSummaryDraws
// draws per quantity every quantity is summarised at once; beyond that two at a time,
// which keeps the peak within 40 bytes per draw and quantity.
constexpr unsigned long long kSummaryBytesPerDraw = 96;
constexpr std::size_t kSmallSummaryDraws = std::size_t{1} << 18;
// Most summaries computed at once for `draws` draws per quantity; 0 for no limit.
std::size_t summaries_at_once(std::size_t draws);
// Throw SummaryError, before anything is allocated, when sample files of these sizes
// cannot be read, or chains of this length summarised, within available_bytes.
void refuse_oversized_reading(const std::vector<unsigned long long>& file_bytes, unsigned long long available_bytes);
void refuse_oversized_summary(std::size_t chains, std::size_t length, std::size_t quantities,
                              unsigned long long available_bytes);

// Reads the sample file of each run, its .par and its .iit (in parallel, one thread per
// run). Throws SummaryError for an unreadable or malformed sample file (with a hint when
// the name is one of a run's other files); .par problems become notes, returned through
// `notes`.
std::vector<Run> read_runs(const std::vector<std::string>& names, std::vector<std::string>& notes);

// What the runs were run on, from the first run that says: "185 haplotypes (136
// distinct) at 10 loci"; absent when no run's files tell.
struct DataFacts {
  std::optional<long> haplotypes, loci;
  std::optional<std::size_t> distinct;
};
DataFacts data_facts(const Analysis& a);
std::optional<std::string> data_text(const DataFacts& d);

// Applies the burn-in, cuts the chains to the shortest and summarises every quantity
// (in parallel over quantities). Throws SummaryError when fewer than four samples of a
// chain are left after the burn-in.
Analysis analyse(std::vector<Run> runs, const AnalysisOptions& options, std::vector<std::string> notes);

}  // namespace stepco::summary
