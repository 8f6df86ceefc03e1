// SPDX-License-Identifier: GPL-2.0-or-later
// The data matrix reader: one haplotype per row, one locus per column. The first line
// fixes the number of columns; after it the values fill the rows whatever the layout.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "input/input.hpp"

namespace stepco {

namespace {

// Where a data file that is really a table is pointed to.
constexpr const char* kOnlyNumbers =
    "the data must hold only whole numbers and white space (stepco-convert turns tables with headers, "
    "missing values or microvariants into data files)";

// Reads the run of digits at the cursor (its first character is a digit) as an int.
int read_unsigned(ByteStream& in, std::string_view text, const std::string& label) {
  const std::size_t start = in.pos;
  long long value = 0;
  while (is_digit(in.peek())) {
    value = value * 10 + (in.get() - '0');
    if (value > INT_MAX) {
      fatal_error(label + " holds a value too large for an integer at line " +
                  std::to_string(line_of(text, start)) + ": " + describe_token(text, start));
    }
  }
  if (value > kMaxRepeatCount) {
    fatal_error(label + " holds the repeat count " + std::to_string(value) + " at line " +
                std::to_string(line_of(text, start)) + ", above the largest supported count of " +
                std::to_string(kMaxRepeatCount));
  }
  return static_cast<int>(value);
}

// "the data file NAME, line L, column C" for byte `pos`.
std::string where(const std::string& label, std::string_view text, std::size_t pos) {
  return label + ", line " + std::to_string(line_of(text, pos)) + ", column " + std::to_string(column_of(text, pos));
}

void store(std::vector<int>& values, int value) {
  // Each value takes at least one byte of the file, so this can only fail on a file
  // larger than the int range or when memory runs out.
  if (values.size() >= static_cast<std::size_t>(INT_MAX)) fatal_error("error reallocating data");
  try {
    values.push_back(value);
  } catch (const std::bad_alloc&) {
    fatal_error("error reallocating data");
  }
}

// Why a character other than a digit is refused: a "?" is a missing allele, which only
// missing: 1 reads; anything else points to stepco-convert.
std::string refusal_hint(int c) {
  if (c == '?') {
    return "a missing allele written '?' needs 'missing: 1' in the parameter file, which sums it out of the "
           "likelihood";
  }
  return kOnlyNumbers;
}

// With missing: 1, the cursor stands just after a "?": it must stand alone.
void refuse_attached_mark(const ByteStream& in, std::string_view text, const std::string& label) {
  const int next = in.peek();
  if (next != kEof && !is_white(next)) {
    fatal_error(where(label, text, in.pos - 1) + ": a missing allele '?' must stand alone, but " +
                describe_char(next) + " follows it");
  }
}

// With missing: 1, a haplotype or a locus without a single allele is refused: the one
// has no data at all, and the other would leave its ancestral alleles with nothing to
// hold them (an improper posterior). `first` is the position of each row's first value.
void refuse_empty_rows_and_loci(const IntMatrix& m, int rows, int columns, const std::vector<std::size_t>& first,
                                std::string_view text, const std::string& label) {
  for (int r = 1; r <= rows; ++r) {
    bool any = false;
    for (int c = 1; c <= columns && !any; ++c) any = !summed_out(m[r][c]);
    if (!any) {
      fatal_error(label + ", line " + std::to_string(line_of(text, first[static_cast<std::size_t>(r - 1)])) +
                  ": haplotype " + std::to_string(r) + " has no allele, only missing ones ('?'); leave it out");
    }
  }
  for (int c = 1; c <= columns; ++c) {
    bool any = false;
    for (int r = 1; r <= rows && !any; ++r) any = !summed_out(m[r][c]);
    if (!any) {
      fatal_error(label + ": locus " + std::to_string(c) +
                  " has no allele, only missing ones ('?') in every haplotype; leave it out");
    }
  }
}

IntMatrix parse_matrix(std::string_view text, int& rows, int& columns, const std::string& label,
                       MessageSink& messages, bool missing) {
  ByteStream in{text};
  std::vector<int> values;
  values.reserve(1000);
  // With missing: 1, where each value starts (for the messages about a row).
  std::vector<std::size_t> starts;
  const auto take_mark = [&] {
    refuse_attached_mark(in, text, label);
    starts.push_back(in.pos - 1);
    store(values, kSummedOutAllele);
  };
  const auto take_value = [&] {
    in.unget();
    if (missing) starts.push_back(in.pos);
    store(values, read_unsigned(in, text, label));
  };

  // First line: the values on it fix the number of columns.
  for (;;) {
    const int c = skip_blanks_in_line(in);
    if (is_digit(c)) {
      take_value();
    } else if (missing && c == '?') {
      take_mark();
    } else if (c == '\n' || c == kEof) {
      break;
    } else {
      fatal_error("This file shopuld just contain integers\n" + where(label, text, in.pos - 1) + ": the character " +
                  describe_char(c) + " is not part of a whole number; " + refusal_hint(c));
    }
  }
  if (values.empty()) {
    fatal_error("the first line of " + label +
                " holds no integer; it must hold the first haplotype, one value per locus");
  }
  columns = static_cast<int>(values.size());

  // Rest of the file: values in any layout, up to the end or the first other character.
  for (;;) {
    const int c = skip_blanks(in);
    if (is_digit(c)) {
      take_value();
    } else if (missing && c == '?') {
      take_mark();
    } else {
      if (c != kEof) {
        const std::size_t at = in.pos - 1;
        // Values after the character would be lost without a word: a missing value or a
        // microvariant in row 4 of 185 would leave a run on 4 haplotypes.
        if (std::any_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                        [](char d) { return is_digit(static_cast<unsigned char>(d)); })) {
          fatal_error(where(label, text, at) + ": the character " + describe_char(c) +
                      " is not part of a whole number, and values follow it; " + refusal_hint(c));
        }
        messages.out("WARNING reading " + label + " stopped at line " + std::to_string(line_of(text, at)) +
                     " at the character " + describe_char(c) + " after " + std::to_string(values.size()) +
                     " values; the rest of the file is ignored\n");
      }
      break;
    }
  }

