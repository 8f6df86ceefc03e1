// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/analysis.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/core.hpp"
#include "summary/runs/run_files.hpp"
#include "summary/trees/genealogies.hpp"
#include "summary/common/parallel.hpp"
#include "summary/common/summary_error.hpp"

namespace stepco::summary {

Chains Analysis::draws(Quantity q) const {
  Chains out(runs.size(), std::vector<double>(length));
  for (std::size_t c = 0; c < runs.size(); ++c)
    for (std::size_t i = 0; i < length; ++i)
      out[c][i] = quantity_value(runs[c].samples, options.burnin + i, q, runs[c].years_per_generation(options.burnin + i));
  return out;
}

const RatesRecord* Analysis::rates() const {
  for (Quantity q : quantities)
    if (is_rate_column(q)) return &runs.front().samples.rates;
  return nullptr;
}

namespace {

// The leaves of the starting genealogy are the data rows: their haplotypes, sorted, are
// the data's. Absent when the file is missing or not a genealogy.
std::optional<std::vector<std::vector<int>>> leaf_haplotypes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const SampledTree tree = parse_tree(text.str(), path);
    std::vector<std::vector<int>> leaves;
    for (const TreeNode& n : tree.nodes)
      if (n.left < 0) leaves.push_back(n.hap);
    std::sort(leaves.begin(), leaves.end());
    return leaves;
  } catch (const SummaryError&) {
    return std::nullopt;
  }
}

// The data file's last row when it has fewer values than the first row.
std::optional<std::vector<int>> short_last_row(const std::vector<Run>& runs) {
  const std::optional<std::string> data = find_data_file(runs);
  if (!data) return std::nullopt;
  try {
    const DataRows rows = read_data_rows(*data);
    if (rows.size() > 1 && rows.back().size() < rows.front().size()) return rows.back();
  } catch (const SummaryError&) {
  }
  return std::nullopt;
}

}  // namespace

DataFacts data_facts(const Analysis& a) {
  DataFacts d;
  for (const Run& run : a.runs) {
    if (!d.haplotypes && run.settings && run.settings->haplotypes) {
      d.haplotypes = run.settings->haplotypes;
      d.loci = run.settings->loci;
    }
    if (!d.distinct) d.distinct = run.distinct_haplotypes;
  }
  return d;
}

std::optional<std::string> data_text(const DataFacts& d) {
  if (!d.haplotypes && !d.distinct) return std::nullopt;
  std::string text = d.haplotypes ? std::to_string(*d.haplotypes) + " haplotypes" : "haplotypes";
  if (d.distinct) text += " (" + std::to_string(*d.distinct) + " distinct)";
  if (d.loci) text += " at " + std::to_string(*d.loci) + (*d.loci == 1 ? " locus" : " loci");
  return text;
}

std::vector<Run> read_runs(const std::vector<std::string>& names, std::vector<std::string>& notes) {
  std::vector<unsigned long long> file_bytes;
  for (const std::string& name : names) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    if (!ec) file_bytes.push_back(size);  // unreadable files are reported by the reader
  }
  refuse_oversized_reading(file_bytes, available_memory_bytes());
  std::vector<Run> runs(names.size());
  std::vector<std::vector<std::string>> par_notes(names.size());
  parallel_for(names.size(), [&](std::size_t k) {
    runs[k].name = names[k];
    try {
      runs[k].samples = read_sample_file(names[k]);
    } catch (const SummaryError& e) {
      const std::string hint = base_name_hint(names[k]);
      if (hint.empty()) throw;
      throw SummaryError(std::string(e.what()) + "\n" + hint);
    }
    read_demography_file(names[k] + ".demography", runs[k].samples);
    read_rates_file(names[k] + ".rates", runs[k].samples);
    ParReadResult par = read_par_file(names[k] + ".par");
    runs[k].settings = std::move(par.settings);
    runs[k].leaves = leaf_haplotypes(names[k] + ".iit");
    if (runs[k].leaves)
      runs[k].distinct_haplotypes = std::set<std::vector<int>>(runs[k].leaves->begin(), runs[k].leaves->end()).size();
    par_notes[k] = std::move(par.notes);
  });
  if (const auto row = short_last_row(runs))
    for (Run& run : runs) run.short_data_row = row;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (runs[k].samples.unfinished_line != 0) notes.push_back(unfinished_line_note(runs[k].samples));
    notes.insert(notes.end(), par_notes[k].begin(), par_notes[k].end());
  }
  return runs;
}

