// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/sample_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

#include "input/input.hpp"
#include "summary/common/summary_error.hpp"

namespace stepco::summary {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one number filling the whole token. from_chars takes what "%g" writes,
// "inf" and "nan" included, and never depends on the locale.
bool parse_number(std::string_view token, double& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') {
    ++first;  // from_chars rejects a leading '+'
    if (first != last && *first == '-') return false;  // else "+-1" would read as -1
  }
  auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last;
}

// What each column may hold: every number finite; mu, N and the two tree sizes above 0,
// as a sampled state always has them.
struct ColumnRule {
  const char* name;
  bool positive;
};
constexpr std::array<ColumnRule, kColumnCount> kColumnRules = {{{"the log coalescent density", false},
                                                                {"the log-likelihood", false},
                                                                {"mu", true},
                                                                {"N", true},
                                                                {"the tree height", true},
                                                                {"the total branch length", true}}};

std::string quoted_token(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string shown(token.substr(0, kShown));
  if (token.size() > kShown) shown += "...";
  return "'" + shown + "'";
}

// A line of numbers: how many it holds, spelt out for messages.
struct LineShape {
  std::size_t count;
  std::string count_word;
  const char* line_name;  // "a sample line"
};
const LineShape kSampleLine{kColumnCount, "six", "a sample line"};
const LineShape kDemographyLine{kDemographyCount + 1, "five", "a demography line"};

// Splits `line` at blanks into exactly shape.count numbers, with their tokens; throws
// "PATH:LINE: ..." for a token that is not a number or another count.
void read_numbers(const std::string& path, std::size_t line_number, std::string_view line, const LineShape& shape,
                  double* values, std::string_view* tokens) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    std::string_view token = line.substr(start, i - start);
    if (count >= shape.count) {
      ++count;
      continue;  // only counted, for the message below
    }
    if (!parse_number(token, values[count])) {
      throw SummaryError(path + ":" + std::to_string(line_number) + ": " + quoted_token(token) + " is not a number (" +
                         shape.line_name + " holds " + shape.count_word + " numbers)");
    }
    tokens[count] = token;
    ++count;
  }
  if (count != shape.count) {
    throw SummaryError(path + ":" + std::to_string(line_number) + ": expected " + shape.count_word +
                       " numbers, found " + std::to_string(count));
  }
}

}  // namespace

SampleFile parse_sample_text(const std::string& path, const std::string& text) {
  SampleFile file;
  file.path = path;
  // A full line is about 60 characters; reserving avoids regrowing a million-line chain.
  for (auto& column : file.columns) column.reserve(text.size() / 48 + 1);

  std::size_t pos = 0;
  std::size_t line_number = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      // stepco writes each line whole with its newline; text after the last newline is
      // a line of a run still being written, whose last number may be cut short.
      file.unfinished_line = line_number + 1;
      break;
    }
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    ++line_number;

    std::array<double, kColumnCount> values{};
    std::array<std::string_view, kColumnCount> tokens{};
    read_numbers(path, line_number, line, kSampleLine, values.data(), tokens.data());
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      const ColumnRule& rule = kColumnRules[c];
      const bool finite = std::isfinite(values[c]);
      if (!finite || (rule.positive && !(values[c] > 0))) {
        throw SummaryError(path + ":" + std::to_string(line_number) + ": " + rule.name + " (column " +
                           std::to_string(c + 1) + ") is " + quoted_token(tokens[c]) + ", not a " +
                           (rule.positive ? "positive " : "") + "finite number");
      }
      file.columns[c].push_back(values[c]);
    }
  }
  if (file.size() == 0) {
    throw SummaryError(path + ": the sample file holds no samples" +
                       (file.unfinished_line != 0 ? " (only a line without its newline: the run may still be starting)"
                                                  : ""));
  }
  return file;
}

std::string unfinished_line_note(const SampleFile& file) {
  return file.path + ":" + std::to_string(file.unfinished_line) +
         ": the last line has no newline (the run is still being written, or was cut off): it is left out and " +
         std::to_string(file.size()) + " whole lines are read";
}

namespace {

// The whole text of a file; `what` ("the sample file") names it in messages.
std::string read_text(const std::string& path, const std::string& what) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw SummaryError(path + ": cannot open " + what + " (it is a directory)");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw SummaryError(path + ": cannot open " + what + " (" + std::strerror(errno) + ")");
  }
  std::string text;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size >= 0) {
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    in.read(text.data(), size);
    if (!in) throw SummaryError(path + ": cannot read " + what);
  } else {  // a pipe or another stream that cannot seek
    in.clear();
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  return text;
}

