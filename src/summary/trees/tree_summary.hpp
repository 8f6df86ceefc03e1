// SPDX-License-Identifier: GPL-2.0-or-later
// What the sampled genealogies say: clades (sets of data rows) and their posterior
// frequencies, the maximum clade credibility tree with clade ages and ancestral
// haplotypes, and the age of named groups of the sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "summary/runs/analysis.hpp"
#include "summary/diagnostics/diagnostics.hpp"
#include "summary/trees/genealogies.hpp"

namespace stepco::summary {

// A set of data rows: bit r-1 of the words stands for row r.
using RowSet = std::vector<std::uint64_t>;
struct RowSetHash {
  std::size_t operator()(const RowSet& s) const;
};
RowSet row_set(std::size_t rows, const std::vector<int>& members);
std::vector<int> rows_of(const RowSet& s);  // ascending

// The clade of every node of `t` (leaves included), by node index.
std::vector<RowSet> node_clades(const SampledTree& t, std::size_t rows);

// How many of `trees` hold each clade of two or more rows.
using CladeCounts = std::unordered_map<RowSet, std::size_t, RowSetHash>;
CladeCounts count_clades(const std::vector<SampledTree>& trees, std::size_t rows);

// Sum over the tree's clades of log(posterior frequency): the log of its clade credibility.
double log_clade_credibility(const SampledTree& t, const CladeCounts& counts, std::size_t rows, std::size_t total);

struct CladeSummary {
  RowSet rows;
  std::size_t count = 0;
  double posterior = 0;
  double height_median = 0, height_low = 0, height_high = 0;  // coalescent units, 95% HPD
  double age_median = 0, age_low = 0, age_high = 0;           // generations
  double years_median = 0, years_low = 0, years_high = 0;     // years (generations without a generation time)
  // The ancestral haplotype: per locus, the commonest allele at this clade's root
  // among the samples holding the clade, and its share of them.
  std::vector<int> hap_mode;
  std::vector<double> hap_probability;
};

// The maximum clade credibility tree: the sampled tree with the largest product of its
// clades' posterior frequencies (the first one on ties), each internal node with the
// summary of its clade over all samples.
struct SummaryTree {
  std::size_t source = 0;  // index of the chosen sample
  double log_credibility = 0;
  SampledTree tree;                   // the chosen sample, node ages set to the clade medians
  std::vector<int> clade;             // by node: index into `clades`, -1 for a leaf
  std::vector<CladeSummary> clades;   // internal nodes in node order
  std::vector<double> generations;    // by node: median age in generations (ordered like the heights)
  std::vector<double> years;          // by node: the same in years
};

SummaryTree mcc_tree(const std::vector<SampledTree>& trees, std::size_t rows);

// Clades at least this probable are "well supported": the page and the text report
// show them by default, and the page labels their nodes with their posterior.
inline constexpr double kWellSupported = 0.5;

struct GroupRequest {
  std::string name;
  std::vector<std::string> ids;
};
// "NAME=ID,ID,..."; throws SummaryError naming `where` when malformed.
GroupRequest parse_group(const std::string& text, const std::string& where);
// A file of groups, one "NAME=ID,ID,..." a line; blank lines and lines starting with # skipped.
std::vector<GroupRequest> read_group_file(const std::string& path);
// The request with each id that `ids` (as read, by row) gives to several rows replaced by
// the names in `taxa` of all those rows, with a note saying which.
GroupRequest expand_repeated_ids(const GroupRequest& request, const std::vector<std::string>& ids,
                                 const std::vector<std::string>& taxa, std::vector<std::string>& notes);

struct GroupSummary {
  std::string name;
  std::vector<int> rows;
  // Per tree, in the order of the trees: the age of the group's most recent common
  // ancestor and whether the group is a clade.
  std::vector<double> tmrca_height, tmrca_generations, tmrca_years;
  std::vector<bool> monophyletic;
  Summary height, generations, monophyly;
  std::optional<Summary> years;  // with a generation time
};

GroupSummary summarise_group(const GroupRequest& request, const std::vector<std::string>& taxa,
                             const std::vector<SampledTree>& trees, std::size_t chains,
                             bool with_years);

// "DYS19,DYS389I,..." as names; throws SummaryError for an empty name or one holding a
// control character.
std::vector<std::string> read_locus_names(const std::string& text);

struct TreeOptions {
  std::optional<std::string> ids_path;  // else the data file's name + ".ids" when it exists
  std::vector<GroupRequest> groups;
  std::vector<std::string> loci;        // names of the loci (--loci), when given
};

// The ids file the summary names the rows by: `given` (--ids), else the data file's name
// + ".ids" when that exists.
std::optional<std::string> ids_file(const std::optional<std::string>& given, const std::optional<std::string>& data_file);

struct TreeAnalysis {
  std::vector<SampledTree> trees;  // after burn-in, chain by chain
  std::vector<std::string> taxa;   // by data row
  std::vector<std::string> tree_names;  // the same as written in tree files
  std::vector<std::string> sources;
  std::vector<std::string> notes;
  std::size_t per_chain = 0;       // trees used from each chain
  SummaryTree summary;
  std::vector<GroupSummary> groups;
  double clade_posterior = kWellSupported;  // the reports show clades at least this probable
  bool with_years = false;                  // the trees have generation times
  std::vector<std::string> loci;            // names of the loci, when given
};

// Reads the genealogies of the analysed samples of every run and summarises them.
TreeAnalysis analyse_trees(const Analysis& analysis, const TreeOptions& options);

// The summary tree as Nexus: each internal node annotated with its clade's posterior,
// median height (in `units`, as the branch lengths) and age (generations) with 95% HPD
// intervals, and
// its ancestral haplotype (per-locus modes, hap_prob their probabilities); branch
// lengths from the median heights, in `units`.
void write_summary_tree(std::ostream& out, const TreeAnalysis& t, TreeUnits units, const std::string& comment);
// The genealogy part of each report format.
void write_tree_text(std::ostream& out, const TreeAnalysis& t);
void write_tree_tsv(std::ostream& out, const TreeAnalysis& t);  // group lines, as the quantities' lines
nlohmann::json tree_json(const TreeAnalysis& t, TreeUnits units);

// Taxa named in a list before the rest are counted.
inline constexpr std::size_t kListedTaxa = 10;
// The names of `rows`, joined by `separator`; beyond `limit` of them (0: no limit) the
// first limit - 1 and a count of the rest: "a, b, ... and 175 more (185 in all)".
std::string taxa_list(const TreeAnalysis& t, const std::vector<int>& rows, const std::string& separator,
                      std::size_t limit = 0);
// A clade's ancestral haplotype with the probability of each allele: "14(0.95)-12(0.80)";
// with the names of the loci, "DYS19 14 (0.95), DYS389I 12 (0.80)".
std::string ancestral_text(const CladeSummary& c, const std::vector<std::string>& loci = {});
// "[lo, hi]", or "-" for an interval of one value (a clade in one draw, or in draws that
// all agree), which tells nothing.
std::string interval_text(double lo, double hi);
// The clades the reports show, by decreasing size (the root first): those with a
// posterior of at least t.clade_posterior.
std::vector<std::size_t> shown_clades(const TreeAnalysis& t);
// "3 of the 184 clades have a posterior of at least 0.5 (--clades P shows more)."
std::string clades_shown_text(const TreeAnalysis& t, std::size_t shown);

// The summary tree in Newick with the tree-file names (for the JSON report).
std::string summary_newick(const TreeAnalysis& t, TreeUnits units);

}  // namespace stepco::summary
