// SPDX-License-Identifier: GPL-2.0-or-later
// The sampled genealogies: clade frequencies and the summary tree against brute-force
// counts, snapshots against the genealogy record, the Nexus output, and named groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <libxml/parser.h>
#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "summary/common/number_format.hpp"
#include "summary/common/summary_error.hpp"
#include "summary/trees/tree_summary.hpp"
#include "support/support.hpp"
#include "tree_runs.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;

using testing::TwoRuns;
constexpr std::size_t kRows = testing::kTreeRows;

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

// Six trees of four rows, one locus (row r has allele 9 + r), worked by hand:
// clade {1,2} is in 5 of them, {3,4} in 3, {1,2,3} in 2, {2,3} in 1, {1,2,4} in 1.
std::vector<SampledTree> hand_made_trees() {
  const char* texts[] = {
      "(('4=13':2,'3=12':2)'12':1,('2=11':1,'1=10':1)'10':2)'11';",                 // ((1,2),(3,4)) reordered
      "(('1=10':0.5,'2=11':0.5)'11':3.5,('3=12':1.5,'4=13':1.5)'12':2.5)'11';",     // ((1,2),(3,4))
      "((('1=10':1.5,'2=11':1.5)'10':0.5,'3=12':2)'12':3,'4=13':5)'12';",          // (((1,2),3),4)
      "(('1=10':1,('2=11':0.25,'3=12':0.25)'11':0.75)'11':1,'4=13':2)'13';",       // ((1,(2,3)),4)
      "((('1=10':2,'2=11':2)'10':0.5,'4=13':2.5)'13':3.5,'3=12':6)'10';",          // (((1,2),4),3)
      "(('1=10':3,'2=11':3)'10':0.5,('3=12':0.75,'4=13':0.75)'13':2.75)'12';",     // ((1,2),(3,4))
  };
  std::vector<SampledTree> trees;
  for (const char* text : texts) {
    trees.push_back(parse_tree(text, "hand-made"));
    trees.back().sample = static_cast<long>(trees.size());
    trees.back().N = trees.size() == 6 ? 200 : 100;
  }
  return trees;
}

