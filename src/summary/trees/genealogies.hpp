// SPDX-License-Identifier: GPL-2.0-or-later
// The sampled genealogies of a run: reading them (the genealogy record RUN.trees, or the
// snapshots RUN.1, RUN.2, ...), naming the data rows, and writing them as Nexus.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "summary/runs/par_file.hpp"

namespace stepco::summary {

// One node of a sampled genealogy. Nodes are stored children before parents, so the
// root is the last node.
struct TreeNode {
  int left = -1, right = -1;  // children (indices), -1 for a leaf
  int parent = -1;            // -1 for the root
  int row = 0;                // data row (from 1) of a leaf; 0 for the others
  double age = 0;             // coalescent units before the present
  std::vector<int> hap;       // allele per locus
};

struct SampledTree {
  std::size_t chain = 0;  // index of the run among those summarised
  long sample = 0;        // the sample number in its run
  double mu = 0, N = 0;
  double years = 1;  // years per generation of its sample (1 without a generation time)
  std::vector<TreeNode> nodes;
  int root() const { return static_cast<int>(nodes.size()) - 1; }
  bool is_leaf(int i) const { return nodes[static_cast<std::size_t>(i)].left < 0; }
  const TreeNode& node(int i) const { return nodes[static_cast<std::size_t>(i)]; }
};

// The steps of writing a subtree in nested-parenthesis form, in order: kOpen before an
// internal node's children, kBetween between them, kClose after them, kLeaf for a leaf.
enum class TextStep { kOpen, kBetween, kClose, kLeaf };
// Calls visit(node, step) for every step of the subtree of `root`, left child first,
// with a stack of its own rather than by recursion, so that no depth exhausts the call
// stack.
void walk_in_text_order(const SampledTree& t, int root, const std::function<void(int, TextStep)>& visit);

// The rows of a data file: one vector of repeat counts per row; a short last row keeps
// only the values it has.
using DataRows = std::vector<std::vector<int>>;
DataRows read_data_rows(const std::string& path);

// Parses one tree of either form. Leaves labelled 'ROW=HAP' keep their row; leaves
// labelled 'HAP' get row 0 (see assign_rows). `where` names the text in messages.
SampledTree parse_tree(const std::string& text, const std::string& where);

// Gives the leaves of a snapshot tree their data rows: a snapshot names leaves only by
// haplotype, so the leaves of equal haplotypes are given the rows of that haplotype in
// increasing order, in the order the file lists the leaves. A short last data row
// matches any leaf agreeing with the values it has. Throws when a leaf matches no row
// left over.
void assign_rows(SampledTree& tree, const DataRows& rows, const std::string& where);

struct TreeSource {
  std::string description;  // "RUN.trees" or "the snapshots RUN.1 to RUN.12"
  std::vector<SampledTree> trees;
  std::vector<std::string> notes;
};

// The genealogies of run `run` (chain index `chain`) with sample numbers in
// (first_after, last]: from RUN.trees when it exists, else from the snapshots, which
// need the run's picgap and its data file (`rows`, absent when it could not be read).
TreeSource read_run_trees(const std::string& run, std::size_t chain, const std::optional<RunSettings>& settings,
                          const std::optional<DataRows>& rows, long first_after, long last);

// The ids of the data rows: the ids file (one id per line, in row order) when given, else
// h1, h2, ... Throws for a file that cannot be read, of another length, or with an id
// holding a control character (naming its line).
std::vector<std::string> read_row_ids(std::size_t rows, const std::optional<std::string>& ids_path);
// Names of the data rows from their ids: a repeated or empty id gets the row number
// added, with a note.
std::vector<std::string> taxon_names(std::vector<std::string> ids, std::vector<std::string>& notes);

enum class TreeUnits { kCoalescent, kGenerations, kYears };
// "coalescent units", "generations", "years".
const char* units_text(TreeUnits units);
// One unit of coalescent time of `t` in `units`: 1, N or N times its years per generation.
double unit_scale(const SampledTree& t, TreeUnits units);

// Haplotype as "14-12-23".
std::string hap_text(const std::vector<int>& hap);
// Numbers in trees: 8 significant digits, no padding.
std::string tree_number(double v);
// A branch length: the shortest text that reads back as the same double, in plain
// decimals where that is not absurdly long.
std::string branch_number(double v);
// Node heights moved to a binary grid of 2^40 steps below the next power of two above
// the largest: every difference of two of them (a branch length) is then an exact
// double, and every path from a tip at 0 to the root sums, in any order, to the root's
// height exactly, so readers find the tree ultrametric and its tips at height 0. The
// change is below 1e-12 of the root's height.
std::vector<double> grid_heights(const std::vector<double>& heights);
// The names of the rows as written in tree files: any character other than a letter, a
// digit, '.' or '_' becomes '_' (a name made equal to another gets its row number added),
// since several programs misread quoted Nexus names. Adds a note naming the changes.
std::vector<std::string> tree_file_names(const std::vector<std::string>& taxa, std::vector<std::string>& notes);

// "#NEXUS", the comment, the TAXA block and the start of the TREES block up to the end
// of its TRANSLATE table (row r is translated from the number r). `taxa` are tree-file names.
std::string nexus_preamble(const std::vector<std::string>& taxa, const std::string& comment);

struct NexusOptions {
  TreeUnits units = TreeUnits::kCoalescent;  // of the branch lengths
  bool haplotypes = true;                    // annotate every node with its haplotype
  std::size_t every = 1;                     // write every `every`-th tree of each chain
};

// How many trees of each chain to skip between two written so that about `count` of
// `trees` trees are written (at least 1).
std::size_t thinning_for_count(std::size_t trees, std::size_t count);

// The Nexus file of the trees: TAXA block, TRANSLATE, every node annotated with its
// haplotype (unless left out) and its age in generations; branch lengths in the units
// asked for. Thinned, the trees kept are the first of each chain and every
// `every`-th after it.
void write_nexus_trees(std::ostream& out, const std::vector<SampledTree>& trees,
                       const std::vector<std::string>& taxa, const std::vector<std::string>& run_names,
                       const NexusOptions& options, const std::string& comment);

}  // namespace stepco::summary