  const std::size_t count = values.size();
  const std::size_t ncol = static_cast<std::size_t>(columns);
  rows = static_cast<int>(count / ncol);
  if (count % ncol != 0) {
    messages.out("WARNING the file does not *fill* out the matrix\n");
    ++rows;
  }

  // Cells of a partly filled last row are missing alleles: filled by the starting
  // genealogy, or with missing: 1 summed out as a "?" is.
  IntMatrix m(rows, columns, missing ? kSummedOutAllele : -1);
  for (std::size_t v = 0; v < count; ++v) {
    m[static_cast<int>(v / ncol) + 1][static_cast<int>(v % ncol) + 1] = values[v];
  }
  if (missing) {
    std::vector<std::size_t> first;
    for (std::size_t v = 0; v < count; v += ncol) first.push_back(starts[v]);
    refuse_empty_rows_and_loci(m, rows, columns, first, text, label);
  }
  return m;
}

}  // namespace

IntMatrix parse_integer_matrix(std::string_view text, int& rows, int& columns, MessageSink& messages,
                               bool missing) {
  return parse_matrix(text, rows, columns, "the data file", messages, missing);
}

IntMatrix readintegermatrix(const std::string& name, int& rows, int& columns, MessageSink& messages,
                            bool missing) {
  refuse_non_regular_file(name, "the data file");
  std::string text;
  if (!read_file_bytes(name, text)) fatal_error("error opening input file\n" + name + ": " + std::strerror(errno));
  return parse_matrix(text, rows, columns, "the data file " + name, messages, missing);
}

}  // namespace stepco
