// SPDX-License-Identifier: GPL-2.0-or-later
// The genealogy record (OUTBASE.trees, with the treegap setting): one line per recorded
// sample, "SAMPLE MU N TREE". Unlike the snapshots, whose leaves carry only their
// haplotype (so equal haplotypes cannot be told apart), each leaf names its data row,
// as 'ROW=HAPLOTYPE', and numbers are written to full precision.
#include "driver/outputs.hpp"

namespace stepco {
namespace {

void write_hap(OutFile& out, const Node* node, const ChainState& chain) {
  for (int i = 1; i <= chain.nloci; ++i) {
    if (i > 1) out.print("-");
    write_allele(out, node->hap[i]);
  }
}

void write_record_node(OutFile& out, const Node* node, const ChainState& chain) {
  if (node->left == nullptr) {
    out.print("'%d=", static_cast<int>(node - chain.node(0)));
    write_hap(out, node, chain);
    out.print("'");
    return;
  }
  out.print("(");
  write_record_node(out, node->left, chain);
  out.print(":%.17g,", node->time - node->left->time);
  write_record_node(out, node->right, chain);
  out.print(":%.17g)'", node->time - node->right->time);
  write_hap(out, node, chain);
  out.print("'");
}

}  // namespace

void write_tree_record_header(OutFile& out) {
  out.print("# stepco genealogies: sample mu N tree; leaves 'row=haplotype', other nodes 'haplotype', "
            "branch lengths in coalescent units\n");
}

void write_tree_record(OutFile& out, int sample, const ChainState& chain) {
  out.print("%d %.17g %.17g ", sample, chain.mu, chain.N);
  write_record_node(out, chain.root, chain);
  out.print(";\n");
}

}  // namespace stepco
