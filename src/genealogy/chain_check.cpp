// SPDX-License-Identifier: GPL-2.0-or-later
// Invariant checker: recomputes from the node records alone what the chain carries by
// differences, and names the first thing that disagrees.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "genealogy/genealogy.hpp"

namespace stepco {

namespace {

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

bool close_enough(double carried, double recomputed, double rel_tol) {
  if (carried == recomputed) return true;  // also equal infinities
  if (!std::isfinite(carried) || !std::isfinite(recomputed)) return false;
  double scale = std::max({1.0, std::fabs(carried), std::fabs(recomputed)});
  return std::fabs(carried - recomputed) <= rel_tol * scale;
}

class Checker {
 public:
  Checker(const ChainState& chain, double rel_tol) : c_(chain), tol_(rel_tol) {}

  std::string run() {
    if (!sizes()) return msg_;
    if (!records()) return msg_;
    if (!tree()) return msg_;
    if (!event_list()) return msg_;
    if (!rates()) return msg_;
    if (!sums()) return msg_;
    if (!locus_terms()) return msg_;
    if (!distances()) return msg_;
    if (!event_places()) return msg_;
    return "";
  }

 private:
  bool fail(const std::string& m) {
    msg_ = m;
    return false;
  }

  // Record number of p within the block, or -1 when p points elsewhere.
  int index(const Node* p) const {
    if (p == nullptr) return -1;
    const Node* lo = c_.nodes.data();
    const Node* hi = lo + c_.nodes.size();
    std::less<const Node*> less;
    if (less(p, lo) || !less(p, hi)) return -1;
    return static_cast<int>(p - lo);
  }
  std::string name(int i) const { return "node " + std::to_string(i); }
  bool is_internal(int i) const { return i > c_.n && i < 2 * c_.n; }

  bool sizes() {
    if (c_.n < 2) return fail("fewer than two haplotypes (n = " + std::to_string(c_.n) + ")");
    if (c_.nloci < 0) return fail("negative number of loci");
    if (c_.nodes.size() != static_cast<std::size_t>(2 * c_.n))
      return fail("node block holds " + std::to_string(c_.nodes.size()) + " records, expected " +
                  std::to_string(2 * c_.n));
    const std::size_t leaves = static_cast<std::size_t>(c_.n) * static_cast<std::size_t>(c_.nloci) + 1;
    if (c_.leaf_haps.size() != leaves)
      return fail("leaf allele store holds " + std::to_string(c_.leaf_haps.size()) + " ints, expected " +
                  std::to_string(leaves));
    std::size_t store = static_cast<std::size_t>(c_.n - 1) * static_cast<std::size_t>(c_.nloci) + 1;
    if (c_.ancestral_haps.size() != store)
      return fail("ancestral allele store holds " + std::to_string(c_.ancestral_haps.size()) +
                  " ints, expected " + std::to_string(store));
    return true;
  }

  // Per-record fields: leaves, children, allele vectors, pointers into the block.
  bool records() {
    const int n = c_.n;
    for (int i = 1; i < 2 * n; ++i) {
      const Node* v = c_.node(i);
      for (const Node* p : {v->left, v->right, v->parent, v->next, v->prev}) {
        if (p != nullptr && index(p) < 1) return fail(name(i) + ": a link points outside records 1..2n-1");
      }
      if (v->hap == nullptr) return fail(name(i) + ": no allele vector");
      if (i <= n) {
        if (v->time != 0.0) return fail(name(i) + " (leaf): time " + num(v->time) + " is not 0");
        if (v->left != nullptr || v->right != nullptr) return fail(name(i) + " (leaf): has children");
        if (v->prev != nullptr) return fail(name(i) + " (leaf): prev is set");
        if (i < n && v->next != nullptr) return fail(name(i) + " (leaf): next is set");
        const int* expected = c_.leaf_haps.data() + static_cast<std::ptrdiff_t>(i - 1) * c_.nloci;
        if (v->hap != expected) return fail(name(i) + " (leaf): allele vector is not its slot of the leaf store");
      } else {
        if (v->left == nullptr || v->right == nullptr)
          return fail(name(i) + ": coalescence node without two children");
        if (v->left == v->right) return fail(name(i) + ": both children are the same node");
        const int* expected = c_.ancestral_haps.data() + static_cast<std::ptrdiff_t>(i - n - 1) * c_.nloci;
        if (v->hap != expected) return fail(name(i) + ": allele vector is not its slot of the store");
        for (int j = 1; j <= c_.nloci; ++j) {
          if (summed_out(v->hap[j])) return fail(name(i) + ": a summed-out allele at locus " + std::to_string(j));
        }
      }
    }
    bool any = false;
    for (int i = 1; i <= n && !any; ++i)
      for (int j = 1; j <= c_.nloci && !any; ++j) any = summed_out(c_.node(i)->hap[j]);
    if (any != c_.summed_out_alleles)
      return fail(std::string("the leaves ") + (any ? "hold" : "hold no") + " summed-out alleles, but the chain says " +
                  (c_.summed_out_alleles ? "they do" : "they do not"));
    return true;
  }