TEST(Genealogies, HandMadeTreesGiveTheCladesAgesAndSummaryTreeWorkedByHand) {
  const auto trees = hand_made_trees();
  const CladeCounts counts = count_clades(trees, 4);
  const std::map<std::vector<int>, std::size_t> expected = {
      {{1, 2}, 5}, {{3, 4}, 3}, {{1, 2, 3}, 2}, {{2, 3}, 1}, {{1, 2, 4}, 1}, {{1, 2, 3, 4}, 6}};
  ASSERT_EQ(counts.size(), expected.size());
  for (const auto& [rows, n] : expected) EXPECT_EQ(counts.at(row_set(4, rows)), n);
  // ((1,2),(3,4)) scores log(5/6) + log(3/6); (((1,2),3),4) only log(5/6) + log(2/6).
  EXPECT_DOUBLE_EQ(log_clade_credibility(trees[2], counts, 4, 6), std::log(5.0 / 6) + std::log(2.0 / 6));
  const SummaryTree s = mcc_tree(trees, 4);
  // Trees 1, 2 and 6 tie exactly, whatever the order of their nodes; the first wins.
  EXPECT_EQ(s.source, 0u);
  EXPECT_DOUBLE_EQ(s.log_credibility, std::log(5.0 / 6) + std::log(0.5));

  struct Expected {
    std::vector<int> rows;
    double posterior, height_median, height_low, height_high, age_median, age_low, age_high;
    int allele;
    double allele_probability;
  };
  // Heights of {1,2}: 1, 0.5, 1.5, 2, 3 (ages ×100, the last ×200); of {3,4}: 2, 1.5,
  // 0.75; of the root: 3, 4, 5, 2, 6, 3.5. With so few draws the 95% HPD is the range.
  // Root alleles 11, 11, 12, 13, 10, 12: a tie of 11 and 12 goes to the smaller.
  const Expected table[] = {
      {{1, 2}, 5.0 / 6, 1.5, 0.5, 3, 150, 50, 600, 10, 0.8},
      {{3, 4}, 0.5, 1.5, 0.75, 2, 150, 150, 200, 12, 2.0 / 3},
      {{1, 2, 3, 4}, 1, 3.75, 2, 6, 450, 200, 700, 11, 2.0 / 6},
  };
  ASSERT_EQ(s.clades.size(), 3u);
  for (const Expected& e : table) {
    const auto it = std::find_if(s.clades.begin(), s.clades.end(),
                                 [&](const CladeSummary& c) { return c.rows == row_set(4, e.rows); });
    ASSERT_NE(it, s.clades.end());
    EXPECT_DOUBLE_EQ(it->posterior, e.posterior);
    EXPECT_EQ(it->count, static_cast<std::size_t>(std::lround(e.posterior * 6)));
    EXPECT_DOUBLE_EQ(it->height_median, e.height_median);
    EXPECT_DOUBLE_EQ(it->height_low, e.height_low);
    EXPECT_DOUBLE_EQ(it->height_high, e.height_high);
    EXPECT_DOUBLE_EQ(it->age_median, e.age_median);
    EXPECT_DOUBLE_EQ(it->age_low, e.age_low);
    EXPECT_DOUBLE_EQ(it->age_high, e.age_high);
    EXPECT_EQ(it->hap_mode, std::vector<int>{e.allele});
    EXPECT_DOUBLE_EQ(it->hap_probability[0], e.allele_probability);
  }

  // The group {b, c} is a clade only in the fourth tree; its MRCA is the root in trees
  // 1, 2, 5, 6, the node of {1,2,3} in the third, and its own node in the fourth.
  const std::vector<std::string> taxa = {"a", "b", "c", "d"};
  std::vector<SampledTree> dated = trees;
  for (SampledTree& tree : dated) tree.years = 25;
  const GroupSummary g = summarise_group(parse_group("G=b,c", "test"), taxa, dated, 1, true);
  EXPECT_EQ(g.tmrca_height, (std::vector<double>{3, 4, 2, 0.25, 6, 3.5}));
  EXPECT_EQ(g.tmrca_generations, (std::vector<double>{300, 400, 200, 25, 600, 700}));
  EXPECT_EQ(g.monophyletic, (std::vector<bool>{false, false, false, true, false, false}));
  EXPECT_DOUBLE_EQ(g.monophyly.mean, 1.0 / 6);
  EXPECT_DOUBLE_EQ(g.height.median, 3.25);
  EXPECT_DOUBLE_EQ(g.generations.median, 350);
  EXPECT_DOUBLE_EQ(g.years->median, 350 * 25.0);
  // In years, each tree's ages times its own generation time: here 25 for all but the
  // last, 35, whose root (age 700 generations) becomes the oldest.
  dated.back().years = 35;
  const SummaryTree in_years = mcc_tree(dated, 4);
  for (const CladeSummary& c : in_years.clades) {
    if (c.rows != row_set(4, {1, 2, 3, 4})) continue;
    EXPECT_DOUBLE_EQ(c.years_median, 25 * 450);  // of 300, 400, 500, 200, 600 (x25) and 24500
    EXPECT_DOUBLE_EQ(c.years_low, 25 * 200);
    EXPECT_DOUBLE_EQ(c.years_high, 35 * 700);
  }

  // The reports: the summary tree in Newick with the clade medians and supports.
  TreeAnalysis t;
  t.trees = trees;
  t.taxa = taxa;
  t.tree_names = taxa;
  t.per_chain = 6;
  t.summary = s;
  t.groups = {g};
  EXPECT_EQ(summary_newick(t, TreeUnits::kCoalescent), "((d:1.5,c:1.5)0.5:2.25,(b:1.5,a:1.5)0.83333333:2.25)1;");
  EXPECT_EQ(summary_newick(t, TreeUnits::kGenerations), "((d:150,c:150)0.5:300,(b:150,a:150)0.83333333:300)1;");
  const nlohmann::json j = tree_json(t, TreeUnits::kGenerations);
  EXPECT_EQ(j["summary_tree"]["clades"][0]["taxa"], (nlohmann::json{"a", "b", "c", "d"}));
  EXPECT_EQ(j["summary_tree"]["clades"][0]["ancestral_haplotype"], nlohmann::json{11});
  EXPECT_EQ(j["groups"][0]["taxa"], (nlohmann::json{"b", "c"}));
  EXPECT_DOUBLE_EQ(j["groups"][0]["monophyly_probability"].get<double>(), 1.0 / 6);
  EXPECT_DOUBLE_EQ(j["groups"][0]["tmrca_generations"]["median"].get<double>(), 350);
  EXPECT_DOUBLE_EQ(j["groups"][0]["tmrca_years"]["median"].get<double>(), 8750);
}

