// SPDX-License-Identifier: GPL-2.0-or-later
// Genealogy files in nested-parenthesis form, labelled with allele vectors, and the
// per-sample statistics that end sample lines and snapshot files.
#include "driver/outputs.hpp"

namespace stepco {

void write_allele(OutFile& out, int allele) {
  if (summed_out(allele)) {
    out.print("?");
  } else {
    out.print("%d", allele);
  }
}

void write_hap_label(OutFile& out, const Node* node, const ChainState& chain) {
  out.print("'");
  for (int i = 1; i < chain.nloci; ++i) {
    write_allele(out, node->hap[i]);
    out.print("-");
  }
  if (chain.nloci >= 1) {
    write_allele(out, node->hap[chain.nloci]);
    out.print("'");
  } else {
    out.print("'");  // no locus to show
  }
}

void write_subtree(const Node* node, OutFile& out, const ChainState& chain) {
  out.print("(");
  if (node->left->left != nullptr) write_subtree(node->left, out, chain);
  write_hap_label(out, node->left, chain);
  out.print(":%10.6g", node->time - node->left->time);
  out.print(",");
  if (node->right->left != nullptr) write_subtree(node->right, out, chain);
  write_hap_label(out, node->right, chain);
  out.print(":%10.6g", node->time - node->right->time);
  out.print(")");
}

void write_tree_file(const Node* root, const std::string& name, const ChainState& chain) {
  OutFile out(name, "w", "error opening output file");
  write_subtree(root, out, chain);
  write_hap_label(out, root, chain);
  out.print(";");
  out.close();
}

void print_sample_stats(OutFile& out, const ChainState& chain) { out.print("%s", sample_stats_text(chain).c_str()); }

void append_line_statistics(const std::string& name, const ChainState& chain) {
  OutFile out(name, "a", "error opening file for appending");
  out.print("\nline statistics\n\n");
  print_sample_stats(out, chain);
  out.close();
}

}  // namespace stepco
