// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/sample_file.hpp"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string_view>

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
  const char* count_word;
  const char* line_name;  // "a sample line"
};
constexpr LineShape kSampleLine{kColumnCount, "six", "a sample line"};
constexpr LineShape kDemographyLine{kDemographyCount + 1, "five", "a demography line"};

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

void parse_demography_text(const std::string& path, const std::string& text, SampleFile& file) {
  for (auto& column : file.demography) {
    column.clear();
    column.reserve(file.size());
  }
  std::size_t pos = 0;
  std::size_t line_number = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written, as in the sample file
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (line_number == 1 && line.starts_with('#')) continue;
    if (line_number == 1) throw SummaryError(path + ":1: expected the '#' header line of a demography file");
    const std::size_t sample = file.demography[0].size() + 1;
    if (sample > file.size()) {
      throw SummaryError(path + ":" + std::to_string(line_number) + ": more samples than the " +
                         std::to_string(file.size()) + " of the sample file " + file.path);
    }
    std::array<double, kDemographyCount + 1> values{};
    std::array<std::string_view, kDemographyCount + 1> tokens{};
    read_numbers(path, line_number, line, kDemographyLine, values.data(), tokens.data());
    for (std::size_t c = 0; c < values.size(); ++c) {
      if (!std::isfinite(values[c]) || values[c] < 0) {
        throw SummaryError(path + ":" + std::to_string(line_number) + ": " + kDemographyNames[c] + " (column " +
                           std::to_string(c + 1) + ") is " + quoted_token(tokens[c]) +
                           ", not a finite number of at least 0");
      }
    }
    if (values[0] != static_cast<double>(sample)) {
      throw SummaryError(path + ":" + std::to_string(line_number) + ": the sample number is " +
                         quoted_token(tokens[0]) + " where sample " + std::to_string(sample) + " is due");
    }
    for (std::size_t c = 0; c < kDemographyCount; ++c) file.demography[c].push_back(values[c + 1]);
  }
  if (file.demography[0].size() != file.size()) {
    throw SummaryError(path + ":" + std::to_string(line_number + 1) + ": the file ends after " +
                       std::to_string(file.demography[0].size()) + " samples where the sample file " +
                       file.path + " holds " + std::to_string(file.size()));
  }
}

void read_demography_file(const std::string& path, SampleFile& file) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  try {
    parse_demography_text(path, read_text(path, "the demography file"), file);
  } catch (const std::bad_alloc&) {
    throw SummaryError(path + ": the demography does not fit in memory");
  }
}

}  // namespace stepco::summary
