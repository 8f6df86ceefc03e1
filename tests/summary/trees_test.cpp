// The sampled genealogies: clade frequencies and the summary tree against brute-force
// counts, snapshots against the genealogy record, the Nexus output, and named groups.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "summary/tree_summary.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;

// Rows 2 and 6 are equal haplotypes.
const char* kData = "14 12 23 10\n15 12 22 10\n14 13 23 11\n16 12 22 10\n14 12 24 10\n15 12 22 10\n13 12 23 9\n";
constexpr std::size_t kRows = 7;

// Two chains recording every third genealogy, and a snapshot of each of them too.
struct TwoRuns {
  TempDir dir;
  TwoRuns() {
    write_file(dir.file("data"), kData);
    for (int seed : {1, 2}) {
      const std::string p = "p" + std::to_string(seed);
      write_file(dir.file(p), "datafile: data\nsamples: 240\nwarmup: 30\nNbetsamp: 2\ntreebetN: 3\npicgap: 3\n"
                              "treegap: 3\nseed: " + std::to_string(seed) +
                                  "\nmuprior: gamma(4,1600)\nNprior: lognormal(8,1)\n");
      const auto r = testing::run_program({STEPCO_MAIN_BINARY, p, "r" + std::to_string(seed)}, dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  std::vector<SampledTree> trees(long first_after, long last) const {
    std::vector<SampledTree> all;
    for (std::size_t c = 0; c < 2; ++c) {
      const std::string run = (dir.path() / ("r" + std::to_string(c + 1))).string();
      auto s = read_run_trees(run, c, std::nullopt, std::nullopt, first_after, last);
      for (auto& t : s.trees) all.push_back(std::move(t));
    }
    return all;
  }
};

// Leaves below node i, by walking the children.
std::set<int> leaves_below(const SampledTree& t, int i) {
  if (t.is_leaf(i)) return {t.node(i).row};
  std::set<int> a = leaves_below(t, t.node(i).left);
  const std::set<int> b = leaves_below(t, t.node(i).right);
  a.insert(b.begin(), b.end());
  return a;
}

std::map<std::set<int>, int> brute_force_counts(const std::vector<SampledTree>& trees) {
  std::map<std::set<int>, int> counts;
  for (const auto& t : trees)
    for (int i = 0; i < static_cast<int>(t.nodes.size()); ++i)
      if (!t.is_leaf(i)) ++counts[leaves_below(t, i)];
  return counts;
}

std::vector<int> as_vector(const std::set<int>& s) { return {s.begin(), s.end()}; }

TEST(Genealogies, CladeFrequenciesAndTheSummaryTreeAgreeWithABruteForceCount) {
  TwoRuns runs;
  const auto trees = runs.trees(60, 240);
  ASSERT_EQ(trees.size(), 120u);  // samples 63, 66, ..., 240 of each chain
  const auto brute = brute_force_counts(trees);
  const CladeCounts counts = count_clades(trees, kRows);
  ASSERT_EQ(counts.size(), brute.size());
  for (const auto& [clade, n] : brute)
    EXPECT_EQ(counts.at(row_set(kRows, as_vector(clade))), static_cast<std::size_t>(n));

  // The summary tree is the first tree of largest clade credibility, recomputed here.
  std::vector<double> score(trees.size(), 0.0);
  for (std::size_t k = 0; k < trees.size(); ++k)
    for (int i = 0; i < static_cast<int>(trees[k].nodes.size()); ++i)
      if (!trees[k].is_leaf(i)) score[k] += std::log(brute.at(leaves_below(trees[k], i)) / 120.0);
  const std::size_t best = static_cast<std::size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  const SummaryTree s = mcc_tree(trees, kRows);
  EXPECT_EQ(s.source, best);
  EXPECT_NEAR(s.log_credibility, score[best], 1e-12);

  // Each clade's posterior, ages and ancestral alleles over the trees holding it.
  for (std::size_t i = 0; i < s.tree.nodes.size(); ++i) {
    if (s.tree.is_leaf(static_cast<int>(i))) continue;
    const std::set<int> clade = leaves_below(s.tree, static_cast<int>(i));
    const CladeSummary& c = s.clades[static_cast<std::size_t>(s.clade[i])];
    EXPECT_DOUBLE_EQ(c.posterior, brute.at(clade) / 120.0);
    std::vector<double> heights;
    std::vector<std::map<int, int>> alleles(4);
    for (const auto& t : trees)
      for (int j = 0; j < static_cast<int>(t.nodes.size()); ++j)
        if (!t.is_leaf(j) && leaves_below(t, j) == clade) {
          heights.push_back(t.node(j).age);
          for (int l = 0; l < 4; ++l) ++alleles[static_cast<std::size_t>(l)][t.node(j).hap[static_cast<std::size_t>(l)]];
        }
    std::sort(heights.begin(), heights.end());
    const std::size_t m = heights.size();
    EXPECT_DOUBLE_EQ(c.height_median, m % 2 ? heights[m / 2] : (heights[m / 2 - 1] + heights[m / 2]) / 2);
    EXPECT_LE(c.height_low, c.height_median);
    EXPECT_GE(c.height_high, c.height_median);
    for (int l = 0; l < 4; ++l) {
      int top = 0;
      for (const auto& [allele, n] : alleles[static_cast<std::size_t>(l)]) top = std::max(top, n);
      EXPECT_EQ(alleles[static_cast<std::size_t>(l)].at(c.hap_mode[static_cast<std::size_t>(l)]), top);
      EXPECT_DOUBLE_EQ(c.hap_probability[static_cast<std::size_t>(l)], static_cast<double>(top) / static_cast<double>(m));
    }
    // Summary heights never make a branch negative.
    EXPECT_GE(s.tree.node(s.tree.node(static_cast<int>(i)).parent >= 0 ? s.tree.node(static_cast<int>(i)).parent
                                                                          : static_cast<int>(i)).age,
              s.tree.node(static_cast<int>(i)).age);
  }
}

TEST(Genealogies, SnapshotsGiveTheRecordedGenealogies) {
  TwoRuns runs;
  const auto recorded = runs.trees(200, 240);
  // Without the record the snapshots are read; their leaves get rows by haplotype.
  std::filesystem::remove(runs.dir.file("r1.trees"));
  RunSettings settings;
  settings.picgap = 3;
  const DataRows rows = read_data_rows(runs.dir.file("data"));
  ASSERT_EQ(rows.size(), kRows);
  const auto snap = read_run_trees(runs.dir.file("r1"), 0, settings, rows, 200, 240);
  ASSERT_EQ(snap.trees.size(), 14u);  // samples 201, 204, ..., 240
  for (std::size_t k = 0; k < snap.trees.size(); ++k) {
    const SampledTree& a = recorded[k];
    const SampledTree& b = snap.trees[k];
    EXPECT_EQ(a.sample, b.sample);
    EXPECT_NEAR(a.N, b.N, 1e-5 * a.N);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
      EXPECT_EQ(a.nodes[i].hap, b.nodes[i].hap);
      EXPECT_NEAR(a.nodes[i].age, b.nodes[i].age, 2e-5 * a.nodes.back().age);
      if (a.nodes[i].left >= 0) continue;
      EXPECT_EQ(rows[static_cast<std::size_t>(b.nodes[i].row - 1)], b.nodes[i].hap);
      // Rows of unique haplotypes are found exactly.
      if (a.nodes[i].row != 2 && a.nodes[i].row != 6) {
        EXPECT_EQ(a.nodes[i].row, b.nodes[i].row);
      }
    }
    // Of the two equal haplotypes the one listed first gets the lower row.
    std::vector<int> equal_rows;
    for (const auto& n : b.nodes)
      if (n.left < 0 && (n.row == 2 || n.row == 6)) equal_rows.push_back(n.row);
    EXPECT_EQ(equal_rows, (std::vector<int>{2, 6}));
  }
}

TEST(Genealogies, NexusTreesNameRowsAnnotateNodesAndScaleBranches) {
  TwoRuns runs;
  write_file(runs.dir.file("data.ids"), "DK 1\nDK'2\nx\nx\n\nh6\nh7\n");
  const auto c = testing::run_summary({"--burnin", "180", "--trees", "c.nex", "r1", "r2"}, runs.dir.path());
  ASSERT_EQ(c.status, 0) << c.err;
  const auto g = testing::run_summary({"--burnin", "180", "--trees", "g.nex", "--tree-units", "generations",
                                       "--format", "json", "r1", "r2"}, runs.dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  const auto report = nlohmann::json::parse(g.out);
  // Repeated and empty ids get their row number; names with blanks or quotes are quoted.
  EXPECT_EQ(report["genealogies"]["taxa"],
            (nlohmann::json{"DK 1", "DK'2", "x", "x_4", "h5", "h6", "h7"}));
  const std::string coalescent = read_file(runs.dir.file("c.nex"));
  EXPECT_NE(coalescent.find("    1 'DK 1',\n    2 'DK''2',\n    3 x,\n    4 'x_4',\n"), std::string::npos);

  const std::regex tree_line("\\s*TREE STATE_(\\d+) = \\[&R\\] \\[chain (\\d) \\([^)]*\\), sample (\\d+), mu=[^,]*, N=([^\\]]*)\\] (.*);");
  const std::regex length(":([0-9.e+-]+)");
  std::vector<std::smatch> c_trees, g_trees;
  const std::string generations = read_file(runs.dir.file("g.nex"));
  std::vector<std::string> c_lines, g_lines;
  for (auto [text, lines] : {std::pair{&coalescent, &c_lines}, std::pair{&generations, &g_lines}}) {
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
      if (line.find("TREE STATE_") != std::string::npos) lines->push_back(line);
  }
  ASSERT_EQ(c_lines.size(), 40u);  // 20 per chain after the burn-in
  ASSERT_EQ(g_lines.size(), 40u);
  for (std::size_t k = 0; k < c_lines.size(); ++k) {
    std::smatch mc, mg;
    ASSERT_TRUE(std::regex_match(c_lines[k], mc, tree_line)) << c_lines[k];
    ASSERT_TRUE(std::regex_match(g_lines[k], mg, tree_line));
    EXPECT_EQ(std::stoul(mc[1]), k + 1);
    EXPECT_EQ(std::stoi(mc[2]), k < 20 ? 1 : 2);
    EXPECT_EQ(std::stol(mc[3]), 183 + 3 * static_cast<long>(k % 20));
    const double N = std::stod(mc[4]);
    const std::string a = mc[5], b = mg[5];
    // Every node carries its haplotype and age; only the branch lengths differ, by N.
    EXPECT_EQ(std::regex_replace(a, length, ""), std::regex_replace(b, length, ""));
    EXPECT_EQ(static_cast<std::size_t>(std::count(a.begin(), a.end(), '&')), 2 * kRows - 1);
    std::vector<double> la, lb;
    for (auto [s, v] : {std::pair{&a, &la}, std::pair{&b, &lb}})
      for (auto it = std::sregex_iterator(s->begin(), s->end(), length); it != std::sregex_iterator(); ++it)
        v->push_back(std::stod((*it)[1]));
    ASSERT_EQ(la.size(), 2 * kRows - 2);
    for (std::size_t i = 0; i < la.size(); ++i) EXPECT_NEAR(la[i] * N, lb[i], 1e-6 * lb[i] + 1e-9);
  }
}

TEST(Genealogies, GroupAgesAreTheAgesOfTheirCommonAncestors) {
  TwoRuns runs;
  const auto trees = runs.trees(60, 240);
  const std::vector<std::string> taxa = {"a", "b", "c", "d", "e", "f", "g"};
  const GroupSpec spec = parse_group(" G = b, f ,d", "test");
  EXPECT_EQ(spec.name, "G");
  EXPECT_EQ(spec.ids, (std::vector<std::string>{"b", "f", "d"}));
  const GroupSummary g = summarise_group(spec, taxa, trees, 2, 30.0);
  ASSERT_EQ(g.tmrca_height.size(), trees.size());
  const std::set<int> members = {2, 4, 6};
  int clades = 0;
  for (std::size_t k = 0; k < trees.size(); ++k) {
    double youngest = INFINITY;
    bool exact = false;
    for (int i = 0; i < static_cast<int>(trees[k].nodes.size()); ++i) {
      const std::set<int> below = leaves_below(trees[k], i);
      if (!std::includes(below.begin(), below.end(), members.begin(), members.end())) continue;
      if (trees[k].node(i).age < youngest) {
        youngest = trees[k].node(i).age;
        exact = below == members;
      }
    }
    EXPECT_EQ(g.tmrca_height[k], youngest);
    EXPECT_DOUBLE_EQ(g.tmrca_generations[k], youngest * trees[k].N);
    EXPECT_EQ(g.monophyletic[k], exact);
    clades += exact;
  }
  EXPECT_DOUBLE_EQ(g.monophyly.mean, clades / 120.0);
  ASSERT_TRUE(g.years);
  EXPECT_NEAR(g.years->median, 30.0 * g.generations.median, 1e-9 * g.years->median);

  struct Bad {
    std::vector<std::string> args;
    std::string message;
  };
  write_file(runs.dir.file("groups"), "# two groups\nA=h1,h2\n\nB h3 h4\n");
  const Bad cases[] = {
      {{"--group", "A=h1,zz"}, "group A: no haplotype has the id zz"},
      {{"--group", "A=h1"}, "--group: group A needs at least two ids"},
      {{"--groups", "groups"}, "groups:4: a group is NAME=ID,ID,..."},
      {{"--ids", "missing.ids", "--trees", "t.nex"}, "missing.ids: cannot read the ids file"},
  };
  for (const Bad& b : cases) {
    std::vector<std::string> args = b.args;
    args.insert(args.end(), {"r1", "r2"});
    const auto r = testing::run_summary(args, runs.dir.path());
    EXPECT_EQ(r.status, 1) << b.message;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace stepco::summary
