// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the sample-file reader of stepco-summary on arbitrary text. Every input must end
// in a SummaryError naming the file, or in columns that a plain second reading of the
// text confirms: one sample per line, six numbers each, each the value strtod gives. A
// line of six well-formed finite numbers in range, the last four above 0, must never be
// refused, and no other line accepted.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.hpp"
#include "summary/runs/sample_file.hpp"
#include "summary/common/summary_error.hpp"

namespace {

using stepco::fuzz::fail;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool same_letters(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// What a sample line may hold: a decimal real with an optional sign and exponent, or
// inf, infinity, nan, nan(...) as "%g" and other tools write them.
bool well_formed(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::string_view rest = t.substr(i);
  if (same_letters(rest, "inf") || same_letters(rest, "infinity") || same_letters(rest, "nan")) return true;
  if (rest.size() > 4 && same_letters(rest.substr(0, 4), "nan(") && rest.back() == ')') {
    for (const char c : rest.substr(4, rest.size() - 5)) {
      if (!(digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
  }
  std::size_t digits = 0;
  for (; i < t.size() && digit(t[i]); ++i) ++digits;
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && digit(t[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    for (; i < t.size() && digit(t[i]); ++i) ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

struct Token {
  std::string text;
  double value = 0;
  bool in_range = true;  // strtod met neither overflow nor underflow
};

// The lines of the text split at '\n' (a final newline ends the last line), each split
// into tokens at blanks.
std::vector<std::vector<Token>> lines_of(std::string_view text) {
  std::vector<std::vector<Token>> lines;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t end = text.find('\n', p);
    if (end == std::string_view::npos) break;  // an unfinished last line is not read
    std::vector<Token> tokens;
    for (std::size_t i = p; i < end;) {
      if (blank(text[i])) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < end && !blank(text[i])) ++i;
      Token t{std::string(text.substr(start, i - start))};
      if (t.text.find('\0') == std::string::npos) {
        errno = 0;
        t.value = std::strtod(t.text.c_str(), nullptr);
        t.in_range = errno != ERANGE;
      }
      tokens.push_back(std::move(t));
    }
    lines.push_back(std::move(tokens));
    p = end + 1;
  }
  return lines;
}

bool same_double(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto lines = lines_of(text);
  bool readable = !lines.empty();
  for (const auto& line : lines) {
    if (line.size() != 6) readable = false;
    for (std::size_t c = 0; c < line.size(); ++c) {
      const Token& t = line[c];
      readable = readable && t.text.find('\0') == std::string::npos && well_formed(t.text) && t.in_range &&
                 std::isfinite(t.value) && (c < 2 || t.value > 0);
    }
  }

  stepco::summary::SampleFile file;
  try {
    file = stepco::summary::parse_sample_text("run", text);
  } catch (const stepco::summary::SummaryError& e) {
    if (std::strncmp(e.what(), "run:", 4) != 0) fail(std::string("message does not name the file: ") + e.what());
    if (readable) fail(std::string("a readable sample file was refused: ") + e.what());
    return 0;
  }

  if (file.size() != lines.size()) fail("sample count differs from the line count");
  for (const auto& column : file.columns) {
    if (column.size() != lines.size()) fail("columns of different lengths");
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() != 6) fail("line " + std::to_string(i + 1) + " without six numbers was accepted");
    for (std::size_t c = 0; c < 6; ++c) {
      const Token& t = lines[i][c];
      if (!well_formed(t.text)) fail("accepted the malformed number '" + t.text + "'");
      if (t.in_range && !same_double(file.columns[c][i], t.value)) fail("'" + t.text + "' read as another value");
      if (!std::isfinite(file.columns[c][i]) || (c >= 2 && !(file.columns[c][i] > 0)))
        fail("accepted the value '" + t.text + "' in column " + std::to_string(c + 1));
    }
  }
  return 0;
}
