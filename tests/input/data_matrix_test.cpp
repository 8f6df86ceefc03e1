// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

using testing::messages_of;
using testing::fatal_message;

std::vector<int> cells(const IntMatrix& m) {
  std::vector<int> out;
  for (int r = 1; r <= m.rows(); ++r) {
    for (int c = 1; c <= m.cols(); ++c) out.push_back(m[r][c]);
  }
  return out;
}

const std::string kFill = "WARNING the file does not *fill* out the matrix\n";

struct GoodCase {
  const char* text;
  int rows;
  int cols;
  std::vector<int> cells;
  std::string out;  // everything printed on standard output
};

TEST(ParseIntegerMatrix, FillsRowsWhateverTheLayoutAfterTheFirstLine) {
  const std::vector<GoodCase> cases = {
      {"1 2 3\n4 5 6\n", 2, 3, {1, 2, 3, 4, 5, 6}, ""},
      {"1 2\n3\n4 5 6", 3, 2, {1, 2, 3, 4, 5, 6}, ""},
      {"1 2 3\n4 5 6 7", 3, 3, {1, 2, 3, 4, 5, 6, 7, -1, -1}, kFill},
      // Trailing text with no value after it is dropped with a warning.
      {"1 2 3\n4 5 x", 2, 3, {1, 2, 3, 4, 5, -1},
       "WARNING reading the data file stopped at line 2 at the character 'x' after 5 values; "
       "the rest of the file is ignored\n" + kFill},
      {"1 2\n3 4\n\n\x01 end of data\n\n", 2, 2, {1, 2, 3, 4},
       "WARNING reading the data file stopped at line 4 at the character '\\x01' after 4 values; "
       "the rest of the file is ignored\n"},
      {"1 2\r\n3 4\r\n", 2, 2, {1, 2, 3, 4}, ""},
      {" \t1\t2  \n\n\n  3 4   \n\n", 2, 2, {1, 2, 3, 4}, ""},
      {"7\n8\n9", 3, 1, {7, 8, 9}, ""},
      {"1 2 3", 1, 3, {1, 2, 3}, ""},
      {"0012 100000\n0 3\n", 2, 2, {12, 100000, 0, 3}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int rows = 0;
    int cols = 0;
    IntMatrix m;
    const std::string out = messages_of([&](MessageSink& messages) { m = parse_integer_matrix(c.text, rows, cols, messages); });
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(cols, c.cols);
    EXPECT_EQ(m.rows(), c.rows);
    EXPECT_EQ(m.cols(), c.cols);
    EXPECT_EQ(cells(m), c.cells);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ParseIntegerMatrix, RejectsUnreadableData) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 -2 3\n4 5 6\n",
       "This file shopuld just contain integers\nthe data file, line 1, column 3: the character '-' is not part of a "
       "whole number"},
      {"1.5\n2\n", "This file shopuld just contain integers\nthe data file, line 1, column 2: the character '.'"},
      {"1,2\n3 4\n", "This file shopuld just contain integers\nthe data file, line 1, column 2: the character ','"},
      {"12a 3\n", "This file shopuld just contain integers\nthe data file, line 1, column 3: the character 'a'"},
      // A table's header: pointed to the converter.
      {"DYS19 DYS390\n14 24\n",
       "This file shopuld just contain integers\nthe data file, line 1, column 1: the character 'D' is not part of a "
       "whole number; the data must hold only whole numbers and white space (stepco-convert turns tables"},
      // A character before more values: the values after it would be lost.
      {"1 2 3\n4 5 x 6", "the data file, line 2, column 5: the character 'x' is not part of a whole number, and "
                          "values follow it"},
      {"1 2\n3 -4\n5 6\n", "the data file, line 2, column 3: the character '-'"},
      {"14 24\n15 23\n16 ?\n13 22\n", "the data file, line 3, column 4: the character '?'"},
      {"14 24\n15 23\n16 11.2\n13 22\n", "the data file, line 3, column 6: the character '.'"},
      {"1 2\n3 4\n\n\x01 5\n", "the data file, line 4, column 1: the character '\\x01'"},
      {"1 2\n3 4 # five follows\n5\n", "the data file, line 2, column 5: the character '#'"},
      {"", "the first line of the data file holds no integer"},
      {"\n1 2\n3 4\n", "the first line of the data file holds no integer"},
      {" \t\r\n", "the first line of the data file holds no integer"},
      {"99999999999 1\n2 3\n", "the data file holds a value too large for an integer at line 1: \"99999999999\""},
      {"1 2\n3 2147483648\n", "the data file holds a value too large for an integer at line 2: \"2147483648\""},
      {"1 2\n\n3 100001\n", "the data file holds the repeat count 100001 at line 3, above the largest supported count of 100000"},
  };
  for (const auto& test_case : cases) {
    // Named, not bound: clang before 16 cannot capture a structured binding in a lambda.
    const std::string& text = test_case.first;
    const std::string& message = test_case.second;
    SCOPED_TRACE(text);
    int rows = 0;
    int cols = 0;
    EXPECT_EQ(fatal_message([&](MessageSink& messages) { parse_integer_matrix(text, rows, cols, messages); }).find(message), 0u)
        << fatal_message([&](MessageSink& messages) { parse_integer_matrix(text, rows, cols, messages); });
  }
}

