// SPDX-License-Identifier: GPL-2.0-or-later
// The Nexus trees read by the programs users open them with: R's ape, dendropy,
// Biopython, TreeAnnotator and FigTree. Each test skips, saying why, when its program is
// not installed (scripts/install-deps trees installs them all); with
// STEPCO_REQUIRE_TREE_TOOLS=1 (as in CI) a missing program fails instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "summary/trees/tree_summary.hpp"
#include "support/interop.hpp"
#include "support/support.hpp"
#include "tree_runs.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;
using stepco::testing::write_file;
using testing::TwoRuns;
constexpr std::size_t kRows = testing::kTreeRows;

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (std::filesystem::exists(std::string(dir) + name)) return std::string(dir) + name;
  return "";
}

// A Python that can import `module`: Debian's own first (its packages are installed
// for it), then whatever python3 is first on the path.
std::string python_with(const std::string& module) {
  for (const std::string& python : {std::string("/usr/bin/python3"), std::string("python3")}) {
    const std::string probe = python + " -c 'import " + module + "' > /dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return "";
}

// Every tree of a run written by stepco-summary, with what a reader should find in it.
struct Expected {
  double length = 0;             // sum of branch lengths, coalescent units
  double height = 0;             // root height, coalescent units
  std::vector<std::string> tips;  // sorted
  std::string root_hap;
  double root_age = 0;  // generations
  double years_length = 0;  // sum of branch lengths in years, with the sample's own generation time
};

// The runs, the tree files (trees.nex, mcc.nex; in years, with a generation time drawn
// per sample, every second tree without haplotypes, years.nex, mcc_years.nex) and the
// expected contents, with ids that a careless writer would get wrong: blanks, quotes, an
// underscore, a non-ASCII letter, a number.
struct Written {
  TwoRuns runs;
  std::vector<Expected> trees;
  nlohmann::json report, years_report;
  std::vector<std::string> names;
  Written() {
    write_file(runs.dir.file("data.ids"), "DK 1\nO'Brien\nx_y\n\xc3\x98resund-4\nh5\n6\nG.7\n");
    const auto r = testing::run_summary(
        {"--burnin", "180", "--trees", "trees.nex", "--summary-tree", "mcc.nex", "--format", "json", "r1", "r2"},
        runs.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    report = nlohmann::json::parse(r.out);
    const auto y = testing::run_summary({"--burnin", "180", "--generation-time", "25-35", "--tree-units", "years",
                                         "--trees", "years.nex", "--trees-every", "2", "--no-tree-haplotypes",
                                         "--summary-tree", "mcc_years.nex", "--tracer", "--format", "json", "r1", "r2"},
                                        runs.dir.path());
    EXPECT_EQ(y.status, 0) << y.err;
    years_report = nlohmann::json::parse(y.out);
    // Each sample's generation time, from the Tracer logs: TMRCA in years over generations.
    std::vector<std::vector<double>> generation_time(2);
    for (std::size_t c = 0; c < 2; ++c) {
      std::istringstream log(read_file(file(c == 0 ? "r1.log" : "r2.log")));
      std::string line;
      std::getline(log, line);
      while (std::getline(log, line)) {
        std::vector<double> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '\t');) f.push_back(std::stod(v));
        generation_time[c].push_back(f[6] / f[5]);
      }
    }
    names = report["genealogies"]["tree_file_names"].get<std::vector<std::string>>();
    for (const SampledTree& t : runs.trees(180, 240)) {
      Expected e;
      for (const TreeNode& n : t.nodes) {
        if (n.parent >= 0) e.length += t.node(n.parent).age - n.age;
        if (n.parent >= 0)
          e.years_length += (t.node(n.parent).age - n.age) * t.N * generation_time[t.chain][static_cast<std::size_t>(t.sample - 1)];
        if (n.left < 0) e.tips.push_back(names[static_cast<std::size_t>(n.row - 1)]);
      }
      std::sort(e.tips.begin(), e.tips.end());
      e.height = t.nodes.back().age;
      e.root_hap = hap_text(t.nodes.back().hap);
      e.root_age = t.nodes.back().age * t.N;
      trees.push_back(e);
    }
    EXPECT_EQ(trees.size(), 40u);
  }
  std::string file(const std::string& name) const { return runs.dir.file(name); }
};