TEST(Genealogies, CladeTablesShowTheWellSupportedCladesWithYearsNamedLociAndShortTaxonLists) {
  // Long lists: the first nine names and a count.
  TreeAnalysis t;
  for (int r = 1; r <= 12; ++r) t.taxa.push_back("s" + std::to_string(r));
  std::vector<int> rows;
  for (int r = 1; r <= 12; ++r) rows.push_back(r);
  EXPECT_EQ(taxa_list(t, rows, " ", kListedTaxa), "s1 s2 s3 s4 s5 s6 s7 s8 s9 ... and 3 more (12 in all)");
  EXPECT_EQ(taxa_list(t, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, ",", kListedTaxa), "s1,s2,s3,s4,s5,s6,s7,s8,s9,s10");
  CladeSummary c;
  c.hap_mode = {14, 12};
  c.hap_probability = {0.951, 0.8};
  EXPECT_EQ(ancestral_text(c), "14(0.95)-12(0.80)");
  EXPECT_EQ(ancestral_text(c, {"DYS19", "DYS389I"}), "DYS19 14 (0.95), DYS389I 12 (0.80)");
  EXPECT_EQ(interval_text(296.6, 296.6), "-");

  TwoRuns runs;
  const auto json = testing::run_summary({"--burnin", "60", "--generation-time", "25-35", "--format", "json", "r1", "r2"},
                                         runs.dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  const auto clades = nlohmann::json::parse(json.out)["genealogies"]["summary_tree"]["clades"];
  ASSERT_EQ(clades.size(), kRows - 1);
  std::size_t supported = 0;
  for (const auto& k : clades) supported += k["posterior"].get<double>() >= 0.5;
  ASSERT_LT(supported, clades.size());  // the runs give some clades of low support
  // The text report and the page show the clades of posterior 0.5 or more, with --clades
  // P those of P or more; their ages in years too, their loci by name.
  const struct {
    std::vector<std::string> args;
    std::size_t rows;
  } cases[] = {{{}, supported}, {{"--clades", "0"}, clades.size()}, {{"--clades", "1"}, 1}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--burnin", "60", "--generation-time", "25-35", "--html", "page.html", "--loci",
                                     "DYS19,DYS389I,DYS390,DYS391"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"r1", "r2"});
    const auto r = testing::run_summary(args, runs.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shown = std::to_string(c.rows) + " of the " + std::to_string(clades.size()) + " clades";
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loci of the ancestral haplotypes: DYS19-DYS389I-DYS390-DYS391"), std::string::npos);
    const std::string page = read_file(runs.dir.file("page.html"));
    const auto table = page.substr(page.find("<h3>Clades of the summary tree</h3>"));
    const std::string body = table.substr(0, table.find("</table>"));
    std::size_t page_rows = 0;
    for (auto at = body.find("<tr><td"); at != std::string::npos; at = body.find("<tr><td", at + 1)) ++page_rows;
    EXPECT_EQ(page_rows, c.rows);
    EXPECT_NE(body.find("<th>age median (years)</th>"), std::string::npos);
    EXPECT_NE(body.find(">DYS19 "), std::string::npos);
    // The root's row, first: its median age in years as in the JSON report.
    const std::string years = readable(clades[0]["years_median"].get<double>(), 4);
    EXPECT_NE(body.find("<td class=\"num\">" + years + "</td>"), std::string::npos) << years;
  }
  const auto wrong = testing::run_summary({"--loci", "A,B", "--trees", "t.nex", "r1", "r2"}, runs.dir.path());
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("--loci names 2 loci; the genealogies have 4"), std::string::npos) << wrong.err;
}