  // Parent/child links, the root, reachability and time order.
  bool tree() {
    const int n = c_.n;
    int r = index(c_.root);
    if (!is_internal(r)) return fail("root is not a coalescence node");
    if (c_.root->parent != nullptr) return fail("root " + name(r) + " has a parent");
    for (int i = 1; i < 2 * n; ++i) {
      const Node* v = c_.node(i);
      if (i != r && v->parent == nullptr) return fail(name(i) + ": no parent but it is not the root");
      if (v->parent != nullptr && v->parent->left != v && v->parent->right != v)
        return fail(name(i) + ": not a child of its parent " + name(index(v->parent)));
      if (i > n) {
        for (const Node* child : {v->left, v->right}) {
          if (child->parent != v)
            return fail(name(i) + ": child " + name(index(child)) + " has another parent");
          if (v->time < child->time)
            return fail(name(i) + ": time " + num(v->time) + " below child " + name(index(child)) +
                        "'s time " + num(child->time));
        }
      }
    }
    // Every record reached exactly once from the root through child links.
    std::vector<char> seen(static_cast<std::size_t>(2 * n), 0);
    std::vector<const Node*> stack{c_.root};
    int count = 0;
    while (!stack.empty()) {
      const Node* v = stack.back();
      stack.pop_back();
      int i = index(v);
      if (seen[static_cast<std::size_t>(i)]) return fail(name(i) + " is reached twice from the root");
      seen[static_cast<std::size_t>(i)] = 1;
      ++count;
      if (v->left != nullptr) {
        stack.push_back(v->left);
        stack.push_back(v->right);
      }
    }
    if (count != 2 * n - 1)
      return fail("the root reaches " + std::to_string(count) + " records, expected " + std::to_string(2 * n - 1));
    return true;
  }

  bool event_list() {
    const int n = c_.n;
    const Node* sentinel = c_.node(n);
    if (!is_internal(index(c_.first))) return fail("first is not a coalescence node");
    if (sentinel->next != c_.first) return fail("the sentinel (leaf n) does not point at first");
    if (c_.first->prev != sentinel) return fail("first's prev is not the sentinel (leaf n)");
    std::vector<char> seen(static_cast<std::size_t>(2 * n), 0);
    const Node* last = nullptr;
    int count = 0;
    for (const Node* v = c_.first; v != nullptr; v = v->next) {
      int i = index(v);
      if (!is_internal(i)) return fail("event list holds " + name(i) + ", not a coalescence node");
      if (seen[static_cast<std::size_t>(i)]) return fail("event list holds " + name(i) + " twice");
      seen[static_cast<std::size_t>(i)] = 1;
      if (++count > n - 1) return fail("event list is longer than n - 1");
      if (last != nullptr) {
        if (v->prev != last) return fail("event list: prev of " + name(i) + " is not its predecessor");
        if (v->time < last->time)
          return fail("event list out of time order at " + name(i) + ": " + num(v->time) + " after " +
                      num(last->time));
      }
      last = v;
    }
    if (count != n - 1)
      return fail("event list holds " + std::to_string(count) + " nodes, expected " + std::to_string(n - 1));
    if (last != c_.root) return fail("the last node of the event list is not the root");
    return true;
  }

