// SPDX-License-Identifier: GPL-2.0-or-later
// The genealogy record (treegap): it changes nothing else a run writes, names each leaf's
// data row exactly once, and holds the same genealogies as the snapshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/support.hpp"

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::run_stepco_binary;
using stepco::testing::TempDir;
using stepco::testing::write_file;

namespace {

// Rows 2 and 5 are equal: only the record tells them apart.
const char* kData = "10 22 10\n9 25 12\n7 27 10\n9 25 11\n9 25 12\n8 25 11\n";
const char* kRows[] = {"10-22-10", "9-25-12", "7-27-10", "9-25-11", "9-25-12", "8-25-11"};

std::string settings(const std::string& extra) {
  return "datafile: data\nsamples: 200\nwarmup: 5\nNbetsamp: 2\ntreebetN: 2\nseed: 7\npicgap: 100\n"
         "muprior: gamma(2,1000)\nNprior: uniform\n" + extra;
}

// The quoted labels of a tree in the order they are written.
std::vector<std::string> labels(const std::string& tree) {
  std::vector<std::string> out;
  const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), quoted); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(TreeRecord, LeavesNameTheirRowsAndOtherOutputsAreUnchanged) {
  TempDir plain, recorded;
  for (const TempDir* d : {&plain, &recorded}) write_file(d->file("data"), kData);
  write_file(plain.file("param"), settings(""));
  write_file(recorded.file("param"), settings("treegap: 50\n"));
  const auto a = run_stepco_binary({"param", "res"}, plain.path());
  const auto b = run_stepco_binary({"param", "res"}, recorded.path());
  ASSERT_EQ(0, a.status) << a.err;
  ASSERT_EQ(0, b.status) << b.err;

  for (const char* f : {"res", "res.iit", "res.1", "res.2", "res.end"})
    EXPECT_EQ(read_file(plain.file(f)), read_file(recorded.file(f))) << f;
  // The echo gains exactly one line.
  std::string par = read_file(recorded.file("res.par"));
  const std::string line = "treegap: 50\n";
  ASSERT_NE(std::string::npos, par.find("picgap: 100\n" + line));
  par.erase(par.find(line), line.size());
  EXPECT_EQ(read_file(plain.file("res.par")), par);
  EXPECT_FALSE(fs::exists(plain.file("res.trees")));

  std::istringstream record(read_file(recorded.file("res.trees")));
  std::string header;
  std::getline(record, header);
  EXPECT_EQ('#', header[0]);
  int expected_sample = 50;
  for (std::string text; std::getline(record, text); expected_sample += 50) {
    std::istringstream fields(text);
    int sample;
    double mu, N;
    std::string tree;
    ASSERT_TRUE(fields >> sample >> mu >> N >> tree) << text;
    EXPECT_EQ(expected_sample, sample);
    EXPECT_EQ(';', tree.back());
    std::set<int> rows;
    std::vector<std::string> plain_labels;
    for (const std::string& l : labels(tree)) {
      const auto eq = l.find('=');
      if (eq == std::string::npos) {
        plain_labels.push_back(l);
        continue;
      }
      const int row = std::stoi(l.substr(0, eq));
      ASSERT_GE(row, 1);
      ASSERT_LE(row, 6);
      EXPECT_TRUE(rows.insert(row).second) << "row " << row << " twice in " << tree;
      EXPECT_EQ(kRows[row - 1], l.substr(eq + 1));
      plain_labels.push_back(l.substr(eq + 1));
    }
    EXPECT_EQ(6u, rows.size());
    if (sample % 100 == 0) {
      // The snapshot of the same sample: the same labels in the same order, and its mu and N.
      const std::string snap = read_file(recorded.file("res." + std::to_string(sample / 100)));
      EXPECT_EQ(labels(snap.substr(0, snap.find(';'))), plain_labels);
      std::istringstream stats(snap.substr(snap.find("line statistics") + 16));
      double snap_mu, snap_N;
      stats >> snap_mu >> snap_N;
      EXPECT_NEAR(snap_mu, mu, 1e-5 * mu);
      EXPECT_NEAR(snap_N, N, 1e-5 * N);
    }
  }
  EXPECT_EQ(250, expected_sample);
}

// Missing alleles (missing: 1) are written "?" in the record and the snapshots, at the
// leaves only, and the echo names the key.
TEST(TreeRecord, MissingAllelesAreWrittenAsQuestionMarks) {
  TempDir dir;
  write_file(dir.file("data"), "10 ? 10\n9 25 12\n? 27 ?\n9 25 11\n9 ? 12\n8 25 11\n");
  write_file(dir.file("param"), settings("treegap: 50\nmissing: 1\n"));
  const auto r = run_stepco_binary({"param", "res"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, read_file(dir.file("res.par")).find("picgap: 100\ntreegap: 50\nmissing: 1\n"));
  const char* rows[] = {"10-?-10", "9-25-12", "?-27-?", "9-25-11", "9-?-12", "8-25-11"};
  std::istringstream record(read_file(dir.file("res.trees")));
  std::string text;
  std::getline(record, text);
  int trees = 0;
  for (; std::getline(record, text); ++trees) {
    std::vector<std::string> leaves;
    for (const std::string& l : labels(text)) {
      const auto eq = l.find('=');
      if (eq == std::string::npos) {
        EXPECT_EQ(std::string::npos, l.find('?')) << "an ancestor with a missing allele: " << l;
      } else {
        EXPECT_EQ(rows[std::stoi(l.substr(0, eq)) - 1], l.substr(eq + 1));
      }
    }
  }
  EXPECT_EQ(4, trees);
  const std::string snap = read_file(dir.file("res.1"));
  for (const char* row : rows) EXPECT_NE(std::string::npos, snap.find("'" + std::string(row) + "'")) << row;
}

}  // namespace