TEST(Genealogies, TreesOfOneTopologyTieWhateverTheOrderOfTheirNodes) {
  // Both first trees are (((1,2),3),(4,5)), their clades with counts 2, 4 and 3 of 5 met
  // in different orders; summed in node order the second would score higher by a
  // rounding error. The last two trees tie with them as well.
  const char* texts[] = {
      "((('1=1':1,'2=2':1)'1':1,'3=3':2)'1':1,('4=4':1,'5=5':1)'4':2)'1';",
      "(('4=4':1,'5=5':1)'4':2,(('2=2':1,'1=1':1)'1':1,'3=3':2)'1':1)'1';",
      "((('1=1':1,'3=3':1)'1':1,('4=4':1,'5=5':1)'4':1)'1':1,'2=2':3)'1';",
      "(((('1=1':1,'3=3':1)'1':1,'2=2':2)'1':1,'4=4':3)'1':1,'5=5':4)'1';",
      "(((('1=1':1,'3=3':1)'1':1,'2=2':2)'1':1,'4=4':3)'1':1,'5=5':4)'1';",
  };
  std::vector<SampledTree> trees;
  for (const char* text : texts) trees.push_back(parse_tree(text, "hand-made"));
  const CladeCounts counts = count_clades(trees, 5);
  EXPECT_EQ(log_clade_credibility(trees[0], counts, 5, 5), log_clade_credibility(trees[1], counts, 5, 5));
  EXPECT_EQ(log_clade_credibility(trees[0], counts, 5, 5), log_clade_credibility(trees[3], counts, 5, 5));
  EXPECT_EQ(mcc_tree(trees, 5).source, 0u);
}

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
  // Ties (trees of one topology) differ here by rounding only: the first within 1e-12 wins.
  const double top = *std::max_element(score.begin(), score.end());
  const std::size_t best = static_cast<std::size_t>(
      std::find_if(score.begin(), score.end(), [&](double v) { return v > top - 1e-12; }) - score.begin());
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

