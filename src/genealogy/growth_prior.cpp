// SPDX-License-Identifier: GPL-2.0-or-later
// Coalescent log density of the coalescence times under a population history, and its
// change when one node takes a new time (with the node's new place in the event list).
#include <cmath>

#include "genealogy/genealogy.hpp"

namespace stepco {

// With k lineages on (a, b) each of the C(k, 2) pairs coalesces at rate r(s), so no
// coalescence in (a, b) has probability exp(-C(k, 2) (Lambda(b) - Lambda(a))), and the
// coalescence at b has density C(k, 2) r(b) for some pair: log r(b) for the one that
// joins (the C(k, 2) goes with the choice of the pair, as in the constant-size density).
// Summed in the order and the form of coalescent_logprior, so that beta = 0 (log r = 0,
// Lambda(b) - Lambda(a) = b - a) gives its bits.
double growth_logprior(const ChainState& chain, const Demography& d) {
  if (d.growth == Growth::kConstant) return coalescent_logprior(chain);
  return growth_logprior_scaled(chain, d, 1.0);
}

// time * 1.0 is the time itself, so growth_logprior's bits are those of this sum.
double growth_logprior_scaled(const ChainState& chain, const Demography& d, double scale) {
  if (chain.n < 2) return 0.0;
  double sum = 0.0;
  double previous = 0.0;
  double k = chain.n;
  const Node* c = chain.first;
  for (int i = 1; i < chain.n; ++i) {
    const double time = c->time * scale;
    sum = sum + log_rate_multiplier(d, time);
    sum = sum + growth_interval_term(d, k, previous, time);
    previous = time;
    k = k - 1.0;
    c = c->next;
  }
  return std::isfinite(sum) ? sum : -HUGE_VAL;
}

double growth_interval_term(const Demography& d, double k, double start, double end) {
  return ((cumulative_rate_between(d, start, end) * (k - 1.0)) * k) * (-0.5);
}

namespace {

// Place of `node` in the event list (the head is 1): kept, or counted from the head.
int place_of(const ChainState& chain, const Node* first, const Node* node) {
  if (chain.caches.event_rank.size() == chain.nodes.size())
    return chain.caches.event_rank[static_cast<std::size_t>(chain.index(node))];
  int i = 1;
  for (const Node* c = first; c != node; c = c->next) ++i;
  return i;
}

}  // namespace

// The density is sum log r(t_event) - the integral of C(k(s), 2) r(s) ds, k(s) the
// lineages at s. Moving a node from t to t' changes k(s) by one between the two times and
// nowhere else, whatever the events it passes:
//   t' > t: its two children stay apart on (t, t'), k(s) + 1 there, and
//           C(k + 1, 2) - C(k, 2) = k: the change is -(integral of k r over (t, t'));
//   t' < t: one lineage fewer on (t', t), and C(k - 1, 2) - C(k, 2) = -(k - 1): the
//           change is +(integral of (k - 1) r over (t', t));
// with k the lineages of the list as it stands, constant between its events, plus
// log r(t') - log r(t). Only the intervals between the two times are read, each one's
// Lambda formed directly (cumulative_rate_between). After the node at place i there are
// n - i lineages, before it n - i + 1; each event passed going up takes one away, each
// passed going down adds one. The node lands behind the last other node no later than
// t' (as coalescent_logprior_change places it): the last node passed going up, or the
// predecessor of the earliest node later than t' going down (the sentinel, time 0, for
// a new head).
Node* growth_logprior_change(double& change, Node* first, Node* node, double new_time,
                             const ChainState& chain, const Demography& d) {
  if (constant_size(d)) return coalescent_logprior_change(change, first, node, new_time, chain);
  const double t = node->time;
  const double tn = new_time;
  const int place = place_of(chain, first, node);
  double local = log_rate_multiplier(d, tn) - log_rate_multiplier(d, t);
  if (tn >= t) {
    double k = chain.n - place;
    double from = t;
    Node* last = node;
    for (Node* q = node->next; q != nullptr && q->time <= tn; q = q->next) {
      local -= k * cumulative_rate_between(d, from, q->time);
      from = q->time;
      k = k - 1.0;
      last = q;
    }
    local -= k * cumulative_rate_between(d, from, tn);
    change = std::isfinite(local) ? local : -HUGE_VAL;
    return last;
  }
  double k_less = chain.n - place;  // k - 1 on the interval that ends at the node
  double to = t;
  Node* p = node;
  while (p != first && p->prev->time > tn) {
    p = p->prev;
    local += k_less * cumulative_rate_between(d, p->time, to);
    to = p->time;
    k_less = k_less + 1.0;
  }
  local += k_less * cumulative_rate_between(d, tn, to);
  change = std::isfinite(local) ? local : -HUGE_VAL;
  return p->prev;
}

}  // namespace stepco
