// SPDX-License-Identifier: GPL-2.0-or-later
// Child exchange, re-linking of the time-ordered event list, the leaves' alleles, the
// total branch length and deep copy of a chain.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "genealogy/genealogy.hpp"

namespace stepco {

void swap_children(Node* node) {
  std::swap(node->left, node->right);
  std::swap(node->term_left, node->term_right);
}

namespace {

void unlink_event(Node* node) {
  node->prev->next = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
}

// Puts `node` between `after` and `x` (x may be none: node becomes the last).
void link_event(Node* after, Node* node, Node* x) {
  after->next = node;
  node->next = x;
  node->prev = after;
  if (x != nullptr) x->prev = node;
}

}  // namespace

// `after` comes from coalescent_logprior_change for the same node and time, so no search
// is needed. The head's prev is the sentinel (leaf n), so unlinking or linking at the
// front keeps the sentinel's next pointing at the head without special cases.
// The nodes the move passes shift by one place.
void move_event(ChainState& chain, Node* after, Node* node, double new_time) {
  std::vector<int>& rank = chain.caches.event_rank;
  const bool ranked = rank.size() == chain.nodes.size();
  auto place = [&](const Node* v) -> int& { return rank[static_cast<std::size_t>(chain.index(v))]; };
  if (new_time >= node->time) {
    if (after == node) {
      node->time = new_time;
      return;
    }
    if (ranked) {
      const int to = place(after);
      for (Node* v = node->next; v != after->next; v = v->next) --place(v);
      place(node) = to;
    }
    Node* x = after->next;
    Node* head = (node == chain.first) ? node->next : chain.first;
    unlink_event(node);
    link_event(after, node, x);
    node->time = new_time;
    chain.first = head;
    return;
  }
  Node* x = after->next;
  if (x == node) {
    node->time = new_time;
    return;
  }
  if (ranked) {
    const int to = after == chain.sentinel() ? 1 : place(after) + 1;
    for (Node* v = x; v != node; v = v->next) ++place(v);
    place(node) = to;
  }
  unlink_event(node);
  link_event(after, node, x);
  node->time = new_time;
  if (x == chain.first) chain.first = node;
}

void set_leaf_alleles(ChainState& chain, const IntMatrix& data) {
  const int n = chain.n;
  const int nloci = chain.nloci;
  STEPCO_ASSERT(data.rows() >= n && data.cols() >= nloci);
  STEPCO_ASSERT(chain.nodes.size() == static_cast<std::size_t>(2 * n));
  chain.leaf_haps.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(nloci) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    int* hap = chain.leaf_haps.data() + static_cast<std::ptrdiff_t>(i - 1) * nloci;
    for (int c = 1; c <= nloci; ++c) hap[c] = data.row(i)[c];
    chain.node(i)->hap = hap;
  }
  chain.summed_out_alleles = std::any_of(chain.leaf_haps.begin(), chain.leaf_haps.end(),
                                         [](int allele) { return summed_out(allele); });
}

double total_branch_length(const Node* node) {
  if (node->left == nullptr) return 0.0;
  return (total_branch_length(node->left) + node->time - node->left->time) +
         (total_branch_length(node->right) + node->time - node->right->time);
}

ChainState clone_chain(const ChainState& chain) {
  ChainState copy;
  copy.n = chain.n;
  copy.nloci = chain.nloci;
  copy.mu_prior = chain.mu_prior;
  copy.N_prior = chain.N_prior;
  copy.loglik = chain.loglik;
  copy.logprior_tree = chain.logprior_tree;
  copy.tree_length = chain.tree_length;
  copy.theta = chain.theta;
  copy.mu = chain.mu;
  copy.N = chain.N;
  copy.demography = chain.demography;
  copy.growth_prior = chain.growth_prior;
  copy.start_prior = chain.start_prior;
  copy.growth_estimated = chain.growth_estimated;
  copy.start_estimated = chain.start_estimated;
  copy.locus_rates = chain.locus_rates;
  copy.rates_estimated = chain.rates_estimated;
  copy.rate_prior_alpha = chain.rate_prior_alpha;
  copy.multistep = chain.multistep;
  copy.multistep_estimated = chain.multistep_estimated;
  copy.multistep_prior = chain.multistep_prior;
  copy.nodes = chain.nodes;
  copy.leaf_haps = chain.leaf_haps;
  copy.summed_out_alleles = chain.summed_out_alleles;
  copy.ancestral_haps = chain.ancestral_haps;
  copy.caches = chain.caches;
  copy.scratch = chain.scratch;

  const Node* old_base = chain.nodes.data();
  Node* new_base = copy.nodes.data();
  auto remap = [&](Node* p) -> Node* {
    return p == nullptr ? nullptr : new_base + (p - old_base);
  };
  copy.root = remap(chain.root);
  copy.first = remap(chain.first);
  for (std::size_t i = 0; i < copy.nodes.size(); ++i) {
    Node& node = copy.nodes[i];
    node.left = remap(node.left);
    node.right = remap(node.right);
    node.parent = remap(node.parent);
    node.next = remap(node.next);
    node.prev = remap(node.prev);
    if (node.hap == nullptr) continue;
    const bool leaf = static_cast<int>(i) <= chain.n;
    const std::vector<int>& from = leaf ? chain.leaf_haps : chain.ancestral_haps;
    std::vector<int>& to = leaf ? copy.leaf_haps : copy.ancestral_haps;
    node.hap = to.data() + (node.hap - from.data());
  }
  return copy;
}

}  // namespace stepco