// A run with missing alleles (missing: 1): the data rows, the record and the snapshots
// read "?" as a missing allele, the snapshots' leaves find their rows by it, and the
// Nexus labels write it back.
TEST(Genealogies, MissingAllelesAreReadAndWrittenAsQuestionMarks) {
  TempDir dir;
  write_file(dir.file("data"), "10 ? 9\n? 11 9\n12 11 10\n11 12 ?\n");
  write_file(dir.file("param"),
             "datafile: data\nsamples: 60\nwarmup: 10\nNbetsamp: 2\ntreebetN: 2\nseed: 3\npicgap: 20\ntreegap: 20\n"
             "missing: 1\n");
  const auto r = stepco::testing::run_stepco_binary({"param", "r"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const DataRows rows = read_data_rows(dir.file("data"));
  constexpr int M = kSummedOutAllele;
  EXPECT_EQ(rows, (DataRows{{10, M, 9}, {M, 11, 9}, {12, 11, 10}, {11, 12, M}}));
  RunSettings settings;
  settings.picgap = 20;
  const auto recorded = read_run_trees(dir.file("r"), 0, settings, rows, 0, 60).trees;
  std::filesystem::remove(dir.file("r.trees"));
  const auto snapshots = read_run_trees(dir.file("r"), 0, settings, rows, 0, 60).trees;
  ASSERT_EQ(recorded.size(), 3u);
  ASSERT_EQ(snapshots.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < recorded[k].nodes.size(); ++i) {
      const TreeNode& n = snapshots[k].nodes[i];
      EXPECT_EQ(recorded[k].nodes[i].hap, n.hap);
      if (n.left >= 0) continue;
      EXPECT_EQ(recorded[k].nodes[i].row, n.row);
      EXPECT_EQ(rows[static_cast<std::size_t>(n.row - 1)], n.hap);
    }
  }
  EXPECT_EQ(hap_text(rows[1]), "?-11-9");
}

TEST(Genealogies, NexusTreesNameRowsAnnotateNodesAndScaleBranches) {
  TwoRuns runs;
  write_file(runs.dir.file("data.ids"), "DK 1\nDK_1\nx\nx\n\nh6\nh7\n");
  const auto c = testing::run_summary({"--burnin", "180", "--trees", "c.nex", "r1", "r2"}, runs.dir.path());
  ASSERT_EQ(c.status, 0) << c.err;
  const auto g = testing::run_summary({"--burnin", "180", "--trees", "g.nex", "--tree-units", "generations",
                                       "--format", "json", "r1", "r2"}, runs.dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  const auto report = nlohmann::json::parse(g.out);
  // Repeated and empty ids get their row number. In the tree files, blanks and quotes
  // become '_', and a name that then meets another gets its row number too.
  EXPECT_EQ(report["genealogies"]["taxa"], (nlohmann::json{"DK 1", "DK_1", "x", "x_4", "h5", "h6", "h7"}));
  EXPECT_EQ(report["genealogies"]["tree_file_names"],
            (nlohmann::json{"DK_1_1", "DK_1", "x", "x_4", "h5", "h6", "h7"}));
  const std::string coalescent = read_file(runs.dir.file("c.nex"));
  EXPECT_NE(coalescent.find("  TAXLABELS\n    DK_1_1\n    DK_1\n    x\n"), std::string::npos);
  EXPECT_NE(coalescent.find("    1 DK_1_1,\n    2 DK_1,\n    3 x,\n    4 x_4,\n"), std::string::npos);
  EXPECT_NE(report["notes"].dump().find("written as '_' (quoted names are misread by some programs): DK 1 as DK_1_1"),
            std::string::npos)
      << report["notes"];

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

  // Thinned to about a number of trees, or every K-th of each chain, and without the
  // haplotypes: the same trees otherwise, with their STATE_ numbers.
  const struct {
    std::vector<std::string> args;
    std::vector<std::size_t> states;
  } thinned[] = {
      {{"--trees-every", "7"}, {1, 8, 15, 21, 28, 35}},
      {{"--trees-count", "10"}, {1, 5, 9, 13, 17, 21, 25, 29, 33, 37}},
      {{"--trees-every", "1", "--no-tree-haplotypes"}, {}},
  };
  for (const auto& t : thinned) {
    std::vector<std::string> args = {"--burnin", "180", "--trees", "thin.nex"};
    args.insert(args.end(), t.args.begin(), t.args.end());
    args.insert(args.end(), {"r1", "r2"});
    const auto r = testing::run_summary(args, runs.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string thin = read_file(runs.dir.file("thin.nex"));
    std::vector<std::size_t> states;
    std::vector<std::string> lines;
    std::istringstream in(thin);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, tree_line)) continue;
      states.push_back(std::stoul(m[1]));
      lines.push_back(line);
    }
    if (t.states.empty()) {  // no haplotypes, every tree: the lines of c.nex without them
      ASSERT_EQ(lines.size(), c_lines.size());
      for (std::size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k], std::regex_replace(c_lines[k], std::regex("hap=\"[0-9-]+\","), "")) << k;
      EXPECT_EQ(thin.find("hap="), std::string::npos);
      continue;
    }
    EXPECT_EQ(states, t.states);
    for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k], c_lines[states[k] - 1]);
  }
  const auto both = testing::run_summary({"--trees", "t.nex", "--trees-every", "2", "--trees-count", "3", "r1", "r2"},
                                         runs.dir.path());
  EXPECT_EQ(both.status, 1);
  const auto years = testing::run_summary({"--trees", "t.nex", "--tree-units", "years", "r1", "r2"}, runs.dir.path());
  EXPECT_EQ(years.status, 1);
  EXPECT_NE(years.err.find("--tree-units years needs --generation-time"), std::string::npos) << years.err;
}

