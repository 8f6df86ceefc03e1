// SPDX-License-Identifier: GPL-2.0-or-later
// Genealogy files and sample statistics: the nested-parenthesis format on hand-built
// genealogies, the padding of branch lengths, the line statistics block, open and write
// failures, and the starting genealogies of the golden runs byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/driver.hpp"
#include "support/sampler.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;

namespace stepco {
namespace {

using testing::fatal_message;
using testing::read_file;
using testing::TempDir;

// A genealogy written out by hand: leaves copy the data rows, ancestors get their
// alleles and times as given. join(...) returns the record number of the new node.
struct HandTree {
  IntMatrix data;
  ChainState chain;
  int next_internal;

  explicit HandTree(std::vector<std::vector<int>> leaves) {
    const int n = static_cast<int>(leaves.size());
    const int nloci = static_cast<int>(leaves[0].size());
    data = IntMatrix(n, nloci);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= nloci; ++c) data[r][c] = leaves[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    chain.n = n;
    chain.nloci = nloci;
    chain.nodes.resize(static_cast<std::size_t>(2 * n));
    chain.ancestral_haps.assign(static_cast<std::size_t>((n - 1) * nloci + 1), 0);
    set_leaf_alleles(chain, data);
    next_internal = n + 1;
  }

  int join(int left, int right, double time, std::vector<int> alleles) {
    const int v = next_internal++;
    Node* node = chain.node(v);
    node->hap = chain.ancestral_haps.data() + (v - chain.n - 1) * chain.nloci;
    for (int c = 1; c <= chain.nloci; ++c) node->hap[c] = alleles[static_cast<std::size_t>(c - 1)];
    node->time = time;
    node->left = chain.node(left);
    node->right = chain.node(right);
    node->left->parent = node->right->parent = node;
    chain.root = node;
    return v;
  }

