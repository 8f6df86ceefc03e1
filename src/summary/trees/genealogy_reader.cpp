// SPDX-License-Identifier: GPL-2.0-or-later
// Reading sampled genealogies: the genealogy record and the snapshot files.
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "input/input.hpp"
#include "summary/trees/genealogies.hpp"
#include "summary/common/number_format.hpp"
#include "summary/common/summary_error.hpp"

namespace stepco::summary {
namespace {

bool read_whole_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return !in.bad();
}

std::vector<int> parse_hap(std::string_view text, const std::string& where) {
  std::vector<int> hap;
  std::size_t pos = 0;
  while (pos < text.size()) {
    int value = 0;
    const char* end = text.data() + pos;
    if (text[pos] == '?') {  // a leaf's missing allele (missing: 1)
      value = kSummedOutAllele;
      ++end;
    } else {
      const auto [number_end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
      if (ec != std::errc()) throw SummaryError(where + ": '" + std::string(text) + "' is not a haplotype");
      end = number_end;
    }
    hap.push_back(value);
    pos = static_cast<std::size_t>(end - text.data());
    if (pos < text.size()) {
      if (text[pos] != '-') throw SummaryError(where + ": '" + std::string(text) + "' is not a haplotype");
      ++pos;
    }
  }
  return hap;
}

// Repeat counts up to the first word that is none, a "?" standing alone (a missing
// allele, missing: 1) read as stepco holds it.
void read_alleles(std::istream& in, std::vector<int>& values) {
  for (;;) {
    int v = 0;
    if (in >> v) {
      values.push_back(v);
      continue;
    }
    if (in.bad() || in.eof()) return;
    in.clear();
    in >> std::ws;
    if (in.peek() != '?') return;
    in.get();
    const int next = in.peek();
    if (next != std::char_traits<char>::eof() && !std::isspace(next)) return;
    values.push_back(kSummedOutAllele);
  }
}

// One tree in nested-parenthesis form, read with a stack of its open nodes rather than
// by recursion, so that no nesting, however deep, can exhaust the call stack.
class TreeParser {
 public:
  TreeParser(const std::string& text, const std::string& where) : text_(text), where_(where) {}

  SampledTree parse() {
    parse_nodes();
    skip_blanks();
    expect(';');
    return std::move(tree_);
  }

 private:
  // An internal node whose '(' has been read: its left child once that is complete.
  struct Open {
    int left = -1;
    double left_length = 0;
  };

  [[noreturn]] void fail(const std::string& what) {
    throw SummaryError(where_ + ": " + what + " at character " + std::to_string(pos_ + 1));
  }
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r'))
      ++pos_;
  }
  void expect(char c) {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  std::string label() {
    expect('\'');
    const std::size_t end = text_.find('\'', pos_);
    if (end == std::string::npos) fail("unterminated label");
    std::string l = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return l;
  }
  double length() {
    expect(':');
    skip_blanks();
    double v = 0;
    const std::size_t start = pos_;
    const auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), v);
    if (ec != std::errc()) fail("expected a branch length");
    const std::string shown(text_.data() + start, end);
    // An unbounded or negative length is no genealogy, and would reach the tree files.
    if (!std::isfinite(v) || v < 0) fail("the branch length " + shown + " is not a finite number of 0 or more");
    pos_ = static_cast<std::size_t>(end - text_.data());
    return v;
  }
  int add(TreeNode node) {
    const int index = static_cast<int>(tree_.nodes.size());
    if (node.left >= 0) {
      tree_.nodes[static_cast<std::size_t>(node.left)].parent = index;
      tree_.nodes[static_cast<std::size_t>(node.right)].parent = index;
    }
    tree_.nodes.push_back(std::move(node));
    return index;
  }
  int leaf() {
    TreeNode node;
    const std::string l = label();
    const std::size_t eq = l.find('=');
    if (eq != std::string::npos) {
      const auto [end, ec] = std::from_chars(l.data(), l.data() + eq, node.row);
      if (ec != std::errc() || end != l.data() + eq || node.row < 1) fail("bad leaf row '" + l + "'");
      node.hap = parse_hap(std::string_view(l).substr(eq + 1), where_);
    } else {
      node.hap = parse_hap(l, where_);
    }
    return add(std::move(node));
  }
  // Reads the whole tree; its nodes are stored children before parents, each subtree's
  // left child's nodes first, and the root last.
  void parse_nodes() {
    std::vector<Open> open;
    for (;;) {
      skip_blanks();
      if (pos_ < text_.size() && text_[pos_] == '(') {
        ++pos_;
        open.emplace_back();
        continue;
      }
      int done = leaf();
      // Close every node this completes; stop at one whose right child is still to come.
      for (;;) {
        if (open.empty()) return;
        Open& o = open.back();
        const double len = length();
        if (o.left < 0) {
          o.left = done;
          o.left_length = len;
          expect(',');
          break;
        }
        expect(')');
        TreeNode node;
        node.left = o.left;
        node.right = done;
        // Lengths written to a few digits give two slightly different ages: take the larger.
        node.age = std::max(tree_.nodes[static_cast<std::size_t>(node.left)].age + o.left_length,
                            tree_.nodes[static_cast<std::size_t>(node.right)].age + len);
        node.hap = parse_hap(label(), where_);
        open.pop_back();
        done = add(std::move(node));
      }
    }
  }