  // Relative rates: one per locus, positive and finite; estimated ones of mean 1, with a
  // positive Dirichlet parameter per locus.
  bool rates() {
    const DVector& r = c_.locus_rates;
    if (r.hi() < 1) {
      if (c_.rates_estimated) return fail("the rates are estimated but the chain holds none");
      return true;
    }
    if (r.lo() != 1 || r.hi() != c_.nloci)
      return fail("the chain holds rates " + std::to_string(r.lo()) + ".." + std::to_string(r.hi()) + " for " +
                  std::to_string(c_.nloci) + " loci");
    double sum = 0.0;
    for (int j = 1; j <= c_.nloci; ++j) {
      if (!(r[j] > 0.0) || !std::isfinite(r[j])) return fail("rate of locus " + std::to_string(j) + " is " + num(r[j]));
      sum += r[j];
    }
    if (!c_.rates_estimated) return true;
    // The trade move keeps the sum; the reader scaled it to nloci.
    if (!close_enough(sum / c_.nloci, 1.0, tol_)) return fail("the rates have mean " + num(sum / c_.nloci) + ", not 1");
    const DVector& a = c_.rate_prior_alpha;
    if (a.lo() != 1 || a.hi() != c_.nloci) return fail("the rates' prior has no parameter for every locus");
    for (int j = 1; j <= c_.nloci; ++j) {
      if (!(a[j] > 0.0) || !std::isfinite(a[j]))
        return fail("the rates' prior parameter of locus " + std::to_string(j) + " is " + num(a[j]));
    }
    return true;
  }

  // Cached branch terms, loglik, logprior_tree, tree_length and theta.
  bool sums() {
    const int n = c_.n;
    double loglik = 0.0;
    double length = 0.0;
    std::vector<double> times;
    for (int i = n + 1; i < 2 * n; ++i) {
      const Node* v = c_.node(i);
      times.push_back(v->time);
      double tl = branch_loglik_reference(v->hap, v->left->hap, v->time - v->left->time, c_.theta, c_.nloci,
                                          c_.rates(), c_.multistep);
      double tr = branch_loglik_reference(v->hap, v->right->hap, v->time - v->right->time, c_.theta, c_.nloci,
                                          c_.rates(), c_.multistep);
      if (!close_enough(v->term_left, tl, tol_))
        return fail(name(i) + ": term_left " + num(v->term_left) + ", recomputed " + num(tl));
      if (!close_enough(v->term_right, tr, tol_))
        return fail(name(i) + ": term_right " + num(v->term_right) + ", recomputed " + num(tr));
      loglik += tl + tr;
      length += (v->time - v->left->time) + (v->time - v->right->time);
    }
    if (!close_enough(c_.loglik, loglik, tol_))
      return fail("loglik " + num(c_.loglik) + ", recomputed " + num(loglik));
    // Coalescent density from the sorted times, independent of the event list.
    std::sort(times.begin(), times.end());
    // Under growth each event adds log r(t) and each interval's Lambda is formed from
    // its two ends alone, as in the density's definition.
    const Demography& d = c_.demography;
    double logprior = 0.0, previous = 0.0;
    for (std::size_t j = 0; j < times.size(); ++j) {
      double k = static_cast<double>(n) - static_cast<double>(j);
      if (d.growth == Growth::kConstant) {
        logprior -= k * (k - 1.0) / 2.0 * (times[j] - previous);
      } else {
        logprior += log_rate_multiplier(d, times[j]) -
                    k * (k - 1.0) / 2.0 * (cumulative_rate(d, times[j]) - cumulative_rate(d, previous));
      }
      previous = times[j];
    }
    if (!close_enough(c_.logprior_tree, logprior, tol_))
      return fail("logprior_tree " + num(c_.logprior_tree) + ", recomputed " + num(logprior));
    if (!close_enough(c_.tree_length, length, tol_))
      return fail("tree_length " + num(c_.tree_length) + ", recomputed " + num(length));
    if (!close_enough(c_.theta, 2.0 * c_.N * c_.mu, tol_))
      return fail("theta " + num(c_.theta) + " is not 2 N mu = " + num(2.0 * c_.N * c_.mu));
    return true;
  }