// Lines of tab-separated fields.
std::vector<std::vector<std::string>> rows_of_output(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

std::vector<std::string> sorted_split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, '|');) out.push_back(part);
  std::sort(out.begin(), out.end());
  return out;
}

// Runs `program` on the script `text` (written as `script`) in the runs' folder: its
// output as lines of tab-separated fields.
std::vector<std::vector<std::string>> run_reader(const std::string& program, const std::string& script,
                                                 const std::string& text, const Written& w) {
  write_file(w.file(script), text);
  const auto r = testing::run_program({program, script}, w.runs.dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return rows_of_output(r.out);
}

// Tree lengths are sums of 12 branches written to 8 significant digits.
void expect_length(double read, double expected, const std::string& what) {
  EXPECT_NEAR(read, expected, 1e-7 * expected) << what;
}

TEST(TreesInterop, ApeReadsEveryTreeItsTipsAndLengths) {
  const std::string rscript = find_program("Rscript");
  if (rscript.empty()) STEPCO_SKIP_OR_FAIL("R (Rscript) is not installed");
  if (std::system((rscript + " -e 'library(ape)' > /dev/null 2>&1").c_str()) != 0)
    STEPCO_SKIP_OR_FAIL("R's ape package is not installed");
  Written w;
  auto rows = run_reader(rscript, "read.R",
             "suppressMessages(library(ape))\n"
             "show <- function(k, t) cat(paste(k, Ntip(t), format(sum(t$edge.length), digits = 15),\n"
             "  format(max(branching.times(t)), digits = 15), is.ultrametric(t),\n"
             "  paste(t$tip.label, collapse = '|'), sep = '\\t'), '\\n', sep = '')\n"
             "trees <- read.nexus('trees.nex')\n"
             "for (k in seq_along(trees)) show(k, trees[[k]])\n"
             "show('mcc', read.nexus('mcc.nex'))\n"
             "years <- read.nexus('years.nex')\n"
             "for (k in seq_along(years)) show(paste0('y', k), years[[k]])\n"
             "show('mcc_years', read.nexus('mcc_years.nex'))\n", w);
  // Every second tree of each chain in years.
  ASSERT_EQ(rows.size(), w.trees.size() + 1 + w.trees.size() / 2 + 1);
  for (std::size_t k = w.trees.size() + 1; k < rows.size(); ++k) {
    ASSERT_GE(rows[k].size(), 6u) << "line " << k + 1;
    // Ultrametric at ape's own tolerance (a relative 1.5e-8), in years as well.
    EXPECT_EQ(rows[k][4], "TRUE") << "tree " << rows[k][0] << " is not ultrametric";
    if (k + 1 == rows.size()) break;
    const std::size_t tree = 2 * (k - w.trees.size() - 1);
    expect_length(std::stod(rows[k][2]), w.trees[tree].years_length, "tree " + rows[k][0]);
  }
  const double root_years = w.years_report["genealogies"]["summary_tree"]["clades"][0]["years_median"].get<double>();
  expect_length(std::stod(rows.back()[3]), root_years, "root of the summary tree in years");
  rows.resize(w.trees.size() + 1);
  for (std::size_t k = 0; k <= w.trees.size(); ++k) {
    ASSERT_GE(rows[k].size(), 6u) << "line " << k + 1;
    EXPECT_EQ(rows[k][1], std::to_string(kRows));
    EXPECT_EQ(rows[k][4], "TRUE") << "tree " << rows[k][0] << " is not ultrametric";
    // Every name as written, each once.
    EXPECT_EQ(sorted_split(rows[k][5]), k < w.trees.size() ? w.trees[k].tips : w.trees[0].tips);
    if (k == w.trees.size()) break;
    EXPECT_EQ(rows[k][0], std::to_string(k + 1));
    expect_length(std::stod(rows[k][2]), w.trees[k].length, "tree " + rows[k][0]);
    expect_length(std::stod(rows[k][3]), w.trees[k].height, "height of tree " + rows[k][0]);
  }
  EXPECT_EQ(rows.back()[0], "mcc");
  const double root = w.report["genealogies"]["summary_tree"]["clades"][0]["height_median"].get<double>();
  expect_length(std::stod(rows.back()[3]), root, "root of the summary tree");
}

TEST(TreesInterop, DendropyReadsTaxaLengthsAndEveryNodesAnnotations) {
  const std::string python = python_with("dendropy");
  if (python.empty()) STEPCO_SKIP_OR_FAIL("dendropy (python3-dendropy) is not installed");
  Written w;
  const auto rows = run_reader(python, "read.py", R"(import dendropy
trees = dendropy.TreeList.get(path="trees.nex", schema="nexus", preserve_underscores=True,
                              extract_comment_metadata=True)
for k, t in enumerate(trees, 1):
    bare = sum(1 for n in t if n.annotations.get_value("hap") is None or n.annotations.get_value("age") is None)
    print(k, len(trees.taxon_namespace), repr(t.length()), "|".join(n.taxon.label for n in t.leaf_node_iter()),
          t.seed_node.annotations.get_value("hap"), t.seed_node.annotations.get_value("age"), bare, sep="\t")
mcc = dendropy.Tree.get(path="mcc.nex", schema="nexus", preserve_underscores=True, extract_comment_metadata=True)
print("mcc", mcc.seed_node.annotations.get_value("posterior"), mcc.seed_node.annotations.get_value("hap"),
      sum(1 for n in mcc.internal_nodes() if n.annotations.get_value("age_median") is None), sep="\t")
)", w);
  ASSERT_EQ(rows.size(), w.trees.size() + 1);
  for (std::size_t k = 0; k < w.trees.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 7u) << "line " << k + 1;
    EXPECT_EQ(rows[k][1], std::to_string(kRows)) << "taxa were added on reading";
    expect_length(std::stod(rows[k][2]), w.trees[k].length, "tree " + rows[k][0]);
    EXPECT_EQ(sorted_split(rows[k][3]), w.trees[k].tips);
    EXPECT_EQ(rows[k][4], w.trees[k].root_hap);
    EXPECT_NEAR(std::stod(rows[k][5]), w.trees[k].root_age, 1e-7 * w.trees[k].root_age);
    EXPECT_EQ(rows[k][6], "0") << "nodes without a haplotype or an age";
  }
  const auto& root = w.report["genealogies"]["summary_tree"]["clades"][0];
  ASSERT_EQ(rows.back().size(), 4u);
  EXPECT_EQ(rows.back()[1], "1");
  EXPECT_EQ(rows.back()[2], hap_text(root["ancestral_haplotype"].get<std::vector<int>>()));
  EXPECT_EQ(rows.back()[3], "0") << "clades without an age";
}