TEST(Genealogies, ThePageDrawsTheSummaryTreeAndTheGroups) {
  TwoRuns runs;
  write_file(runs.dir.file("data.ids"), "A1\nB<2>\nC3\nD4\nE5\nF6\nG7\n");
  const auto r = testing::run_summary({"--burnin", "60", "--html", "page.html", "--generation-time", "25", "--group",
                                       "south=B<2>,D4,F6", "--format", "json", "r1", "r2"},
                                      runs.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(runs.dir.file("page.html"));
  xmlDoc* doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "page.html", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(doc, nullptr) << "the page is not well-formed XML";
  xmlFreeDoc(doc);

  const auto report = nlohmann::json::parse(r.out);
  const auto& clades = report["genealogies"]["summary_tree"]["clades"];
  const std::size_t start = page.rfind("<svg", page.find("class=\"summary-tree\""));
  ASSERT_NE(start, std::string::npos);
  const std::string tree = page.substr(start, page.find("</svg>", start) - start);
  // Every tip by name, escaped; an HPD bar on each of the six clades, a support label on
  // those of posterior 0.5 or more.
  std::vector<std::string> tips;
  const std::regex tip("class=\"ticklabel tip\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), tip); it != std::sregex_iterator(); ++it)
    tips.push_back((*it)[1]);
  std::sort(tips.begin(), tips.end());
  EXPECT_EQ(tips, (std::vector<std::string>{"A1", "B&lt;2&gt;", "C3", "D4", "E5", "F6", "G7"}));
  std::multiset<std::string> supports, expected_supports;
  const std::regex support("class=\"legend support\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), support); it != std::sregex_iterator(); ++it)
    supports.insert((*it)[1]);
  ASSERT_EQ(clades.size(), kRows - 1);
  for (const auto& c : clades) {
    if (c["posterior"].get<double>() < 0.5) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", c["posterior"].get<double>());
    expected_supports.insert(text);
  }
  EXPECT_EQ(supports, expected_supports);
  std::size_t bars = 0;
  for (std::size_t at = tree.find("class=\"hpd\""); at != std::string::npos; at = tree.find("class=\"hpd\"", at + 1))
    ++bars;
  EXPECT_EQ(bars, kRows - 1);
  // The time axis is in years, reaching the root's HPD or twice its age.
  EXPECT_NE(tree.find(">years before the present</text>"), std::string::npos);
  const std::regex tick("class=\"ticklabel\">([0-9.e+]+)</text>");
  double oldest_tick = 0;
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), tick); it != std::sregex_iterator(); ++it)
    oldest_tick = std::max(oldest_tick, std::stod((*it)[1]));
  const double root_age = clades[0]["age_median"].get<double>() * 25;
  const double reach = std::min(clades[0]["age_hpd95"][1].get<double>() * 25, 2 * root_age);
  EXPECT_GT(oldest_tick, 0.5 * reach);
  EXPECT_LE(oldest_tick, reach * 1.0000001);

  // The group: its row in the table and its density.
  const auto& g = report["genealogies"]["groups"][0];
  EXPECT_NE(page.find("<td>south</td>"), std::string::npos);
  EXPECT_NE(page.find("Posterior density of the TMRCA of south"), std::string::npos);
  EXPECT_NE(page.find("<td>B&lt;2&gt;, D4, F6</td>"), std::string::npos);
  char median[32];
  std::snprintf(median, sizeof median, "%.4g", g["tmrca_years"]["median"].get<double>());
  EXPECT_NE(page.find(std::string("<td class=\"num\">") + median + "</td>"), std::string::npos) << median;
}

