// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a sample file: one line per recorded sample, six numbers each.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace stepco::summary {

// Positions of the six numbers on a sample line.
enum Column : std::size_t {
  kLogCoalescentDensity = 0,
  kLogLikelihood = 1,
  kMu = 2,
  kN = 3,
  kTreeHeight = 4,
  kTreeLength = 5,
  kColumnCount = 6
};

// Positions of the numbers on a line of RUN.demography, after the sample number.
enum DemographyColumn : std::size_t {
  kGrowthRate = 0,
  kGrowthStart = 1,
  kStartSize = 2,
  kGrowthPerGeneration = 3,
  kDemographyCount = 4
};

// From RUN.rates (runs that estimate the relative rates of the loci, the multi-step
// probability P, or both): the columns after the sample number and a value per sample in
// each.
struct RatesRecord {
  std::vector<std::string> names;  // as the header names them: the loci, then "multistep" where P is estimated
  std::size_t loci = 0;            // the first `loci` columns are the loci's relative rates
  std::vector<double> given;       // the "# given:" line: each locus's prior mean rate
  std::vector<std::vector<double>> columns;  // by column
  bool empty() const { return names.empty(); }
};

// The name of the multi-step probability's column in RUN.rates.
inline constexpr const char* kMultistepColumn = "multistep";

// The samples of one run, stored by column.
struct SampleFile {
  std::string path;
  std::array<std::vector<double>, kColumnCount> columns;
  // From RUN.demography (runs with growth), a value per sample in each column; empty
  // without that file.
  std::array<std::vector<double>, kDemographyCount> demography;
  bool has_demography() const { return !demography[0].empty(); }
  RatesRecord rates;  // empty without RUN.rates
  bool has_rates() const { return !rates.empty(); }
  // A last line without its newline is one still being written: left out, and its
  // number kept here for a note.
  std::size_t unfinished_line = 0;
  std::size_t size() const { return columns[0].size(); }
};

// Parses sample-file text; `path` only names the file in error messages. Only whole
// lines are read: a last line without its newline is ignored (unfinished_line), even
// when its numbers would parse. Throws SummaryError "PATH:LINE: ..." for a line that is
// not exactly six finite numbers (mu, N, the tree height and length above 0), naming the
// value, and "PATH: ..." for text without any sample.
SampleFile parse_sample_text(const std::string& path, const std::string& text);

// Reads and parses the file; an unreadable file is an SummaryError too.
SampleFile read_sample_file(const std::string& path);

// Parses the text of RUN.demography into file.demography: a '#' header line, then one
// line per sample, "SAMPLE BETA T SIZE GROWTH", all finite and not negative, as many
// whole lines as the sample file holds. Throws SummaryError "PATH:LINE: ..." otherwise.
void parse_demography_text(const std::string& path, const std::string& text, SampleFile& file);

// Reads RUN.demography beside the sample file when it is there; nothing when it is not.
void read_demography_file(const std::string& path, SampleFile& file);

// Parses the text of RUN.rates into file.rates: a '#' header line; where locus rates are
// estimated, "# given: R1 R2 ..." (positive); the column line "sample NAME ...", naming
// one locus per given rate and then "multistep" where P is estimated; then one line per
// sample, "SAMPLE R1 ... [P]", the rates positive and finite, 0 <= P < 1, as many whole
// lines as the sample file holds. Throws SummaryError "PATH:LINE: ..." otherwise.
void parse_rates_text(const std::string& path, const std::string& text, SampleFile& file);

// Reads RUN.rates beside the sample file when it is there; nothing when it is not.
void read_rates_file(const std::string& path, SampleFile& file);

// "RUN:LINE: the last line has no newline ..." for a file with an unfinished line.
std::string unfinished_line_note(const SampleFile& file);

}  // namespace stepco::summary
