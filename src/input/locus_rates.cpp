// SPDX-License-Identifier: GPL-2.0-or-later
// The file of relative mutation rates of the loci (locusrates: FILE), and the names of
// the data's loci beside the data file that its named lines are checked against.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "input/input.hpp"

namespace stepco {

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}


// The lines of a text without their newlines, each with its number from 1.
template <class Each>
void for_each_line(std::string_view text, Each each) {
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    each(++number, text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

DVector parse_locus_rates(std::string_view text, const std::string& name, int nloci,
                          const std::vector<std::string>& locus_names, const std::string& names_file,
                          std::vector<std::string>* given_names) {
  const std::string where = "locusrates: the file " + name;
  std::vector<double> values;
  std::vector<std::string> names;
  bool every_line_named = true;
  for_each_line(text, [&](int number, std::string_view line) {
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) return;
    const std::string at = where + ", line " + std::to_string(number);
    const std::vector<std::string_view> words = split_words(line);
    if (words.size() > 2) fatal_error(at + ": expected a rate, or a locus name and a rate, found " + quote_bytes(line));
    const std::string word(words.back());
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0') fatal_error(at + ": expected a rate, found " + quote_bytes(word));
    if (!std::isfinite(value) || errno == ERANGE) fatal_error(at + ": the rate " + word + " is not a finite number");
    if (!(value > 0.0)) fatal_error(at + ": the rate " + word + " is not above 0; every locus needs a positive rate");
    values.push_back(value);
    if (words.size() == 2) names.emplace_back(words.front());
    else every_line_named = false;
    const int locus = static_cast<int>(values.size());
    if (words.size() == 2 && !locus_names.empty() && locus <= static_cast<int>(locus_names.size()) &&
        words.front() != locus_names[static_cast<std::size_t>(locus - 1)]) {
      fatal_error(at + " names the locus " + quote_bytes(words.front()) + " where locus " + std::to_string(locus) +
                  " of the data is " + quote_bytes(locus_names[static_cast<std::size_t>(locus - 1)]) + " (" +
                  names_file + ")");
    }
  });
  if (static_cast<int>(values.size()) != nloci) {
    fatal_error(where + " holds " + std::to_string(values.size()) + " rates for the " + std::to_string(nloci) +
                " loci of the data; give one a line, in the data file's column order");
  }
  if (given_names != nullptr) *given_names = every_line_named ? names : std::vector<std::string>{};
  // Scaled to mean 1: mu stays the mean rate over the loci.
  double sum = 0.0;
  for (const double v : values) sum += v;
  const double mean = sum / nloci;
  DVector rates(1, nloci);
  for (int i = 1; i <= nloci; ++i) rates[i] = values[static_cast<std::size_t>(i - 1)] / mean;
  return rates;
}

std::vector<std::string> read_locus_names(const std::string& file) {
  std::string text;
  if (!read_file_bytes(file, text)) return {};
  std::vector<std::string> names;
  for_each_line(text, [&](int, std::string_view line) {
    line = trim(line);
    if (!line.empty()) names.emplace_back(line);
  });
  return names;
}

void load_locus_rates(RunParams& params) {
  if (params.locusrates.empty()) return;
  refuse_non_regular_file(params.locusrates, "the locus rates file");
  std::string text;
  if (!read_file_bytes(params.locusrates, text)) {
    fatal_error("locusrates: unable to open " + params.locusrates + ": " + std::strerror(errno));
  }
  params.locus_rates = parse_locus_rates(text, params.locusrates, params.nloci, data_locus_names(params),
                                         params.datafile + ".loci", &params.locus_rate_names);
}

std::vector<std::string> data_locus_names(const RunParams& params) {
  const std::string names_file = params.datafile + ".loci";
  const std::vector<std::string> names = read_locus_names(names_file);
  if (!names.empty() && static_cast<int>(names.size()) != params.nloci) {
    fatal_error("the locus names file " + names_file + " holds " + std::to_string(names.size()) +
                " names for the " + std::to_string(params.nloci) + " loci of the data file " + params.datafile);
  }
  return names;
}

}  // namespace stepco
