// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the data matrix reader on arbitrary file contents. Every input must end either
// in a FatalError or in the matrix a plain second reading of the format gives; anything
// else (a crash, a sanitizer report, another exception, a different matrix) is a finding.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.hpp"
#include "sandbox.hpp"

namespace {

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

struct Expected {
  std::vector<int> values;
  std::size_t columns = 0;
};

// An independent reading of the data format: the first line is split into words that
// must all be unsigned integers; after it, unsigned integers are taken until the first
// byte that is neither white space nor a digit, which must not be followed by any digit;
// no value may exceed 100000. With `missing` (missing: 1) a "?" followed by white space
// or the end is a missing allele wherever a value may stand (any other "?" is refused),
// and a haplotype or a locus of missing alleles only is refused. Empty when the reader
// must fail.
std::optional<Expected> reference(std::string_view text, bool missing) {
  Expected e;
  std::size_t p = 0;
  const auto number = [&](std::size_t& at) -> std::optional<int> {
    long long v = 0;
    for (; at < text.size() && digit(text[at]); ++at) {
      v = v * 10 + (text[at] - '0');
      if (v > INT_MAX) return std::nullopt;
    }
    if (v > 100000) return std::nullopt;  // repeat counts above 100000 are refused
    return static_cast<int>(v);
  };
  // A "?" at p: true and p past it when it is a missing allele, false when refused.
  const auto mark = [&](std::size_t& at) {
    ++at;
    if (at < text.size() && !white(text[at])) return false;
    e.values.push_back(stepco::kSummedOutAllele);
    return true;
  };
  const std::size_t eol = std::min(text.find('\n'), text.size());
  while (p < eol) {
    if (white(text[p])) {
      ++p;
      continue;
    }
    if (missing && text[p] == '?') {
      if (!mark(p)) return std::nullopt;
      continue;
    }
    if (!digit(text[p])) return std::nullopt;
    const auto v = number(p);
    if (!v) return std::nullopt;
    e.values.push_back(*v);
  }
  if (e.values.empty()) return std::nullopt;
  e.columns = e.values.size();
  for (p = eol; p < text.size();) {
    if (white(text[p])) {
      ++p;
    } else if (missing && text[p] == '?') {
      if (!mark(p)) return std::nullopt;
    } else if (digit(text[p])) {
      const auto v = number(p);
      if (!v) return std::nullopt;
      e.values.push_back(*v);
    } else {
      // A foreign character is the end of the data only when no digit follows it: values
      // after it would otherwise be lost without a word.
      for (std::size_t q = p; q < text.size(); ++q) {
        if (digit(text[q])) return std::nullopt;
      }
      break;
    }
  }
  if (missing) {
    // Cells past the values (a short last row) are missing too.
    const std::size_t c = e.columns, rows = (e.values.size() + c - 1) / c;
    const auto cell = [&](std::size_t r, std::size_t k) {
      const std::size_t i = r * c + k;
      return i < e.values.size() ? e.values[i] : stepco::kSummedOutAllele;
    };
    for (std::size_t r = 0; r < rows; ++r) {
      bool any = false;
      for (std::size_t k = 0; k < c; ++k) any = any || cell(r, k) != stepco::kSummedOutAllele;
      if (!any) return std::nullopt;
    }
    for (std::size_t k = 0; k < c; ++k) {
      bool any = false;
      for (std::size_t r = 0; r < rows; ++r) any = any || cell(r, k) != stepco::kSummedOutAllele;
      if (!any) return std::nullopt;
    }
  }
  return e;
}

// Reads `text` with the reader (missing: 1 or not) and compares with the reference.
void check(std::string_view text, bool missing) {
  using stepco::fuzz::fail;
  const std::string mode = missing ? " (missing: 1)" : "";
  const std::optional<Expected> want = reference(text, missing);
  int rows = -7;
  int cols = -7;
  stepco::IntMatrix m;
  try {
    stepco::CollectedMessages messages;
    m = stepco::parse_integer_matrix(text, rows, cols, messages, missing);
  } catch (const stepco::FatalError&) {
    if (want) fail("a readable data file was rejected" + mode);
    return;
  }
  if (!want) fail("an unreadable data file was accepted" + mode);

  const std::size_t n = want->values.size();
  const std::size_t c = want->columns;
  if (static_cast<std::size_t>(cols) != c || static_cast<std::size_t>(rows) != (n + c - 1) / c) {
    fail("wrong shape " + std::to_string(rows) + "x" + std::to_string(cols) + mode);
  }
  if (m.rows() != rows || m.cols() != cols) fail("matrix shape differs from the reported one" + mode);
  // Unfilled cells of the last row are missing: -1 to be filled, or summed out.
  const int unfilled = missing ? stepco::kSummedOutAllele : -1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * c; ++i) {
    const int got = m[static_cast<int>(i / c) + 1][static_cast<int>(i % c) + 1];
    const int expect = i < n ? want->values[i] : unfilled;
    if (got != expect) fail("cell " + std::to_string(i + 1) + " holds " + std::to_string(got) + mode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stepco::fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, false);
  check(text, true);
  return 0;
}