  // Per-locus terms of every branch: each near its value from scratch, and their sum in
  // locus order exactly the term on the parent, as the moves rely on.
  bool locus_terms() {
    const int n = c_.n;
    const int nloci = c_.nloci;
    if (c_.caches.locus_terms.size() != static_cast<std::size_t>(2 * n) * nloci + 1)
      return fail("per-locus term table holds " + std::to_string(c_.caches.locus_terms.size()) +
                  " entries, expected 2n * nloci + 1");
    for (int i = n + 1; i < 2 * n; ++i) {
      const Node* v = c_.node(i);
      for (int side = 0; side < 2; ++side) {
        const Node* child = side == 0 ? v->left : v->right;
        const double* terms = c_.locus_terms(index(child));
        const double x = (v->time - child->time) * c_.theta / 2.0;
        double sum = 0.0;
        for (int j = 1; j <= nloci; ++j) {
          if (summed_out(v->hap[j], child->hap[j])) {
            if (terms[j] != 0.0)
              return fail(name(index(child)) + ": per-locus term at locus " + std::to_string(j) + " " +
                          num(terms[j]) + ", not 0 for a summed-out allele");
            sum = sum + terms[j];
            continue;
          }
          const int d = std::abs(v->hap[j] - child->hap[j]);
          const double xj = c_.locus_x(x, j);
          double recomputed = 0.0;
          if (c_.multistep != 0.0) {
            recomputed = multistep_log_term(d, xj, c_.multistep);
          } else if (c_.rates() != nullptr) {
            recomputed = bessel_log_term_reference(d, xj);
          } else {
            recomputed = std::log(d == 0 ? bessel_i0_scaled(xj) : d == 1 ? bessel_i1_scaled(xj) : bessel_in(d, xj));
          }
          if (!close_enough(terms[j], recomputed, tol_))
            return fail(name(index(child)) + ": per-locus term at locus " + std::to_string(j) + " " +
                        num(terms[j]) + ", recomputed " + num(recomputed));
          sum = sum + terms[j];
        }
        const double term = side == 0 ? v->term_left : v->term_right;
        if (sum != term)
          return fail(name(index(child)) + ": per-locus terms sum to " + num(sum) + ", not to its term " +
                      num(term) + " on " + name(i));
      }
    }
    return true;
  }

  bool event_places() {
    const std::vector<int>& rank = c_.caches.event_rank;
    if (rank.empty()) return true;  // caches not sized: the list is walked instead
    if (rank.size() != c_.nodes.size())
      return fail("event places hold " + std::to_string(rank.size()) + " entries, expected 2n");
    int k = 0;
    for (const Node* v = c_.first; v != nullptr; v = v->next) {
      ++k;
      if (rank[static_cast<std::size_t>(index(v))] != k)
        return fail("event place of " + name(index(v)) + " is " + std::to_string(rank[static_cast<std::size_t>(index(v))]) +
                    ", counted " + std::to_string(k));
    }
    return true;
  }

  bool distances() {
    const int m = 2 * c_.n;
    if (!c_.caches.distances_kept) {
      if (!c_.caches.distances.empty()) return fail("a dropped distance table still holds entries");
      return true;
    }
    if (c_.caches.distances.size() != static_cast<std::size_t>(m) * m)
      return fail("distance table holds " + std::to_string(c_.caches.distances.size()) +
                  " entries, expected (2n)^2");
    for (int a = 1; a < m; ++a) {
      for (int b = 1; b < m; ++b) {
        int d = 0;
        for (int j = 1; j <= c_.nloci; ++j) {
          if (summed_out(c_.node(a)->hap[j], c_.node(b)->hap[j])) continue;
          d += std::abs(c_.node(a)->hap[j] - c_.node(b)->hap[j]);
        }
        if (c_.distance(a, b) != d)
          return fail("distance of " + name(a) + " and " + name(b) + " is " + std::to_string(c_.distance(a, b)) +
                      ", recomputed " + std::to_string(d));
      }
    }
    return true;
  }

  const ChainState& c_;
  double tol_;
  std::string msg_;
};

}  // namespace

std::string check_chain(const ChainState& chain, double rel_tol) {
  return Checker(chain, rel_tol).run();
}

}  // namespace stepco
