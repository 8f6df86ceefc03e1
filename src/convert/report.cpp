// SPDX-License-Identifier: GPL-2.0-or-later
// What stepco-convert writes: the data file, the ids, the report and a parameter file.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "convert/convert.hpp"

namespace stepco::convert {

std::string data_file_text(const Conversion& c) {
  std::string text;
  for (const auto& h : c.haplotypes) {
    for (std::size_t k = 0; k < h.size(); ++k)
      text += (k == 0 ? "" : " ") + (h[k] == kMissingCount ? std::string("?") : std::to_string(h[k]));
    text += '\n';
  }
  return text;
}

std::string ids_file_text(const Conversion& c) {
  std::string text;
  for (const auto& id : c.ids) text += id + '\n';
  return text;
}

std::string loci_file_text(const Conversion& c) {
  std::string text;
  for (const auto& name : c.locus_names) text += name + '\n';
  return text;
}

std::string format_report(const Conversion& c, const std::string& table_file, const std::string& out_file) {
  std::string r = "read " + table_file + ": cells separated by " + delimiter_name(c.delimiter) + ", ";
  r += c.id_column.empty() ? "no id column (ids are row numbers)" : "ids in column \"" + c.id_column + "\"";
  r += "\nhaplotypes: " + std::to_string(c.rows_read) + " read, " + std::to_string(c.haplotypes.size()) + " kept";
  if (c.dropped_missing > 0) r += ", " + std::to_string(c.dropped_missing) + " dropped for missing values";
  if (c.dropped_microvariant > 0) r += ", " + std::to_string(c.dropped_microvariant) + " dropped for microvariants";
  if (c.kept_missing > 0) r += "; " + std::to_string(c.kept_missing) + " allele(s) kept missing (?)";
  r += "\ndistinct haplotypes: " + std::to_string(distinct_haplotypes(c)) + "\n";
  r += "loci: " + std::to_string(c.loci.size()) + " (allele range)\n";
  std::size_t width = 0;
  for (const auto& name : c.loci) width = std::max(width, name.size());
  for (std::size_t k = 0; k < c.loci.size(); ++k) {
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (const auto& h : c.haplotypes) {
      if (h[k] == kMissingCount) continue;  // kept missing
      lo = std::min(lo, h[k]);
      hi = std::max(hi, h[k]);
    }
    r += "  " + c.loci[k] + std::string(width - c.loci[k].size() + 2, ' ') + std::to_string(lo) + "-" +
         std::to_string(hi) + "\n";
  }
  for (const auto& note : c.notes) r += "note: " + note + "\n";
  r += "wrote " + out_file + " (" + std::to_string(c.haplotypes.size()) + " haplotypes x " +
       std::to_string(c.loci.size()) + " loci) and " + out_file + ".ids\n";
  return r;
}

namespace {

// The schedule: chains of kPerCell x haplotypes x (kLociOffset + loci) samples, rounded
// up to kRound and at least kLeast, a warm-up of 1/kWarmupShare of that, kTrees
// genealogies recorded a chain and a checkpoint every kCheckpoint iterations.
constexpr long kPerCell = 7, kLociOffset = 10, kRound = 1000, kLeast = 2000, kWarmupShare = 5, kTrees = 250,
               kCheckpoint = 2000;

std::string str(long v) { return std::to_string(v); }

}  // namespace

Schedule recommended_schedule(std::size_t haplotypes, std::size_t loci) {
  // The genealogy moves change one node at a time, so the iterations a chain needs grow
  // with the haplotypes; more loci slow the mixing a little. Four chains of this length
  // agree (R-hat below 1.01, bulk-ESS of the tree height and the log-likelihood above
  // 1000) on the shipped 185 Danish haplotypes at 10 loci, which mix some three times
  // more slowly than simulated data of their size, and on simulated 300 x 20 data.
  const long wanted = kPerCell * static_cast<long>(haplotypes) * (kLociOffset + static_cast<long>(loci));
  Schedule s;
  s.samples = std::max(kLeast, (wanted + kRound - 1) / kRound * kRound);
  s.warmup = s.samples / kWarmupShare;
  s.treegap = s.samples / kTrees;
  s.checkpoint = kCheckpoint;
  return s;
}

std::string params_template(const std::string& data_file, const Conversion& c, const std::string& rates_file) {
  const Schedule s = recommended_schedule(c.haplotypes.size(), c.loci.size());
  // The notes below the settings are no keys (no word of them is followed by a colon),
  // so stepco reads past them. The priors are those of the shipped example: a mean of
  // 0.0025 mutations per locus per generation, a usual order for Y-STRs, and a
  // population of 10000 on average.
  return "datafile: " + data_file + (rates_file.empty() ? std::string() : "\nlocusrates: " + rates_file) +
         (c.kept_missing > 0 ? "\nmissing: 1" : "") +
         "\nsamples: " + str(s.samples) + "\nwarmup: " + str(s.warmup) +
         "\n"
         "Nbetsamp: 10\n"
         "treebetN: 10\n"
         "seed: 1\n"
         "rescale: 1\n"
         "adapt: 1\n"
         "jointnode: 1\n"
         "picgap: 0\n"
         "treegap: " +
         str(s.treegap) + "\ncheckpoint: " + str(s.checkpoint) +
         "\n"
         "tunemu: 0.0005\n"
         "tuneN: 2000\n"
         "badness: 0.01\n"
         "muprior: gamma(4, 1600)\n"
         "Nprior: gamma(2, 0.0002)\n"
         "\n"
         "Settings to start from, for " +
         std::to_string(c.haplotypes.size()) + " haplotypes at " + std::to_string(c.loci.size()) +
         " loci.\n"
         "\n"
         "The schedule. Each chain draws " + str(kPerCell) + " x haplotypes x (" + str(kLociOffset) +
         " + loci) samples,\nrounded up to a multiple of " + str(kRound) + " and at least " + str(kLeast) +
         ", after a warm-up of 1/" + str(kWarmupShare) +
         " of that\n"
         "in which adapt tunes the steps of the moves; rescale and jointnode add the moves that\n"
         "carry the chain along the ridges of the posterior and through the upper tree. Four\n"
         "such chains of the shipped 185 Danish haplotypes at 10 loci agree (R-hat below 1.01)\n"
         "in some 30 to 40 CPU seconds each. treegap records " + str(kTrees) +
         " genealogies a chain, for\n"
         "the trees of stepco-summary (--trees, --summary-tree); checkpoint saves the run every\n" +
         str(kCheckpoint) +
         " iterations, so that a stopped run goes on with stepco --resume.\n"
         "\n"
         "For a longer run (when a verdict of stepco-summary asks for one, or for tighter\n"
         "estimates) multiply samples, warmup and treegap by the same factor, in the files of\n"
         "every chain.\n"
         "\n"
         "The priors. The data inform only theta = 2 N mu; the gamma priors above (mean\n"
         "0.0025 mutations per locus per generation for mu, 10000 for N) are what turn it\n"
         "into mu, N and the TMRCA in generations; set them from studies of your loci.\n"
         "\n"
         "Run four chains, each with another seed, and summarise them together with\n"
         "stepco-summary.\n";
}

}  // namespace stepco::convert