  const std::string& text_;
  std::string where_;
  std::size_t pos_ = 0;
  SampledTree tree_;
};

// Every row 1..n exactly once among the n leaves.
void check_rows(const SampledTree& tree, const std::string& where) {
  const std::size_t leaves = (tree.nodes.size() + 1) / 2;
  std::vector<bool> seen(leaves + 1, false);
  for (const TreeNode& n : tree.nodes) {
    if (n.left >= 0) continue;
    if (n.row < 1 || static_cast<std::size_t>(n.row) > leaves || seen[static_cast<std::size_t>(n.row)])
      throw SummaryError(where + ": leaf rows are not 1 to " + std::to_string(leaves) + ", each once");
    seen[static_cast<std::size_t>(n.row)] = true;
  }
}

// mu and N of a sampled state are positive and finite; anything else would reach the
// ages and the tree files.
void check_rate_and_size(double mu, double N, const std::string& where) {
  for (const auto& [name, value] : {std::pair{"mu", mu}, std::pair{"N", N}}) {
    if (!std::isfinite(value) || !(value > 0))
      throw SummaryError(where + ": " + name + " is " + round_trip(value) + ", not a positive finite number");
  }
}

void read_record(const std::string& path, std::size_t chain, long first_after, long last, TreeSource& out) {
  std::string text;
  if (!read_whole_file(path, text)) throw SummaryError(path + ": cannot read the genealogy record");
  std::size_t pos = 0, line_number = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    ++line_number;
    if (end == std::string::npos) {
      out.notes.push_back(path + ": the last line has no end (the run may still be writing): it is ignored");
      break;
    }
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(line_number);
    std::istringstream fields(line);
    long sample = 0;
    double mu = 0, N = 0;
    if (!(fields >> sample >> mu >> N)) throw SummaryError(where + ": expected SAMPLE MU N TREE");
    check_rate_and_size(mu, N, where);
    if (sample <= first_after || sample > last) continue;
    std::string tree_text;
    std::getline(fields, tree_text);
    SampledTree tree = TreeParser(tree_text, where).parse();
    check_rows(tree, where);
    tree.chain = chain;
    tree.sample = sample;
    tree.mu = mu;
    tree.N = N;
    out.trees.push_back(std::move(tree));
  }
}

SampledTree read_snapshot(const std::string& path, const DataRows& rows) {
  std::string text;
  if (!read_whole_file(path, text)) throw SummaryError(path + ": cannot read the snapshot");
  const std::size_t stats = text.find("line statistics");
  if (stats == std::string::npos) throw SummaryError(path + ": no line statistics after the genealogy");
  SampledTree tree = TreeParser(text.substr(0, stats), path).parse();
  std::istringstream numbers(text.substr(stats + 15));
  if (!(numbers >> tree.mu >> tree.N)) throw SummaryError(path + ": line statistics without mu and N");
  check_rate_and_size(tree.mu, tree.N, path + " (line statistics)");
  assign_rows(tree, rows, path);
  return tree;
}

}  // namespace