constexpr std::array<const char*, kDemographyCount + 1> kDemographyNames = {
    "the sample number", "the growth rate", "the start of growth", "the size at the start", "the growth per generation"};

}  // namespace

SampleFile read_sample_file(const std::string& path) {
  try {
    return parse_sample_text(path, read_text(path, "the sample file"));
  } catch (const std::bad_alloc&) {
    throw SummaryError(path + ": the samples do not fit in memory");
  }
}

namespace {

std::string at_line(const std::string& path, std::size_t line_number) {
  return path + ":" + std::to_string(line_number) + ": ";
}

// The lines of a record beside the sample file (RUN.demography, RUN.rates): header lines,
// then one line per sample, "SAMPLE VALUE ...", read as the sample file is. Only whole
// lines count (a last line without its newline is one still being written); the sample
// numbers run 1, 2, ... and the lines are as many as the sample file's. `header(line_number,
// line)` takes each line before the first sample line and says whether it was one (and
// throws for a bad one); `shape()` is the sample lines' shape, known once the header is
// read; `check(values, tokens, line_number)` throws for a bad value; `store(values)`
// keeps a line; `unfinished_header(line_number)` throws where the file ends before the
// header is whole (`header` never said no).
template <class Header, class Shape, class Check, class Store, class Unfinished>
void read_record_lines(const std::string& path, const std::string& text, const SampleFile& file, Header&& header,
                       Shape&& shape, Check&& check, Store&& store, Unfinished&& unfinished_header) {
  std::size_t pos = 0;
  std::size_t line_number = 0;
  std::size_t samples = 0;
  bool in_header = true;
  std::vector<double> values;
  std::vector<std::string_view> tokens;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written, as in the sample file
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (in_header && header(line_number, line)) continue;
    in_header = false;
    const std::size_t sample = samples + 1;
    if (sample > file.size()) {
      throw SummaryError(at_line(path, line_number) + "more samples than the " + std::to_string(file.size()) +
                         " of the sample file " + file.path);
    }
    const LineShape& line_shape = shape();
    values.assign(line_shape.count, 0.0);
    tokens.assign(line_shape.count, {});
    read_numbers(path, line_number, line, line_shape, values.data(), tokens.data());
    check(values, tokens, line_number);
    if (values[0] != static_cast<double>(sample)) {
      throw SummaryError(at_line(path, line_number) + "the sample number is " + quoted_token(tokens[0]) +
                         " where sample " + std::to_string(sample) + " is due");
    }
    store(values);
    ++samples;
  }
  if (in_header) unfinished_header(line_number + 1);
  if (samples != file.size()) {
    throw SummaryError(at_line(path, line_number + 1) + "the file ends after " + std::to_string(samples) +
                       " samples where the sample file " + file.path + " holds " + std::to_string(file.size()));
  }
}

}  // namespace

void parse_demography_text(const std::string& path, const std::string& text, SampleFile& file) {
  for (auto& column : file.demography) {
    column.clear();
    column.reserve(file.size());
  }
  const auto header = [&](std::size_t line_number, std::string_view line) {
    if (line_number != 1) return false;
    if (!line.starts_with('#')) throw SummaryError(path + ":1: expected the '#' header line of a demography file");
    return true;
  };
  const auto check = [&](const std::vector<double>& values, const std::vector<std::string_view>& tokens,
                         std::size_t line_number) {
    for (std::size_t c = 0; c < values.size(); ++c) {
      if (!std::isfinite(values[c]) || values[c] < 0) {
        throw SummaryError(at_line(path, line_number) + kDemographyNames[c] + " (column " + std::to_string(c + 1) +
                           ") is " + quoted_token(tokens[c]) + ", not a finite number of at least 0");
      }
    }
  };
  const auto store = [&](const std::vector<double>& values) {
    for (std::size_t c = 0; c < kDemographyCount; ++c) file.demography[c].push_back(values[c + 1]);
  };
  read_record_lines(path, text, file, header, [] { return kDemographyLine; }, check, store, [](std::size_t) {});
}