  std::string written(const TempDir& dir) {
    const std::string name = dir.file("tree");
    write_tree_file(chain.root, name, chain);
    return read_file(name);
  }
};

HandTree example_tree() {
  HandTree t({{10, 12}, {11, 12}, {10, 13}});
  const int ab = t.join(1, 2, 0.5, {10, 12});
  t.join(ab, 3, 1.2, {10, 12});
  return t;
}

TEST(WriteTreeFile, NestedFormWithPaddedLengthsAndNoFinalNewline) {
  TempDir dir;
  HandTree t = example_tree();
  EXPECT_EQ(t.written(dir),
            "(('10-12':       0.5,'11-12':       0.5)'10-12':       0.7,'10-13':       1.2)'10-12';");
}

TEST(WriteTreeFile, ChildrenInTheOrderTheNodeHoldsThem) {
  TempDir dir;
  HandTree t = example_tree();
  swap_children(t.chain.root);
  EXPECT_EQ(t.written(dir),
            "('10-13':       1.2,('10-12':       0.5,'11-12':       0.5)'10-12':       0.7)'10-12';");
}

TEST(WriteTreeFile, TwoHaplotypesOneLocusAndLengthPadding) {
  struct Case { double time; const char* length; };
  for (Case c : {Case{0.5, ":       0.5"}, Case{123.456789, ":   123.457"}, Case{12345678.9, ":1.23457e+07"},
                 Case{0.000012345, ":1.2345e-05"}, Case{0.1234567, ":  0.123457"}}) {
    TempDir dir;
    HandTree t({{7}, {12}});
    t.join(1, 2, c.time, {9});
    EXPECT_EQ(t.written(dir), std::string("('7'") + c.length + ",'12'" + c.length + ")'9';");
  }
}

TEST(WriteTreeFile, DeepCaterpillar) {
  // Every new leaf joins the lineage so far: the nesting is as deep as the sample.
  const int n = 300;
  std::vector<std::vector<int>> leaves;
  for (int i = 1; i <= n; ++i) leaves.push_back({i});
  HandTree t(leaves);
  int top = t.join(1, 2, 1.0, {1});
  for (int i = 3; i <= n; ++i) top = t.join(top, i, static_cast<double>(i), {i});
  TempDir dir;
  const std::string text = t.written(dir);
  EXPECT_EQ(text.substr(0, n - 1), std::string(n - 1, '('));
  const std::string tail = ",'300':       300)'300';";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  double naive = 0.0;
  for (int i = 1; i < 2 * n - 1; ++i) naive += t.chain.node(i)->parent->time - t.chain.node(i)->time;
  EXPECT_EQ(total_branch_length(t.chain.root), naive);
}

TEST(SampleStats, RecomputesTheTotalBranchLength) {
  TempDir dir;
  HandTree t = example_tree();
  t.chain.mu = 0.00123;
  t.chain.N = 4567.5;
  t.chain.tree_length = -99;  // stale: must not be printed
  const std::string name = dir.file("stats");
  {
    OutFile out(name, "w", "error opening output file");
    print_sample_stats(out, t.chain);
    out.close();
  }
  EXPECT_EQ(read_file(name), "0.00123 4567.5 1.2 2.9 \n");
  EXPECT_EQ(t.chain.tree_length, -99);  // an output routine leaves the chain as it is
}

TEST(SampleStats, TotalBranchLengthOfABuiltGenealogy) {
  IntMatrix data(200, 3);
  for (int r = 1; r <= 200; ++r)
    for (int c = 1; c <= 3; ++c) data[r][c] = 10 + (r * c) % 5;
  Rng rng;
  rng_seed(rng, 5);
  ChainState chain = build_random_genealogy(data, 200, 3, 0.01, rng);
  double naive = 0.0;
  for (int i = 1; i < 2 * chain.n; ++i)
    if (chain.node(i)->parent != nullptr) naive += chain.node(i)->parent->time - chain.node(i)->time;
  EXPECT_NEAR(total_branch_length(chain.root), naive, 1e-12 * naive);
  EXPECT_NEAR(total_branch_length(chain.root), chain.tree_length, 1e-12 * naive);
  EXPECT_EQ(total_branch_length(chain.node(1)), 0.0);
}

TEST(AppendLineStatistics, FollowsTheTreeAfterANewline) {
  TempDir dir;
  HandTree t = example_tree();
  t.chain.mu = 0.5;
  t.chain.N = 100;
  const std::string name = dir.file("out.1");
  write_tree_file(t.chain.root, name, t.chain);
  append_line_statistics(name, t.chain);
  EXPECT_EQ(read_file(name),
            "(('10-12':       0.5,'11-12':       0.5)'10-12':       0.7,'10-13':       1.2)'10-12';"
            "\nline statistics\n\n0.5 100 1.2 2.9 \n");
}

TEST(TreeFiles, OpenAndWriteFailuresAreFatal) {
  HandTree t = example_tree();
  const std::string missing = "/nonexistent-stepco-dir/tree";
  const std::string reason = "\n" + missing + ": No such file or directory";
  EXPECT_EQ(fatal_message([&] { write_tree_file(t.chain.root, missing, t.chain); }),
            "error opening output file" + reason);
  EXPECT_EQ(fatal_message([&] { append_line_statistics(missing, t.chain); }),
            "error opening file for appending" + reason);
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(fatal_message([&] { write_tree_file(t.chain.root, "/dev/full", t.chain); }),
              "error writing file /dev/full: No space left on device");
    EXPECT_NE(fatal_message([&] { append_line_statistics("/dev/full", t.chain); }).find("/dev/full"),
              std::string::npos);
  }
}

// Runs f with the working folder set to dir and standard output captured.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The starting genealogy of every golden run, built and written through the library: it
// pins the draw order of the builder and the file format byte for byte.
TEST(WriteTreeFile, StartingGenealogiesOfTheGoldenRuns) {
  const fs::path golden = testing::shared_dir() / "golden";
  if (!fs::exists(golden)) GTEST_SKIP() << "needs the golden cases of the shared folder beside the repository, absent at " << golden;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(golden)) {
    const fs::path expected = entry.path() / "expected" / "files" / "out.iit";
    if (!fs::exists(expected) || fs::exists(entry.path() / "input" / "args")) continue;
    SCOPED_TRACE(entry.path().filename().string());
    TempDir work;
    for (const auto& f : fs::directory_iterator(entry.path() / "input"))
      fs::copy_file(f.path(), work.path() / f.path().filename());
    InFolder here(work.path());
    CollectedMessages messages;
    const RunParams params = read_params("param", messages);
    Rng rng;
    rng_seed(rng, params.seed);
    ChainState chain = build_initial_chain(params, rng);
    EXPECT_EQ(check_chain(chain), "");
    write_tree_file(chain.root, "out.iit", chain);
    EXPECT_EQ(read_file("out.iit"), read_file(expected.string()));
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace stepco