TEST(ParseIntegerMatrix, ManyValuesLandInTheirCells) {
  // 500 rows of 3 loci: more values than the first allocation holds.
  std::string text = "1 1001 2001\n";
  for (int r = 2; r <= 500; ++r) {
    text += std::to_string(r) + (r % 2 == 0 ? " " : "\n") + std::to_string(r + 1000) + " " +
            std::to_string(r + 2000) + "\n";
  }
  int rows = 0;
  int cols = 0;
  CollectedMessages messages;
  const IntMatrix m = parse_integer_matrix(text, rows, cols, messages);
  EXPECT_EQ(messages.out_text, "");
  ASSERT_EQ(cols, 3);
  ASSERT_EQ(rows, 500);
  for (int r = 1; r <= 500; ++r) {
    EXPECT_EQ(m[r][1], r);
    EXPECT_EQ(m[r][2], r + 1000);
    EXPECT_EQ(m[r][3], r + 2000);
  }
}

// Without missing: 1 a "?" is refused where it stands before more values, and the error
// names the key; a short last row's cells stay -1 (filled by the starting genealogy).
// With it a lone "?" and those cells are summed out.
TEST(ParseIntegerMatrix, MissingAllelesWithTheKey) {
  constexpr int M = kSummedOutAllele;
  const std::vector<GoodCase> cases = {
      {"14 ? 9\n? 23 10\n", 2, 3, {14, M, 9, M, 23, 10}, ""},
      {"?\t12\n13 ?\r\n?\n11", 3, 2, {M, 12, 13, M, M, 11}, ""},
      {"1 2 3\n? 5", 2, 3, {1, 2, 3, M, 5, M}, kFill},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int rows = 0;
    int cols = 0;
    IntMatrix m;
    const std::string out =
        messages_of([&](MessageSink& messages) { m = parse_integer_matrix(c.text, rows, cols, messages, true); });
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(cols, c.cols);
    EXPECT_EQ(cells(m), c.cells);
    EXPECT_EQ(out, c.out);
  }
  struct Refused {
    const char* text;
    bool missing;
    const char* message;
  };
  for (const Refused& c : std::vector<Refused>{
           {"14 ? 9\n15 23 10\n", false,
            "This file shopuld just contain integers\nthe data file, line 1, column 4: the character '?' is not part "
            "of a whole number; a missing allele written '?' needs 'missing: 1' in the parameter file"},
           {"14 24\n15 ?\n13 22\n", false,
            "the data file, line 2, column 4: the character '?' is not part of a whole number, and values follow "
            "it; a missing allele written '?' needs 'missing: 1'"},
           {"14 24\n? ?\n13 22\n", true, "the data file, line 2: haplotype 2 has no allele, only missing ones ('?')"},
           {"14 24\n13 22\n?\n", true, "the data file, line 3: haplotype 3 has no allele, only missing ones ('?')"},
           {"14 ?\n13 ?\n", true, "the data file: locus 2 has no allele, only missing ones ('?') in every haplotype"},
           {"14 ?5\n13 22\n", true,
            "the data file, line 1, column 4: a missing allele '?' must stand alone, but '5' follows it"},
           {"14 24\n13 ??\n", true, "the data file, line 2, column 4: a missing allele '?' must stand alone, but '?'"},
       }) {
    SCOPED_TRACE(c.text);
    int rows = 0;
    int cols = 0;
    const std::string got =
        fatal_message([&](MessageSink& messages) { parse_integer_matrix(c.text, rows, cols, messages, c.missing); });
    EXPECT_EQ(got.find(c.message), 0u) << got;
  }
  // A "?" with nothing after it is read as before without the key: the end of the data.
  int rows = 0;
  int cols = 0;
  IntMatrix m;
  messages_of([&](MessageSink& messages) { m = parse_integer_matrix("1 2\n3 ?\n", rows, cols, messages); });
  EXPECT_EQ(cells(m), (std::vector<int>{1, 2, 3, -1}));
}

TEST(ReadIntegerMatrix, ReadsAFileAndNamesItInMessages) {
  testing::TempDir dir;
  testing::write_file(dir.file("d"), "3 4\n5 6\n7 ;\n");
  int rows = 0;
  int cols = 0;
  IntMatrix m;
  const std::string out = messages_of([&](MessageSink& messages) { m = readintegermatrix(dir.file("d"), rows, cols, messages); });
  EXPECT_EQ(cells(m), (std::vector<int>{3, 4, 5, 6, 7, -1}));
  EXPECT_EQ(out, "WARNING reading the data file " + dir.file("d") +
                     " stopped at line 3 at the character ';' after 5 values; the rest of the file is ignored\n" +
                     kFill);

  testing::write_file(dir.file("e"), "\n");
  EXPECT_EQ(fatal_message([&](MessageSink& messages) { readintegermatrix(dir.file("e"), rows, cols, messages); }),
            "the first line of the data file " + dir.file("e") +
                " holds no integer; it must hold the first haplotype, one value per locus");
  testing::write_file(dir.file("f"), "3 4\n5 NA\n7 8\n");
  EXPECT_EQ(fatal_message([&](MessageSink& messages) { readintegermatrix(dir.file("f"), rows, cols, messages); }).find(
                "the data file " + dir.file("f") + ", line 2, column 3: the character 'N'"),
            0u);
  EXPECT_EQ(fatal_message([&](MessageSink& messages) { readintegermatrix(dir.file("missing"), rows, cols, messages); }),
            "error opening input file\n" + dir.file("missing") + ": No such file or directory");
  EXPECT_EQ(fatal_message([&](MessageSink& messages) { readintegermatrix("/dev/zero", rows, cols, messages); }),
            "the data file /dev/zero is not a regular file");
}

}  // namespace
}  // namespace stepco