void parse_rates_text(const std::string& path, const std::string& text, SampleFile& file) {
  RatesRecord rates;
  bool given_line = false;
  LineShape shape{0, "", "a rates line"};
  // Line 1 a comment, then "# given: ..." where the loci's rates are estimated, then the
  // column line; the header ends with the column line.
  const auto header = [&](std::size_t line_number, std::string_view line) {
    if (shape.count != 0) return false;
    if (line_number == 1) {
      if (!line.starts_with('#')) throw SummaryError(path + ":1: expected the '#' header line of a rates file");
      return true;
    }
    const std::vector<std::string_view> words = split_words(line);
    if (line_number == 2 && words.size() >= 2 && words[0] == "#" && words[1] == "given:") {
      given_line = true;
      for (std::size_t k = 2; k < words.size(); ++k) {
        double rate = 0;
        if (!parse_number(words[k], rate) || !std::isfinite(rate) || !(rate > 0)) {
          throw SummaryError(at_line(path, 2) + "given rate " + std::to_string(k - 1) + " is " +
                             quoted_token(words[k]) + ", not a positive finite number");
        }
        rates.given.push_back(rate);
      }
      if (rates.given.empty()) throw SummaryError(at_line(path, 2) + "the given line holds no rates");
      return true;
    }
    if (words.empty() || words[0] != "sample") {
      throw SummaryError(at_line(path, line_number) + "expected the column line 'sample NAME ...'" +
                         (line_number == 2 ? " or the line '# given: RATE ...'" : ""));
    }
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string name(words[k]);
      if (std::find(rates.names.begin(), rates.names.end(), name) != rates.names.end())
        throw SummaryError(at_line(path, line_number) + "the column " + name + " is named twice");
      rates.names.push_back(name);
    }
    rates.loci = rates.given.size();
    const std::size_t rest = rates.names.size() - std::min(rates.names.size(), rates.loci);
    const auto loci_end = rates.names.begin() + static_cast<std::ptrdiff_t>(std::min(rates.names.size(), rates.loci));
    const bool loci_named = std::find(rates.names.begin(), loci_end, kMultistepColumn) == loci_end;  // not P
    const bool fits = rates.names.size() >= rates.loci && loci_named &&
                      (rest == 0 || (rest == 1 && rates.names.back() == kMultistepColumn)) && !rates.names.empty();
    if (!fits) {
      const std::string expected =
          given_line ? std::to_string(rates.loci) + " loci (one per given rate on line 2), then '" + kMultistepColumn +
                           "' where P is estimated"
                     : std::string("only '") + kMultistepColumn + "' (without a given line no locus rate is estimated)";
      std::string columns;
      for (const std::string& name : rates.names) columns += (columns.empty() ? "" : " ") + name;
      throw SummaryError(at_line(path, line_number) + "the columns after 'sample' are '" + columns +
                         "' where the file should name " + expected);
    }
    const std::size_t count = rates.names.size() + 1;
    shape.count = count;
    shape.count_word = std::to_string(count);
    rates.columns.assign(rates.names.size(), {});
    for (auto& column : rates.columns) column.reserve(file.size());
    return true;
  };
  const auto check = [&](const std::vector<double>& values, const std::vector<std::string_view>& tokens,
                         std::size_t line_number) {
    const auto refuse = [&](std::size_t c, const std::string& what, const char* should) {
      throw SummaryError(at_line(path, line_number) + what + " (column " + std::to_string(c + 1) + ") is " +
                         quoted_token(tokens[c]) + ", not " + should);
    };
    if (!std::isfinite(values[0]) || values[0] < 0) refuse(0, "the sample number", "a finite number of at least 0");
    for (std::size_t c = 1; c < values.size(); ++c) {
      if (c <= rates.loci) {
        if (!std::isfinite(values[c]) || !(values[c] > 0))
          refuse(c, "the rate of " + rates.names[c - 1], "a positive finite number");
      } else if (!(values[c] >= 0 && values[c] < 1)) {
        refuse(c, "the multi-step probability", "a number from 0 up to (not including) 1");
      }
    }
  };
  const auto store = [&](const std::vector<double>& values) {
    for (std::size_t c = 0; c < rates.columns.size(); ++c) rates.columns[c].push_back(values[c + 1]);
  };
  const auto unfinished = [&](std::size_t line_number) {
    if (shape.count == 0)
      throw SummaryError(at_line(path, line_number) + "the file ends before its column line 'sample NAME ...'");
  };
  read_record_lines(path, text, file, header, [&]() -> const LineShape& { return shape; }, check, store, unfinished);
  file.rates = std::move(rates);
}

namespace {

// A record beside the sample file, parsed by `parse` when it is there; `what` names it
// ("the rates file"), `too_large` says what did not fit in memory.
void read_record_file(const std::string& path, const char* what, const char* too_large, SampleFile& file,
                      void (*parse)(const std::string&, const std::string&, SampleFile&)) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  try {
    parse(path, read_text(path, what), file);
  } catch (const std::bad_alloc&) {
    throw SummaryError(path + ": " + too_large + " not fit in memory");
  }
}

}  // namespace

void read_rates_file(const std::string& path, SampleFile& file) {
  read_record_file(path, "the rates file", "the rates do", file, parse_rates_text);
}

void read_demography_file(const std::string& path, SampleFile& file) {
  read_record_file(path, "the demography file", "the demography does", file, parse_demography_text);
}

}  // namespace stepco::summary
