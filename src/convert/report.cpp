// SPDX-License-Identifier: GPL-2.0-or-later
// What stepco-convert writes: the data file, the ids, the report and a parameter file.
#include <algorithm>
#include <cstdio>

#include "convert/convert.hpp"

namespace stepco::convert {

std::string data_file_text(const Conversion& c) {
  std::string text;
  for (const auto& h : c.haplotypes) {
    for (std::size_t k = 0; k < h.size(); ++k) text += (k == 0 ? "" : " ") + std::to_string(h[k]);
    text += '\n';
  }
  return text;
}

std::string ids_file_text(const Conversion& c) {
  std::string text;
  for (const auto& id : c.ids) text += id + '\n';
  return text;
}

std::string format_report(const Conversion& c, const std::string& table_file, const std::string& out_file) {
  std::string r = "read " + table_file + ": cells separated by " + delimiter_name(c.delimiter) + ", ";
  r += c.id_column.empty() ? "no id column (ids are row numbers)" : "ids in column \"" + c.id_column + "\"";
  r += "\nhaplotypes: " + std::to_string(c.rows_read) + " read, " + std::to_string(c.haplotypes.size()) + " kept";
  if (c.dropped_missing > 0) r += ", " + std::to_string(c.dropped_missing) + " dropped for missing values";
  if (c.dropped_microvariant > 0) r += ", " + std::to_string(c.dropped_microvariant) + " dropped for microvariants";
  r += "\ndistinct haplotypes: " + std::to_string(distinct_haplotypes(c)) + "\n";
  r += "loci: " + std::to_string(c.loci.size()) + " (allele range)\n";
  std::size_t width = 0;
  for (const auto& name : c.loci) width = std::max(width, name.size());
  for (std::size_t k = 0; k < c.loci.size(); ++k) {
    int lo = c.haplotypes.front()[k], hi = lo;
    for (const auto& h : c.haplotypes) {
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

std::string params_template(const std::string& data_file) {
  // The priors are those of the shipped example: a mean of 0.0025 mutations per locus per
  // generation, a usual order for Y-STRs, and a population of 10000 on average.
  return "datafile: " + data_file +
         "\n"
         "samples: 15000\n"
         "warmup: 2000\n"
         "Nbetsamp: 10\n"
         "treebetN: 10\n"
         "seed: 1\n"
         "picgap: 0\n"
         "tunemu: 0.0005\n"
         "tuneN: 2000\n"
         "badness: 0.01\n"
         "muprior: gamma(4, 1600)\n"
         "Nprior: gamma(2, 0.0002)\n"
         "\n"
         "Settings to start from. The data inform only theta = 2 N mu; the gamma priors above\n"
         "(mean 0.0025 mutations per locus per generation for mu, 10000 for N) are what turn\n"
         "it into mu, N and the TMRCA in generations: set them from studies of your loci.\n"
         "Run two or more chains, each with another seed, and summarise them together with\n"
         "stepco-summary; lengthen samples and warmup until its verdicts are content.\n";
}

}  // namespace stepco::convert