TEST(Genealogies, GroupAgesAreTheAgesOfTheirCommonAncestors) {
  TwoRuns runs;
  const auto trees = runs.trees(60, 240);
  const std::vector<std::string> taxa = {"a", "b", "c", "d", "e", "f", "g"};
  const GroupRequest request = parse_group(" G = b, f ,d", "test");
  EXPECT_EQ(request.name, "G");
  EXPECT_EQ(request.ids, (std::vector<std::string>{"b", "f", "d"}));
  std::vector<SampledTree> dated = trees;
  for (SampledTree& tree : dated) tree.years = 30;
  const GroupSummary g = summarise_group(request, taxa, dated, 2, true);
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
      {{"--group", "A=h1,h2,h1"}, "group A: the id h1 is given twice"},
      {{"--groups", "groups"}, "groups:4: a group is NAME=ID,ID,..."},
      {{"--ids", "missing.ids", "--trees", "t.nex"}, "missing.ids: cannot read the ids file"},
      // A tab or a line break in a name would split its row of the reports.
      {{"--group", "A\tB=h1,h2"}, "--group: \"A\\tB\" holds a control character"},
      {{"--group", "A=h1,h\n2"}, "--group: \"h\\n2\" holds a control character"},
      {{"--groups", "tabbed.groups"}, "tabbed.groups:1: \"h1\\th2\" holds a control character"},
      {{"--ids", "tabbed.ids", "--trees", "t.nex"}, "tabbed.ids:2: the id \"x\\ty\" holds a control character"},
  };
  write_file(runs.dir.file("tabbed.groups"), "A=h1\th2,h3\n");
  write_file(runs.dir.file("tabbed.ids"), "w\nx\ty\nz\na\nb\nc\nd\n");
  for (const Bad& b : cases) {
    std::vector<std::string> args = b.args;
    args.insert(args.end(), {"r1", "r2"});
    const auto r = testing::run_summary(args, runs.dir.path());
    EXPECT_EQ(r.status, 1) << b.message;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }

  // An id that names two rows (a sample entered twice) puts both in the group, and a
  // note says which; each row is still named alone by its own name.
  write_file(runs.dir.file("data.ids"), "s1\nb\nc\nd\ns1\nf\ng\n");
  const auto twice = testing::run_summary({"--format", "json", "--group", "A=s1,c", "--group", "B=s1_5,c", "r1", "r2"},
                                          runs.dir.path());
  ASSERT_EQ(twice.status, 0) << twice.err;
  const auto report = nlohmann::json::parse(twice.out);
  EXPECT_EQ(report["genealogies"]["groups"][0]["taxa"], (nlohmann::json{"s1", "s1_5", "c"}));
  EXPECT_EQ(report["genealogies"]["groups"][1]["taxa"], (nlohmann::json{"s1_5", "c"}));
  EXPECT_NE(report["notes"].dump().find("group A: the id s1 names 2 rows, row 1 (s1), row 5 (s1_5): the group holds "
                                        "them all"),
            std::string::npos)
      << report["notes"];
}

