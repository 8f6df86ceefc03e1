// SPDX-License-Identifier: GPL-2.0-or-later
// The Kingman coalescent genealogy, under a constant or a growing population size, and
// its summaries.
#include <charconv>
#include <cmath>
#include <vector>

#include "simulate/simulate.hpp"

namespace stepco::simulate {

Genealogy draw_genealogy(Rng& rng, int n) { return draw_genealogy(rng, n, Demography{}); }

Genealogy draw_genealogy(Rng& rng, int n, const Demography& demography) {
  Genealogy g;
  g.n = n;
  const int nodes = 2 * n - 1;
  g.left = IVector(1, nodes);
  g.right = IVector(1, nodes);
  g.parent = IVector(1, nodes);
  g.time = DVector(1, nodes);
  std::vector<int> active;
  active.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) active.push_back(i);
  double t = 0.0;
  for (int node = n + 1; node <= nodes; ++node) {
    const double k = static_cast<double>(active.size());
    // E / C(k, 2) on the clock Lambda; time_after is t + that exactly at constant size.
    t = time_after(demography, t, -std::log(uniform01(rng)) / (k * (k - 1.0) * 0.5));
    // A uniform pair: the first of k, then the second of the other k - 1.
    const auto m = active.size();
    auto pick = [&](std::size_t count) {
      const auto i = static_cast<std::size_t>(uniform01(rng) * static_cast<double>(count));
      return i < count ? i : count - 1;  // uniform01 < 1, but guard the rounding
    };
    const std::size_t a = pick(m);
    std::swap(active[a], active[m - 1]);
    const std::size_t b = pick(m - 1);
    std::swap(active[b], active[m - 2]);
    const int x = active[m - 1];
    const int y = active[m - 2];
    g.left[node] = y;
    g.right[node] = x;
    g.parent[x] = node;
    g.parent[y] = node;
    g.time[node] = t;
    active.pop_back();
    active.back() = node;
  }
  return g;
}

double tree_height(const Genealogy& tree) { return tree.time[tree.root()]; }

double total_branch_length(const Genealogy& tree) {
  double sum = 0.0;
  for (int v = 1; v < tree.root(); ++v) sum += tree.time[tree.parent[v]] - tree.time[v];
  return sum;
}

namespace {

// Shortest text that reads back as the same double.
void append_number(std::string& out, double x) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
  out.append(buffer, r.ptr);
}

void append_subtree(std::string& out, const Genealogy& tree, int v) {
  if (v <= tree.n) {
    out += std::to_string(v);
  } else {
    out += '(';
    append_subtree(out, tree, tree.left[v]);
    out += ',';
    append_subtree(out, tree, tree.right[v]);
    out += ')';
  }
  if (v != tree.root()) {
    out += ':';
    append_number(out, tree.time[tree.parent[v]] - tree.time[v]);
  }
}

}  // namespace

std::string newick(const Genealogy& tree) {
  std::string out;
  append_subtree(out, tree, tree.root());
  out += ';';
  return out;
}

}  // namespace stepco::simulate
