// SPDX-License-Identifier: GPL-2.0-or-later
#include "fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace stepco::testing {

ChainState make_chain(const IntMatrix& data, const std::vector<Coalescence>& internals,
                      double theta) {
  const int n = data.rows();
  const int nloci = data.cols();
  if (static_cast<int>(internals.size()) != n - 1) throw std::logic_error("need n - 1 internals");
  ChainState chain;
  chain.n = n;
  chain.nloci = nloci;
  chain.nodes.resize(static_cast<std::size_t>(2 * n));
  chain.ancestral_haps.assign(static_cast<std::size_t>((n - 1) * nloci + 1), 0);
  set_leaf_alleles(chain, data);
  for (int i = 1; i < n; ++i) {
    const Coalescence& join = internals[static_cast<std::size_t>(i - 1)];
    Node* v = chain.internal(i);
    v->hap = chain.ancestral_haps.data() + static_cast<std::ptrdiff_t>(i - 1) * nloci;
    for (int j = 1; j <= nloci; ++j) v->hap[j] = join.hap.at(static_cast<std::size_t>(j - 1));
    v->time = join.time;
    v->left = chain.node(join.left);
    v->right = chain.node(join.right);
    v->left->parent = v;
    v->right->parent = v;
  }
  std::vector<Node*> order;
  for (int i = 1; i < n; ++i) {
    if (chain.internal(i)->parent == nullptr) chain.root = chain.internal(i);
    order.push_back(chain.internal(i));
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Node* a, const Node* b) { return a->time < b->time; });
  Node* prev = chain.sentinel();
  for (Node* v : order) {
    prev->next = v;
    v->prev = prev;
    prev = v;
  }
  chain.first = order.front();
  chain.N = 1.0;
  chain.mu = theta / 2.0;
  chain.theta = theta;
  double length = 0.0;
  for (int i = 1; i < n; ++i) {
    const Node* v = chain.internal(i);
    length += (v->time - v->left->time) + (v->time - v->right->time);
  }
  chain.tree_length = length;
  chain.logprior_tree = coalescent_logprior(chain);
  chain.loglik = tree_loglik(chain, theta);
  return chain;
}

IntMatrix five_leaf_data() {
  IntMatrix data(5, 2);
  const int rows[5][2] = {{10, 20}, {11, 20}, {12, 22}, {15, 18}, {14, 19}};
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 2; ++j) data[i][j] = rows[i - 1][j - 1];
  return data;
}

ChainState five_leaf_chain(const IntMatrix& data, double theta) {
  // records 6 = (1,2), 7 = (4,5), 8 = (6,3), 9 = (8,7) the root
  return make_chain(data,
                    {{1, 2, 0.2, {10, 20}},
                     {4, 5, 0.5, {14, 19}},
                     {6, 3, 0.9, {11, 21}},
                     {8, 7, 1.6, {13, 20}}},
                    theta);
}

ChainState two_leaf_chain(const IntMatrix& data, double root_time, std::vector<int> root_hap,
                          double theta) {
  return make_chain(data, {{1, 2, root_time, std::move(root_hap)}}, theta);
}

double naive_loglik(const ChainState& chain) {
  double sum = 0.0;
  for (int i = 1; i < chain.n; ++i) {
    const Node* v = chain.internal(i);
    for (const Node* c : {v->left, v->right})
      sum += branch_loglik_reference(v->hap, c->hap, v->time - c->time, chain.theta, chain.nloci);
  }
  return sum;
}

double naive_logprior(const ChainState& chain) {
  std::vector<double> times;
  for (int i = 1; i < chain.n; ++i) times.push_back(chain.internal(i)->time);
  std::sort(times.begin(), times.end());
  double sum = 0.0;
  double previous = 0.0;
  for (std::size_t j = 0; j < times.size(); ++j) {
    const double k = chain.n - static_cast<double>(j);
    sum -= k * (k - 1.0) / 2.0 * (times[j] - previous);
    previous = times[j];
  }
  return sum;
}

int index_of(const ChainState& chain, const Node* node) {
  return node == nullptr ? -1 : static_cast<int>(node - chain.node(0));
}

