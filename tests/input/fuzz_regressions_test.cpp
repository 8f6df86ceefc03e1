// SPDX-License-Identifier: GPL-2.0-or-later
// Inputs that made a reader crash, hang or allocate without bound, found by the fuzz
// harnesses in fuzz/ or while building them, plus the hand-made seeds that guard the
// buffer and overflow limits. Each row gives the text and what must come of it: a
// FatalError whose message holds the fragment (the program then ends with status 1),
// or a result that reads back as the given summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "input/input.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

using testing::messages_of;

enum class Reader { kParams, kMatrix };

struct Case {
  const char* about;
  Reader reader;
  std::string text;
  bool fatal;
  // Message fragment when fatal, else the summary of the result (see below).
  std::string expect;
};

// "RxC: v v ..." for a matrix, every cell in reading order.
std::string summary(const IntMatrix& m) {
  std::string s = std::to_string(m.rows()) + "x" + std::to_string(m.cols()) + ":";
  for (int r = 1; r <= m.rows(); ++r) {
    for (int c = 1; c <= m.cols(); ++c) s += " " + std::to_string(m[r][c]);
  }
  return s;
}

std::string summary(const RunParams& p) { return p.datafile + " " + summary(p.data); }

const std::string kLongName(200, 'a');  // longer than any fixed name buffer, within NAME_MAX

std::vector<Case> cases() {
  return {
      // A data file that is not a regular file was read without end (/dev/zero), blocked
      // forever (a FIFO) or gave the unclear "error opening input file" (a folder).
      {"data file is a folder", Reader::kParams, "datafile: folder\n", true,
       "the data file folder is not a regular file"},
      {"data file is a device", Reader::kParams, "datafile: /dev/null\n", true,
       "the data file /dev/null is not a regular file"},
      {"data file is a FIFO", Reader::kParams, "datafile: pipe\n", true, "the data file pipe is not a regular file"},

      // Fixed-size name buffers.
      {"very long data file name", Reader::kParams, "datafile: " + kLongName + "\n", false,
       kLongName + " 2x1: 8 9"},
      {"very long prior name", Reader::kParams, "datafile: indat\nmuprior: " + std::string(120, 'g') + "(1,2)\n",
       true, "unknown prior"},
      {"NUL byte in the data file name", Reader::kParams, std::string("datafile:\0indat\n", 16), true,
       "error reading datafile name"},
      {"data file name at the end of the file", Reader::kParams, "datafile: indat", false,
       "indat 2x2: 1 2 3 4"},
      {"key at the end of the file", Reader::kParams, "datafile: indat\nseed", true,
       "error integer should be preceded by a colon"},

      // Numbers beyond their type.
      {"integer setting beyond int", Reader::kParams, "datafile: indat\nsamples: 99999999999999999999\n", true,
       "does not fit in an int"},
      {"real setting beyond float", Reader::kParams, "datafile: indat\nbadness: 1e39\n", true,
       "not finite in single precision"},
      {"data value beyond int", Reader::kMatrix, "99999999999 1\n2 3\n", true, "too large for an integer"},
      {"data value beyond int after the first line", Reader::kMatrix, "1 2\n2147483648\n", true,
       "too large for an integer"},
      {"long run of leading zeros", Reader::kMatrix, "1 2\n3 " + std::string(3000, '0') + "4\n", false,
       "2x2: 1 2 3 4"},

      // No columns: the row count would divide by zero.
      {"empty data file", Reader::kMatrix, "", true, "holds no integer"},
      {"data file starting with a newline", Reader::kMatrix, "\n1 2\n", true, "holds no integer"},
  };
}

class FuzzRegressions : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir_.file("indat"), "1 2\n3 4\n");
    testing::write_file(dir_.file(kLongName), "8\n9\n");
    std::filesystem::create_directory(dir_.path() / "folder");
    ASSERT_EQ(mkfifo(dir_.file("pipe").c_str(), 0600), 0);
    std::filesystem::current_path(dir_.path());  // the parameter file names its data relative to it
  }
  void TearDown() override { std::filesystem::current_path(from_); }

  std::filesystem::path from_ = std::filesystem::current_path();
  testing::TempDir dir_;
};

TEST_F(FuzzRegressions, EveryFoundInputEndsAsExpected) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.about);
    std::string got;
    bool fatal = false;
    try {
      messages_of([&](MessageSink& messages) {
        if (c.reader == Reader::kParams) {
          got = summary(parse_params(c.text, "param", messages));
        } else {
          int rows = 0;
          int cols = 0;
          const IntMatrix m = parse_integer_matrix(c.text, rows, cols, messages);
          EXPECT_EQ(rows, m.rows());
          EXPECT_EQ(cols, m.cols());
          got = summary(m);
        }
      });
    } catch (const FatalError& e) {
      fatal = true;
      got = e.what();
    }
    EXPECT_EQ(fatal, c.fatal) << got;
    if (c.fatal) {
      EXPECT_NE(got.find(c.expect), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expect);
    }
  }
}

}  // namespace
}  // namespace stepco