std::size_t default_burnin(const std::vector<Run>& runs) {
  std::size_t shortest = runs.empty() ? 0 : runs[0].samples.size();
  for (const Run& run : runs) shortest = std::min(shortest, run.samples.size());
  return shortest / 10;
}

std::size_t summaries_at_once(std::size_t draws) { return draws <= kSmallSummaryDraws ? 0 : 2; }

namespace {

std::string mebibytes(unsigned long long bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

}  // namespace

void refuse_oversized_reading(const std::vector<unsigned long long>& file_bytes, unsigned long long available_bytes) {
  unsigned long long total = 0;
  for (const unsigned long long b : file_bytes) total += b;
  // A file's text and its columns (about as large) are held together while it is read.
  if (total > available_bytes / 2) {
    throw SummaryError("the sample files hold " + mebibytes(total) + "; reading them needs about " +
                       mebibytes(2 * total) + ", more than the " + mebibytes(available_bytes) +
                       " of memory available");
  }
}

void refuse_oversized_summary(std::size_t chains, std::size_t length, std::size_t quantities,
                              unsigned long long available_bytes) {
  const unsigned long long draws = static_cast<unsigned long long>(chains) * length;
  const std::size_t limit = summaries_at_once(draws);
  const unsigned long long at_once = limit == 0 ? quantities : std::min(limit, quantities);
  const unsigned long long needed = at_once * kSummaryBytesPerDraw * draws;
  if (needed > available_bytes) {
    throw SummaryError("summarising " + std::to_string(draws) + " draws of each quantity (" +
                       std::to_string(chains) + " chains of " + std::to_string(length) + ") needs about " +
                       mebibytes(needed) + " beyond the samples, more than the " + mebibytes(available_bytes) +
                       " of memory available");
  }
}

namespace {

// The columns of RUN.rates to summarise: those of the runs when every run has the file
// with the same columns (empty, with a note, when only some have it or their columns
// differ).
RatesRecord shared_rates(Analysis& a) {
  const auto with = std::count_if(a.runs.begin(), a.runs.end(), [](const Run& r) { return r.samples.has_rates(); });
  if (with == 0) return {};
  if (with != static_cast<std::ptrdiff_t>(a.runs.size())) {
    a.notes.push_back("only " + std::to_string(with) + " of the " + std::to_string(a.runs.size()) +
                      " runs have a rates file (RUN.rates): the rates are not summarised");
    return {};
  }
  const RatesRecord& first = a.runs.front().samples.rates;
  for (const Run& run : a.runs) {
    const RatesRecord& r = run.samples.rates;
    if (r.names != first.names || r.loci != first.loci) {
      const auto columns = [](const RatesRecord& x) {
        std::string text;
        for (const std::string& n : x.names) text += " " + n;
        return text;
      };
      a.notes.push_back("the rates files name different columns (" + a.runs.front().name + ".rates:" +
                        columns(first) + "; " + run.name + ".rates:" + columns(r) +
                        "): the runs estimate different rates, which are not summarised");
      return {};
    }
  }
  RatesRecord names = first;
  names.columns.clear();
  return names;
}

}  // namespace

Analysis analyse(std::vector<Run> runs, const AnalysisOptions& options, std::vector<std::string> notes) {
  constexpr std::size_t kMinimumDraws = 4;  // two per split half
  Analysis a;
  a.runs = std::move(runs);
  a.options = options;
  a.notes = std::move(notes);

  std::size_t shortest = a.runs[0].samples.size();
  std::size_t longest = shortest;
  for (const Run& run : a.runs) {
    const std::size_t size = run.samples.size();
    // Written so that no burn-in, however large, wraps the sum around.
    if (size < kMinimumDraws || size - kMinimumDraws < options.burnin) {
      throw SummaryError(run.name + ": " + std::to_string(size) + " samples leave " +
                       std::to_string(size > options.burnin ? size - options.burnin : 0) +
                       " after a burn-in of " + std::to_string(options.burnin) + "; at least " +
                       std::to_string(kMinimumDraws) + " are needed");
    }
    shortest = std::min(shortest, size);
    longest = std::max(longest, size);
  }
  a.length = shortest - options.burnin;
  if (shortest != longest) {
    a.notes.push_back("the chains have different lengths (" + std::to_string(shortest) + " to " +
                      std::to_string(longest) + " samples): each is cut to its first " +
                      std::to_string(shortest) + " samples");
  }
  if (options.default_burnin) {
    a.notes.push_back("the burn-in is " + std::to_string(options.burnin) +
                      " samples of each chain, a tenth of it (the default: --burnin K drops another number, "
                      "--burnin 0 none)");
  }
  for (const Run& run : a.runs) {
    if (run.settings && run.settings->samples && *run.settings->samples != static_cast<long>(run.samples.size())) {
      a.notes.push_back(run.name + " holds " + std::to_string(run.samples.size()) + " samples where " +
                        run.settings->path + " asks for " + std::to_string(*run.settings->samples) +
                        " (the run may not have finished)");
    }
  }

  if (options.generation_time)
    for (std::size_t c = 0; c < a.runs.size(); ++c)
      a.runs[c].generation_times = generation_time_draws(*options.generation_time, c, a.runs[c].samples.size());
  const auto grown = std::count_if(a.runs.begin(), a.runs.end(), [](const Run& r) { return r.samples.has_demography(); });
  const bool with_growth = grown == static_cast<std::ptrdiff_t>(a.runs.size());
  if (grown > 0 && !with_growth)
    a.notes.push_back("only " + std::to_string(grown) + " of the " + std::to_string(a.runs.size()) +
                      " runs have a demography file (RUN.demography): the growth is not summarised");
  a.quantities = reported_quantities(options.generation_time.has_value(), with_growth, shared_rates(a));
  // A growth rate (or an expansion's start) that the settings fix holds one value in every
  // sample: it is stated, not summarised, so that no verdict calls it a chain that never
  // moved. So is a rate that cannot move (that of a single locus, mean 1).
  std::erase_if(a.quantities, [&](Quantity q) {
    if (q != Quantity::kGrowthRate && q != Quantity::kGrowthStart && !is_rate_column(q)) return false;
    const double first = quantity_value(a.runs.front().samples, 0, q, 1.0);
    for (const Run& run : a.runs)
      for (std::size_t i = 0; i < run.samples.size(); ++i)
        if (quantity_value(run.samples, i, q, 1.0) != first) return false;
    char value[32];
    std::snprintf(value, sizeof value, "%g", first);
    a.notes.push_back(a.info_of(q).label + " is fixed at " + value + " in every sample" +
                      (is_rate_column(q) ? "" : " (no prior given for it)"));
    return true;
  });
  a.summaries.resize(a.quantities.size());
  const NormalScores scores(split_draw_count(a.runs.size(), a.length));
  const std::size_t draws = a.runs.size() * a.length;
  refuse_oversized_summary(a.runs.size(), a.length, a.quantities.size(), available_memory_bytes());
  parallel_for(
      a.quantities.size(), [&](std::size_t k) { a.summaries[k] = summarise(a.draws(a.quantities[k]), &scores); },
      summaries_at_once(draws));
  for (std::size_t k = 0; k < a.quantities.size(); ++k) {
    if (a.summaries[k].nonfinite > 0)
      a.notes.push_back(a.info_of(a.quantities[k]).label + " has " +
                        std::to_string(a.summaries[k].nonfinite) +
                        " draws that are not finite numbers (inf or nan): it is not summarised");
  }
  return a;
}

}  // namespace stepco::summary