namespace {

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

bool same_bits(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

std::string diff_modulo_child_order(const ChainState& a, const ChainState& b) {
  if (a.n != b.n || a.nloci != b.nloci) return "sizes differ";
  struct Total {
    const char* name;
    double x, y;
  };
  for (const Total& t : {Total{"loglik", a.loglik, b.loglik},
                         Total{"logprior_tree", a.logprior_tree, b.logprior_tree},
                         Total{"tree_length", a.tree_length, b.tree_length},
                         Total{"theta", a.theta, b.theta}, Total{"mu", a.mu, b.mu},
                         Total{"N", a.N, b.N}, Total{"growth rate", a.demography.beta, b.demography.beta},
                         Total{"growth start", a.demography.start, b.demography.start},
                         Total{"multi-step P", a.multistep, b.multistep}}) {
    if (!same_bits(t.x, t.y)) return std::string(t.name) + " " + num(t.x) + " vs " + num(t.y);
  }
  if (a.locus_rates.hi() != b.locus_rates.hi()) return "the number of rates differs";
  for (int j = 1; j <= a.locus_rates.hi(); ++j)
    if (!same_bits(a.locus_rates[j], b.locus_rates[j]))
      return "rate of locus " + std::to_string(j) + " " + num(a.locus_rates[j]) + " vs " + num(b.locus_rates[j]);
  if (index_of(a, a.root) != index_of(b, b.root)) return "root differs";
  if (index_of(a, a.first) != index_of(b, b.first)) return "first differs";
  for (int i = 1; i < 2 * a.n; ++i) {
    const Node* x = a.node(i);
    const Node* y = b.node(i);
    const std::string at = "node " + std::to_string(i) + ": ";
    if (x->time != y->time) return at + "time " + num(x->time) + " vs " + num(y->time);
    for (int j = 1; j <= a.nloci; ++j)
      if (x->hap[j] != y->hap[j]) return at + "allele at locus " + std::to_string(j);
    if (index_of(a, x->parent) != index_of(b, y->parent)) return at + "parent";
    if (index_of(a, x->next) != index_of(b, y->next)) return at + "next";
    if (index_of(a, x->prev) != index_of(b, y->prev)) return at + "prev";
    if (i <= a.n) continue;
    const int xl = index_of(a, x->left), xr = index_of(a, x->right);
    const int yl = index_of(b, y->left), yr = index_of(b, y->right);
    const bool straight = xl == yl && xr == yr && same_bits(x->term_left, y->term_left) &&
                          same_bits(x->term_right, y->term_right);
    const bool crossed = xl == yr && xr == yl && same_bits(x->term_left, y->term_right) &&
                         same_bits(x->term_right, y->term_left);
    if (!straight && !crossed) return at + "children or their cached terms";
  }
  // Caches, by record number: per-locus terms of every branch, the distance table.
  for (int i = 1; i < 2 * a.n; ++i) {
    if (a.node(i)->parent == nullptr) continue;
    for (int j = 1; j <= a.nloci; ++j)
      if (!same_bits(a.locus_terms(i)[j], b.locus_terms(i)[j]))
        return "node " + std::to_string(i) + ": per-locus term at locus " + std::to_string(j);
  }
  // A chain without the table (too large for it, or dropped) is compared on the rest.
  if (a.caches.distances_kept && b.caches.distances_kept && a.caches.distances != b.caches.distances)
    return "distance table";
  return "";
}

McEstimate batch_means(const std::vector<double>& series, int batches) {
  const std::size_t size = series.size() / static_cast<std::size_t>(batches);
  std::vector<double> means;
  double total = 0.0;
  for (int k = 0; k < batches; ++k) {
    double s = 0.0;
    for (std::size_t i = 0; i < size; ++i) s += series[static_cast<std::size_t>(k) * size + i];
    means.push_back(s / static_cast<double>(size));
    total += means.back();
  }
  const double mean = total / batches;
  double ss = 0.0;
  for (double m : means) ss += (m - mean) * (m - mean);
  return {mean, std::sqrt(ss / (batches - 1) / batches)};
}

}  // namespace stepco::testing