TEST(TreesInterop, BiopythonReadsTipsLengthsAndAnnotations) {
  const std::string python = python_with("Bio.Phylo");
  if (python.empty()) STEPCO_SKIP_OR_FAIL("Biopython (python3-biopython) is not installed");
  Written w;
  const auto rows = run_reader(python, "read.py", R"(from Bio import Phylo
for k, t in enumerate(Phylo.parse("trees.nex", "nexus"), 1):
    print(k, repr(t.total_branch_length()), "|".join(c.name for c in t.get_terminals()), t.root.comment, sep="\t")
mcc = Phylo.read("mcc.nex", "nexus")
print("mcc", repr(mcc.total_branch_length()), "|".join(c.name for c in mcc.get_terminals()), sep="\t")
)", w);
  ASSERT_EQ(rows.size(), w.trees.size() + 1);
  for (std::size_t k = 0; k < w.trees.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 4u) << "line " << k + 1;
    expect_length(std::stod(rows[k][1]), w.trees[k].length, "tree " + rows[k][0]);
    EXPECT_EQ(sorted_split(rows[k][2]), w.trees[k].tips);
    EXPECT_NE(rows[k][3].find("hap=\"" + w.trees[k].root_hap + "\""), std::string::npos) << rows[k][3];
  }
  ASSERT_EQ(rows.back().size(), 3u);
  EXPECT_EQ(sorted_split(rows.back()[2]), w.trees[0].tips);
}

// HOME set to the test's folder: both programs are Java programs that store preferences.
testing::Command run_java_tool(const std::string& program, const std::vector<std::string>& args, const Written& w) {
  std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + w.runs.dir.path().string(), program};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_program(argv, w.runs.dir.path(), 300);
}

