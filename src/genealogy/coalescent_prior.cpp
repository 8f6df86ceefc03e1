// SPDX-License-Identifier: GPL-2.0-or-later
// Coalescent log density of the coalescence times, and its change when one node takes
// a new time (with the node's new place in the event list).
#include "genealogy/genealogy.hpp"

namespace stepco {

double coalescent_logprior(const ChainState& chain) {
  if (chain.n < 2) return 0.0;
  double sum = 0.0;
  double previous = 0.0;
  double k = chain.n;
  const Node* c = chain.first;
  for (int i = 1; i < chain.n; ++i) {
    sum = sum - (c->time - previous) * (k - 1.0) * k * 0.5;
    previous = c->time;
    k = k - 1.0;
    c = c->next;
  }
  return sum;
}

double coalescent_interval_term(double k, double start, double end) {
  return ((end - start) * (k - 1.0)) * k * (-0.5);
}

namespace {

bool ranked(const ChainState& chain) { return chain.caches.event_rank.size() == chain.nodes.size(); }

// Place of `node` in the event list (the head is 1): kept, or counted from the head.
int event_place(const ChainState& chain, const Node* first, const Node* node) {
  if (ranked(chain)) return chain.caches.event_rank[static_cast<std::size_t>(chain.index(node))];
  int i = 1;
  for (const Node* c = first; c != node; c = c->next) ++i;
  return i;
}

// Only the intervals between the node's old and new place are touched. The sentinel in
// front of the head has time 0, so the first interval needs no special case, and it is
// the `after` for a node that becomes the new head.
// `change` is the caller's local below: a reference the walk's loads of node times might
// alias would have to be written back at every step.
Node* logprior_change(double& change, Node* first, Node* node, double new_time, const ChainState& chain) {
  auto I = coalescent_interval_term;
  const int n = chain.n;
  const double t = node->time;
  const double tn = new_time;

  if (tn >= t) {
    if (node->next == nullptr) {  // the root grows older
      Node* pr = node->prev;
      change = I(2, pr->time, tn) - I(2, pr->time, t);
      return node;
    }
    const int i = event_place(chain, first, node);
    const int m = n - i;
    const int kk = m + 1;
    Node* pr = node->prev;
    Node* nx = node->next;
    change = -I(kk, pr->time, t) - I(m, t, nx->time);
    if (tn < nx->time) {
      change += I(kk, pr->time, tn) + I(m, tn, nx->time);
      return node;
    }
    change += I(kk, pr->time, nx->time);
    Node* q = nx;
    int c = m;
    for (;;) {
      if (q->next == nullptr) {
        change += I(2, q->time, tn);
        return q;
      }
      Node* qn = q->next;
      if (tn < qn->time) {
        change += -I(c - 1, q->time, qn->time) + I(c, q->time, tn) + I(c - 1, tn, qn->time);
        return q;
      }
      change += -I(c - 1, q->time, qn->time) + I(c, q->time, qn->time);
      c = c - 1;
      q = qn;
    }
  }

  // Younger direction: the first node later than new_time is where the node lands. With
  // the places kept it is found walking back from the node (the list is in time order,
  // so it is the same node), else from the head.
  int i = 1;
  Node* p = first;
  if (ranked(chain)) {
    p = node;
    while (p != first && p->prev->time > tn) p = p->prev;
    i = chain.caches.event_rank[static_cast<std::size_t>(chain.index(p))];
  } else {
    while (!(p->time > tn)) {
      p = p->next;
      ++i;
    }
  }
  if (p->next == nullptr) {  // p is the moved node, the root, staying last
    Node* pr = node->prev;
    change = I(2, pr->time, tn) - I(2, pr->time, t);
    return pr;
  }
  const int kk = n - i + 1;
  const int m = n - i;
  if (p == node) {
    Node* pr = node->prev;
    Node* nx = node->next;
    change = I(kk, pr->time, tn) + I(m, tn, nx->time) - I(kk, pr->time, t) - I(m, t, nx->time);
    return pr;
  }
  Node* pp = p->prev;
  change = I(kk, pp->time, tn) + I(m, tn, p->time) - I(kk, pp->time, p->time);
  Node* q = p->next;
  int c = m - 1;
  for (;;) {
    if (q->next == nullptr) {  // the root moving below other coalescences
      change -= I(2, q->prev->time, t);
      return pp;
    }
    if (q == node) {
      change += -I(c, t, q->next->time) - I(c + 1, q->prev->time, t) + I(c, q->prev->time, q->next->time);
      return pp;
    }
    change += I(c, q->prev->time, q->time) - I(c + 1, q->prev->time, q->time);
    c = c - 1;
    q = q->next;
  }
}

}  // namespace

Node* coalescent_logprior_change(double& change, Node* first, Node* node, double new_time,
                                 const ChainState& chain) {
  double local = 0.0;
  Node* after = logprior_change(local, first, node, new_time, chain);
  change = local;
  return after;
}

}  // namespace stepco