TEST(Genealogies, TreesThatAreNoGenealogyAreRefusedWithThePlace) {
  const std::string deep = std::string(100000, '(') + "'1=1':1,'2=2':1)'1';";
  const struct {
    std::string text, message;
  } cases[] = {
      // Nested far deeper than any genealogy of its leaves: read without recursion.
      {deep, "t: expected ':' at character 100020"},
      {"(('1=1':inf,'2=2':1)'1':1,'3=3':2)'1';", "t: the branch length inf is not a finite number of 0 or more"},
      {"(('1=1':nan,'2=2':1)'1':1,'3=3':2)'1';", "t: the branch length nan is not a finite number of 0 or more"},
      {"(('1=1':1,'2=2':-0.5)'1':1,'3=3':2)'1';", "t: the branch length -0.5 is not a finite number of 0 or more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      parse_tree(c.text, "t");
      ADD_FAILURE() << "accepted";
    } catch (const SummaryError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }

  // The program says the same of a genealogy record, with its line, and of mu or N that
  // no sampled state holds.
  TempDir dir;
  write_file(dir.file("run"), read_file(testing::fixture("four_1")));
  const std::string good = "(('1=10':0.5,'2=11':0.5)'10':0.7,'3=12':1.2)'10';";
  const struct {
    std::string record, message;
  } records[] = {
      {"# sample mu N tree\n100 0.001 5000 " + good + "\n200 0.001 5000 " + deep + "\n",
       "run.trees:3: expected ':' at character"},
      {"100 0.001 5000 (('1=10':inf,'2=11':0.5)'10':0.7,'3=12':1.2)'10';\n",
       "run.trees:1: the branch length inf is not a finite number"},
      {"100 0.001 -5000 " + good + "\n", "run.trees:1: N is -5000, not a positive finite number"},
      {"100 0 5000 " + good + "\n", "run.trees:1: mu is 0, not a positive finite number"},
  };
  for (const auto& c : records) {
    SCOPED_TRACE(c.message);
    write_file(dir.file("run.trees"), c.record);
    const auto r = testing::run_summary({"--burnin", "0", "--trees", "t.nex", "run"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.nex")));
  }
}

TEST(Genealogies, ADeepGenealogyIsReadAndWrittenWithoutRecursion) {
  // A caterpillar of 100 001 leaves, nested 100 000 deep: node k joins the tree of rows
  // 1..k-1 (age k-2) and the leaf k at age k-1.
  constexpr int kLeaves = 100001;
  std::string text(kLeaves - 1, '(');
  text += "'1=1'";
  for (int k = 2; k <= kLeaves; ++k) text += ":1,'" + std::to_string(k) + "=1':" + std::to_string(k - 1) + ")'1'";
  text += ';';
  const SampledTree t = parse_tree(text, "deep");
  ASSERT_EQ(t.nodes.size(), 2u * kLeaves - 1);
  EXPECT_EQ(t.node(t.root()).age, kLeaves - 1);
  EXPECT_EQ(t.node(t.root()).right, t.root() - 1);  // the last leaf, just before its parent
  std::ostringstream out;
  std::vector<std::string> taxa;
  for (int r = 1; r <= kLeaves; ++r) taxa.push_back("h" + std::to_string(r));
  write_nexus_trees(out, {t}, taxa, {"deep"}, NexusOptions{}, "deep");
  const std::string nexus = out.str();
  const std::size_t tree = nexus.find("] ", nexus.find("N=", nexus.find("TREE STATE_1")));  // after the comment
  ASSERT_NE(tree, std::string::npos);
  EXPECT_EQ(std::count(nexus.begin() + static_cast<std::ptrdiff_t>(tree), nexus.end(), '('), kLeaves - 1);
  EXPECT_NE(nexus.find(",100001[&hap=\"1\",age=0]:100000)[&hap=\"1\",age=0];"), std::string::npos);
}

TEST(Genealogies, MissingSnapshotsAreNamedWithTheGenealogiesRead) {
  TwoRuns runs;
  for (const char* run : {"r1", "r2"}) std::filesystem::remove(runs.dir.file(std::string(run) + ".trees"));
  // Samples 181 to 240 with picgap 3: the snapshots 61 to 80 of each run.
  for (const char* gone : {"r1.63", "r1.70"}) std::filesystem::remove(runs.dir.file(gone));
  const auto r = testing::run_summary({"--burnin", "180", "--format", "json", "--trees", "t.nex", "r1", "r2"},
                                      runs.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_NE(report["notes"].dump().find("r1: 2 of the 20 snapshots of the samples used are missing (r1.63, r1.70): 18 "
                                        "genealogies were read"),
            std::string::npos)
      << report["notes"];
  EXPECT_EQ(report["genealogies"]["per_chain"], 18);
}

TEST(Genealogies, ChainsOverOtherDataAreRefused) {
  // Two records whose data differ in one allele of a haplotype that only row 3 has.
  TempDir dir;
  for (const char* run : {"r1", "r2"}) write_file(dir.file(run), read_file(testing::fixture("four_1")));
  const auto record = [](const char* third) {
    std::string text;
    for (int sample : {100, 200, 300})
      text += std::to_string(sample) + " 0.001 5000 (('1=10-4':0.5,'2=11-4':0.5)'10-4':0.7,'3=" + third +
              "':1.2)'10-4';\n";
    return text;
  };
  write_file(dir.file("r1.trees"), record("12-4"));
  write_file(dir.file("r2.trees"), record("12-4"));
  const auto same = testing::run_summary({"--burnin", "0", "--trees", "t.nex", "r1", "r2"}, dir.path());
  ASSERT_EQ(same.status, 0) << same.err;
  write_file(dir.file("r2.trees"), record("12-5"));
  const auto other = testing::run_summary({"--burnin", "0", "--trees", "t.nex", "r1", "r2"}, dir.path());
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("the runs were not run on the same data: data row 3 is 12-5 in r2.trees but 12-4 in "
                           "r1.trees"),
            std::string::npos)
      << other.err;
}

}  // namespace
}  // namespace stepco::summary