TEST(TreesInterop, TreeAnnotatorFindsOurSummaryTreeAndKeepsTheHaplotypes) {
  const std::string treeannotator = find_program("treeannotator");
  if (treeannotator.empty()) STEPCO_SKIP_OR_FAIL("TreeAnnotator (beast-mcmc) is not installed");
  Written w;
  const auto r = run_java_tool(treeannotator, {"-burnin", "0", "-heights", "median", "trees.nex", "annotated.tre"}, w);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string log = r.out + r.err;  // its progress report goes to standard error
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Total trees read: (\\d+)"))) << log;
  EXPECT_EQ(std::stoul(m[1]), w.trees.size());
  // Its choice is ours: the same tree (STATE_ counts the trees of both chains in order)
  // and the same clade credibility.
  const auto& s = w.report["genealogies"]["summary_tree"];
  const std::size_t state = (s["chain"].get<std::size_t>() - 1) * 20 + (s["sample"].get<std::size_t>() - 180) / 3;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Best tree: STATE_(\\d+)"))) << log;
  EXPECT_EQ(std::stoul(m[1]), state);
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Highest Log Clade Credibility: (\\S+)"))) << log;
  EXPECT_NEAR(std::stod(m[1]), s["log_clade_credibility"].get<double>(), 1e-9);

  // Its tree keeps every name and every node's haplotype with its support.
  const std::string annotated = read_file(w.file("annotated.tre"));
  const auto tree_at = annotated.find("tree TREE1");
  ASSERT_NE(tree_at, std::string::npos) << annotated;
  const std::string tree = annotated.substr(tree_at);
  std::size_t haps = 0;
  // Its haplotype of a node is the commonest whole haplotype, ties joined by '+'.
  const std::regex hap("[,&]hap=\"[0-9+-]+\"");
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), hap);
       it != std::sregex_iterator(); ++it)
    ++haps;
  EXPECT_EQ(haps, 2 * kRows - 1) << tree;
  EXPECT_NE(tree.find("hap.prob="), std::string::npos);
  // Its tips at height 0 exactly: every path from a tip sums to the root's height.
  const std::regex tip("[(,][0-9]+\\[&[^\\]]*[,&]height=([^,\\]]+)");
  std::size_t tips = 0;
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), tip); it != std::sregex_iterator(); ++it, ++tips)
    EXPECT_EQ(std::stod((*it)[1]), 0.0) << (*it)[0];
  EXPECT_EQ(tips, kRows);
  for (const std::string& name : w.names) EXPECT_NE(annotated.find(name), std::string::npos) << name;
}

TEST(TreesInterop, FigTreeDrawsTheTreesAndTheSummaryTree) {
  const std::string figtree = find_program("figtree");
  if (figtree.empty()) STEPCO_SKIP_OR_FAIL("FigTree (figtree) is not installed");
  Written w;
  // The summary tree's heights, whose HPD FigTree draws as bars, are in the units of
  // its branch lengths: at the root of the tree in years, the root clade's years.
  const std::string years = read_file(w.file("mcc_years.nex"));
  const auto& root = w.years_report["genealogies"]["summary_tree"]["clades"][0];
  const std::string root_annotation = years.substr(years.rfind("[&posterior="));
  EXPECT_NE(root_annotation.find("height_median=" + tree_number(root["years_median"].get<double>()) + ",height_95%_HPD={" +
                                 tree_number(root["years_hpd95"][0].get<double>()) + "," +
                                 tree_number(root["years_hpd95"][1].get<double>()) + "}"),
            std::string::npos)
      << root_annotation;
  for (const std::string input : {"trees.nex", "mcc.nex", "mcc_years.nex"}) {
    const std::string png = input + ".png";
    const auto r = run_java_tool(figtree, {"-graphic", "PNG", "-width", "640", "-height", "480", input, png}, w);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("xception"), std::string::npos) << r.err;
    testing::Png image;
    ASSERT_TRUE(testing::read_png(w.file(png), image)) << input << ": no picture\n" << r.out << r.err;
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    // Seven tips, six clades and a scale bar in black on white: a few thousand dark
    // pixels (about 4000 here); an empty tree or an error page gives none or most.
    std::size_t dark = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
      dark += image.rgba[i] < 100 && image.rgba[i + 1] < 100 && image.rgba[i + 2] < 100 && image.rgba[i + 3] > 200;
    EXPECT_GT(dark, 1000u) << input;
    EXPECT_LT(dark, std::size_t{640} * 480 / 4) << input;
  }
}

}  // namespace
}  // namespace stepco::summary