DataRows read_data_rows(const std::string& path) {
  std::string text;
  if (!read_whole_file(path, text)) throw SummaryError(path + ": cannot read the data file");
  std::istringstream in(text);
  std::string first;
  std::getline(in, first);
  std::istringstream first_values(first);
  std::vector<int> values;
  read_alleles(first_values, values);
  const std::size_t loci = values.size();
  if (loci == 0) throw SummaryError(path + ": the first line holds no repeat counts");
  read_alleles(in, values);  // values fill the rows whatever the layout
  DataRows rows;
  for (std::size_t i = 0; i < values.size(); i += loci)
    rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(i),
                      values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), i + loci)));
  return rows;
}

SampledTree parse_tree(const std::string& text, const std::string& where) { return TreeParser(text, where).parse(); }

void assign_rows(SampledTree& tree, const DataRows& rows, const std::string& where) {
  std::map<std::vector<int>, std::vector<int>> free_rows;  // haplotype -> its rows, largest first
  std::vector<int> short_rows;
  for (std::size_t r = rows.size(); r-- > 0;) {
    if (!tree.nodes.empty() && rows[r].size() < tree.nodes[0].hap.size())
      short_rows.push_back(static_cast<int>(r) + 1);
    else
      free_rows[rows[r]].push_back(static_cast<int>(r) + 1);
  }
  std::size_t leaves = 0;
  for (TreeNode& n : tree.nodes) {
    if (n.left >= 0) continue;
    ++leaves;
    auto it = free_rows.find(n.hap);
    if (it != free_rows.end() && !it->second.empty()) {
      n.row = it->second.back();
      it->second.pop_back();
      continue;
    }
    bool found = false;
    for (auto s = short_rows.begin(); s != short_rows.end(); ++s) {
      const auto& row = rows[static_cast<std::size_t>(*s - 1)];
      if (std::equal(row.begin(), row.end(), n.hap.begin())) {
        n.row = *s;
        short_rows.erase(s);
        found = true;
        break;
      }
    }
    if (!found) throw SummaryError(where + ": the leaf " + hap_text(n.hap) + " matches no row of the data file left");
  }
  if (leaves != rows.size())
    throw SummaryError(where + ": " + std::to_string(leaves) + " leaves, but the data file has " +
                       std::to_string(rows.size()) + " rows");
}

TreeSource read_run_trees(const std::string& run, std::size_t chain, const std::optional<RunSettings>& settings,
                          const std::optional<DataRows>& rows, long first_after, long last) {
  TreeSource out;
  std::error_code ec;
  if (std::filesystem::exists(run + ".trees", ec)) {
    out.description = run + ".trees";
    read_record(run + ".trees", chain, first_after, last, out);
    return out;
  }
  if (!settings || !settings->picgap || *settings->picgap <= 0)
    throw SummaryError(run + ": no genealogy record " + run + ".trees, and no picgap in " + run +
                       ".par to place the snapshots");
  const long gap = *settings->picgap;
  const long from = first_after / gap + 1;
  out.description = "the snapshots of " + run + " from " + run + "." + std::to_string(from);
  std::vector<long> missing;
  long expected = 0;
  for (long k = from; k * gap <= last; ++k) {
    const std::string path = run + "." + std::to_string(k);
    ++expected;
    if (!std::filesystem::exists(path, ec)) {
      missing.push_back(k);
      continue;
    }
    if (!rows)
      throw SummaryError(path + ": a snapshot names leaves by haplotype only; its data file (named in " + run +
                         ".par) is needed to find their rows");
    SampledTree tree = read_snapshot(path, *rows);
    tree.chain = chain;
    tree.sample = k * gap;
    out.trees.push_back(std::move(tree));
  }
  if (!missing.empty()) {
    constexpr std::size_t kShown = 5;
    std::string names;
    for (std::size_t i = 0; i < std::min(missing.size(), kShown); ++i)
      names += (i ? ", " : "") + run + "." + std::to_string(missing[i]);
    if (missing.size() > kShown) names += " and " + std::to_string(missing.size() - kShown) + " more";
    out.notes.push_back(run + ": " + std::to_string(missing.size()) + " of the " + std::to_string(expected) +
                        " snapshots of the samples used " + (missing.size() == 1 ? "is" : "are") + " missing (" + names + "): " +
                        std::to_string(out.trees.size()) + " genealogies were read");
  }
  return out;
}

}  // namespace stepco::summary
