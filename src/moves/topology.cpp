// SPDX-License-Identifier: GPL-2.0-or-later
// Topology move: prune a node with its parent and regraft the parent on a branch chosen
// by allele similarity.
//
// Proposal (S pruned, P = S's parent, B = S's sibling, G = P's parent, T the chosen
// branch's lower node, A = T's parent in the pruned genealogy):
//   - S uniform over the 2n - 2 non-root nodes;
//   - T among the branches of the genealogy without S and P whose upper end is older
//     than S (plus the open branch above its root), with weight hap_similarity(T, S);
//   - P's alleles locus by locus: a normal centred between S and T, rounded;
//   - P's time uniform on (max(S, T), A), or max(S, T) + Exp(1) when A is none.
// The reverse move prunes S again and picks B, P's current alleles and P's current time
// from the same kinds of densities. The candidate set and its weights are the same in
// both directions, so the normalising sum cancels and only the unnormalised weights
// enter. Ratio:
//   exp(coalescent change + loglik change - log q(forward) + log q(reverse)).
// The coalescent change is that of the run's population history (growth_logprior_change):
// the proposal densities above do not depend on it, so under growth only that term
// differs. Moving P from t to t' changes the lineage count by one between the two times,
// so the change is log r(t') - log r(t) minus (or plus) the count-weighted Lambda over
// (t, t'), and a proposal where Lambda overflows has a change of -inf and is rejected.
#include <algorithm>
#include <array>
#include <cmath>

#include "moves/acceptance.hpp"
#include "moves/moves.hpp"

namespace stepco {

namespace {

int block_index(const ChainState& chain, const Node* node) {
  return static_cast<int>(node - chain.node(0));
}

}  // namespace

double hap_similarity(const int* a, const int* b, int nloci) {
  int d = 0;
  for (int i = 1; i <= nloci; ++i) {
    if (summed_out(a[i], b[i])) continue;  // as the distance table leaves it out
    d += std::abs(a[i] - b[i]);
  }
  return 1.0 / (1 + d);
}

namespace {

// 1 / (1 + d) for the distances a genealogy mostly has, formed at compile time: a
// division is correctly rounded there as at run time, so these are hap_similarity's bits.
constexpr std::array<double, kSimilarities> kSimilarityTable = [] {
  std::array<double, kSimilarities> t{};
  for (int i = 0; i < kSimilarities; ++i) t[static_cast<std::size_t>(i)] = 1.0 / (1 + i);
  return t;
}();

}  // namespace

double similarity_of_distance(int d) {
  if (d >= 0 && d < kSimilarities) return kSimilarityTable[static_cast<std::size_t>(d)];
  return 1.0 / (1 + d);
}

namespace {

// The coalescent change and P's place in the event list, once per proposal.
void topology_prior_change(ChainState& chain, TopologyProposal& proposal) {
  if (proposal.prior_known) return;
  proposal.after = growth_logprior_change(proposal.delta_logprior, chain.first, proposal.moved, proposal.new_time,
                                          chain, chain.demography);
  proposal.prior_known = true;
}

// The new branches' terms of a proposal, from G (to P, or to B when the branch is
// another), from P to S and to T, and from A to P.
struct NewTopologyTerms {
  double grandparent = 0.0;
  double left = 0.0;
  double right = 0.0;
  double target_parent = 0.0;
};

// The log ratio, written once for the branch terms of `terms` (ScoredTerms: the ratio's
// logarithm; BoundedTerms: an upper bound of it). The log-likelihood change goes to
// delta_loglik, the new terms to `out`, their per-locus terms to the proposal's rows.
template <class Terms>
double topology_log_ratio(ChainState& chain, TopologyProposal& proposal, const Terms& terms,
                          NewTopologyTerms& out, double& delta_loglik) {
  const Node* s = proposal.pruned;
  const Node* p = proposal.moved;
  const Node* b = proposal.sibling;
  const Node* g = proposal.grandparent;
  const Node* t = proposal.target;
  const Node* a = proposal.target_parent;
  const double new_time = proposal.new_time;
  const int* h = proposal.new_hap;

  double delta = 0.0;
  if (g != nullptr) {
    // On another branch the joined branch G-B replaces G-P.
    out.grandparent = proposal.same_branch == 1 ? terms.branch(0, g->hap, h, g->time - new_time)
                                                : terms.branch(0, g->hap, b->hap, g->time - b->time);
    delta += out.grandparent - g->term_left;
  }
  terms.children(1, 2, s, t, h, new_time, out.left, out.right);
  delta += out.left - p->term_left;
  // P's old right branch was the one to B.
  delta += out.right - p->term_right;
  if (proposal.same_branch == 0 && a != nullptr) {
    // A-P replaces A-T (T is A's right child).
    out.target_parent = terms.branch(3, a->hap, h, a->time - new_time);
    delta += out.target_parent - a->term_right;
  }
  delta_loglik = delta;

  topology_prior_change(chain, proposal);
  return proposal.delta_logprior + delta - proposal.logq_forward + proposal.logq_reverse;
}

int topology_move(ChainState& chain, Rng& rng, bool early) {
  TopologyProposal proposal = propose_topology(chain, rng);
  AcceptanceUniform u(rng);
  // Nothing to undo on rejection: proposing only reordered children of P, G and A.
  if (!accept_proposal(u, early, [&] { return topology_log_ratio_bound(chain, proposal); },
                       [&] { return topology_accept_ratio(chain, proposal); }))
    return 0;
  apply_topology(chain, proposal);
  return 1;
}

}  // namespace

int update_topology(ChainState& chain, Rng& rng) { return topology_move(chain, rng, true); }

int update_topology_plain(ChainState& chain, Rng& rng) { return topology_move(chain, rng, false); }

TopologyProposal propose_topology(ChainState& chain, Rng& rng) {
  TopologyProposal proposal;
  Node* s = nullptr;
  do {
    const double u = uniform01(rng);
    const int k = static_cast<int>(u * (2 * chain.n - 1));
    s = chain.node(k + 1);
  } while (s->parent == nullptr);

  Node* p = s->parent;
  Node* g = p->parent;
  // Orientation the later steps rely on: S is P's left child, P is G's left child.
  if (p->left != s) swap_children(p);
  if (g != nullptr && g->left != p) swap_children(g);

  proposal.pruned = s;
  proposal.moved = p;
  proposal.sibling = p->right;
  proposal.grandparent = g;
  choose_regraft_branch(proposal, chain, rng);

  Node* t = proposal.target;
  if (t->parent == p) {
    proposal.same_branch = 1;
    proposal.target_parent = g;
  } else {
    proposal.same_branch = 0;
    Node* a = t->parent;
    proposal.target_parent = a;
    // T goes to A's right so that A's term_right is the branch that P will split.
    if (a != nullptr && a->right != t) swap_children(a);
  }

  proposal.new_hap = chain.scratch.hap.data();
  for (int k = 0; k < 4; ++k) proposal.new_terms[k] = chain.scratch_terms(k);
  propose_parent_haplotype(proposal, chain.nloci, rng);
  proposal.new_time = propose_parent_time(proposal, rng);
  return proposal;
}

void choose_regraft_branch(TopologyProposal& proposal, ChainState& chain, Rng& rng) {
  const Node* s = proposal.pruned;
  const Node* p = proposal.moved;
  Node* b = proposal.sibling;
  double* weights = chain.scratch.weights.data();
  int* candidates = chain.scratch.candidates.data();
  int m = 0;
  double total = 0.0;  // pick_weighted's total, formed on the way

  // A branch is named by its lower node. Walking the coalescences that are older than S
  // and taking their child branches lists every branch of the pruned genealogy whose
  // upper end lies above S; at P the joined branch B-G stands for P's two old branches.
  // The list is in time order, so a coalescence S starts the walk at itself. One walk
  // per source of the weights, so that neither tests for the other at every candidate.
  auto walk = [&](auto similarity) {
    auto append = [&](const Node* c) {
      ++m;
      const int k = block_index(chain, c);
      const double w = similarity(k, c);
      candidates[m] = k;
      weights[m] = w;
      total += w;
      return w;
    };
    Node* start = s->left != nullptr ? proposal.pruned : chain.first;
    for (Node* c = start; c != nullptr; c = c->next) {
      if (!(s->time < c->time)) continue;
      if (c == p) {
        proposal.logq_reverse = std::log(append(b));
      } else {
        if (c->left != p) append(c->left);  // c->left is P only at G
        append(c->right);
      }
    }
    if (chain.root != p) append(chain.root);  // the open branch above the root
  };
  // hap_similarity, from the distance table where the chain keeps one.
  if (chain.caches.distances_kept) {
    const int* distances = &chain.caches.distances[static_cast<std::size_t>(block_index(chain, s)) * (2 * chain.n)];
    walk([distances](int k, const Node*) { return similarity_of_distance(distances[k]); });
  } else {
    walk([s, &chain](int, const Node* c) { return hap_similarity(s->hap, c->hap, chain.nloci); });
  }

  const int j = pick_weighted_from_total(rng, weights, m, total);
  proposal.target = chain.node(candidates[j]);
  proposal.logq_forward = std::log(weights[j]);
}

namespace {

// static_cast<int>(std::floor(x)) by truncation, for x well inside the int range.
int floor_to_int(double x) {
  if (!(x > -2147483648.0 && x < 2147483647.0)) return static_cast<int>(std::floor(x));
  const int t = static_cast<int>(x);
  return static_cast<double>(t) > x ? t - 1 : t;
}

// The range [lo, hi] P's allele at locus i is drawn around when a child's allele a or b
// there is summed out (a leaf's missing allele): the other child's allele, or with both
// summed out that of `anchor`, P's parent after the move in that direction (A forward,
// G in reverse), which the move does not change, so each density stays a function of
// the state it is read in. An anchor is always there then: both children leaves under
// a root would mean two haplotypes and a locus without alleles, which the reader refuses.
void summed_out_range(int a, int b, const int* anchor, int i, int& lo, int& hi) {
  if (!summed_out(a)) {
    lo = hi = a;
  } else if (!summed_out(b)) {
    lo = hi = b;
  } else {
    STEPCO_ASSERT(anchor != nullptr);
    lo = hi = anchor[i];
  }
}

const int* hap_or_null(const Node* node) { return node != nullptr ? node->hap : nullptr; }

}  // namespace

void propose_parent_haplotype(TopologyProposal& proposal, int nloci, Rng& rng) {
  const int* s = proposal.pruned->hap;
  const int* t = proposal.target->hap;
  // The reverse proposal's pair: S with B, which is T itself on the same branch.
  const int* r = proposal.same_branch == 1 ? t : proposal.sibling->hap;
  const int* p = proposal.moved->hap;
  int* v = proposal.new_hap;
  const int* forward_anchor = hap_or_null(proposal.target_parent);
  const int* reverse_anchor = hap_or_null(proposal.grandparent);
  const RoundingMassTable& rounding_mass = rounding_mass_table();

  // The reverse density reads no draw: summed first, in locus order. In locals: the
  // draws' calls could reach the proposal's fields, which would then go through memory.
  double reverse = proposal.logq_reverse;
  for (int i = 1; i <= nloci; ++i) {
    int lo = std::min(s[i], r[i]);
    int hi = std::max(s[i], r[i]);
    if (summed_out(s[i], r[i])) summed_out_range(s[i], r[i], reverse_anchor, i, lo, hi);
    const RoundingMass d = rounding_mass(p[i], lo, hi);
    // A mass that vanished numerically would give log 0; the large negative term
    // drives the ratio to 0 instead.
    if (d.mass > 0.0) {
      reverse += d.log_mass;
    } else {
      reverse -= 1e100;
    }
  }
  proposal.logq_reverse = reverse;

  // The deviates are drawn a block ahead (nothing else draws in between, so they are the
  // same ones): the polar method's logarithms and roots then overlap one another.
  constexpr int kBlock = 32;
  double deviates[kBlock];
  double forward = proposal.logq_forward;
  for (int first = 1; first <= nloci; first += kBlock) {
    const int count = std::min(kBlock, nloci - first + 1);
    for (int k = 0; k < count; ++k) deviates[k] = normal01(rng);
    for (int k = 0; k < count; ++k) {
      const int i = first + k;
      int hi = std::max(s[i], t[i]);
      int lo = std::min(s[i], t[i]);
      if (summed_out(s[i], t[i])) summed_out_range(s[i], t[i], forward_anchor, i, lo, hi);
      const double mean = (hi + lo) * 0.5;
      const double sd = (hi - lo + 1) * 0.25;
      // Nearest integer, halves upward. Not bounded below: a negative allele is scored
      // like any other.
      v[i] = floor_to_int(mean + sd * deviates[k] + 0.5);
      forward += rounding_mass(v[i], lo, hi).log_mass;
    }
  }
  proposal.logq_forward = forward;
}

void propose_parent_haplotype_reference(TopologyProposal& proposal, int nloci, Rng& rng) {
  const Node* s = proposal.pruned;
  const Node* t = proposal.target;
  const Node* r = proposal.same_branch == 1 ? t : proposal.sibling;
  for (int i = 1; i <= nloci; ++i) {
    int hi = std::max(s->hap[i], t->hap[i]);
    int lo = std::min(s->hap[i], t->hap[i]);
    if (summed_out(s->hap[i], t->hap[i]))
      summed_out_range(s->hap[i], t->hap[i], hap_or_null(proposal.target_parent), i, lo, hi);
    const double z = normal01(rng);
    proposal.new_hap[i] = static_cast<int>(std::floor((hi + lo) * 0.5 + (hi - lo + 1) * 0.25 * z + 0.5));
    proposal.logq_forward += std::log(rounding_mass_reference(proposal.new_hap[i], lo, hi));
    int reverse_lo = std::min(s->hap[i], r->hap[i]);
    int reverse_hi = std::max(s->hap[i], r->hap[i]);
    if (summed_out(s->hap[i], r->hap[i]))
      summed_out_range(s->hap[i], r->hap[i], hap_or_null(proposal.grandparent), i, reverse_lo, reverse_hi);
    const double mass = rounding_mass_reference(proposal.moved->hap[i], reverse_lo, reverse_hi);
    proposal.logq_reverse += mass > 0.0 ? std::log(mass) : -1e100;
  }
}

double propose_parent_time(TopologyProposal& proposal, Rng& rng) {
  const Node* s = proposal.pruned;
  const Node* p = proposal.moved;
  const Node* b = proposal.sibling;
  const Node* g = proposal.grandparent;
  const Node* t = proposal.target;
  const Node* a = proposal.target_parent;

  // Reverse: P's current time, uniform below G or exponential above the root position.
  const double lo = std::max(s->time, b->time);
  if (g != nullptr) {
    proposal.logq_reverse -= std::log(g->time - lo);
  } else {
    proposal.logq_reverse -= p->time - lo;
  }

  const double lo_new = std::max(s->time, t->time);
  double new_time = 0.0;
  if (a != nullptr) {
    const double span = a->time - lo_new;
    const double u = uniform01(rng);
    new_time = lo_new + u * span;
    proposal.logq_forward -= std::log(span);
  } else {
    const double u = uniform01(rng);
    new_time = lo_new - std::log(u);
    proposal.logq_forward -= new_time - lo_new;
  }
  return new_time;
}

double topology_accept_ratio(ChainState& chain, TopologyProposal& proposal) {
  NewTopologyTerms out;
  const double log_ratio = topology_log_ratio(chain, proposal, ScoredTerms{chain.theta, chain.nloci, proposal.new_terms, chain.rates(), chain.multistep},
                                              out, proposal.delta_loglik);
  proposal.new_term_grandparent = out.grandparent;
  proposal.new_term_left = out.left;
  proposal.new_term_right = out.right;
  proposal.new_term_target_parent = out.target_parent;
  return std::exp(log_ratio);
}

double topology_log_ratio_bound(ChainState& chain, TopologyProposal& proposal) {
  NewTopologyTerms bounds;
  double delta_bound = 0.0;
  return topology_log_ratio(chain, proposal, BoundedTerms{chain.theta, chain.nloci, chain.rates(), chain.multistep_for_bounds()}, bounds, delta_bound);
}

void apply_topology(ChainState& chain, TopologyProposal& proposal) {
  Node* p = proposal.moved;
  Node* b = proposal.sibling;
  Node* g = proposal.grandparent;
  Node* t = proposal.target;
  Node* a = proposal.target_parent;
  const double new_time = proposal.new_time;

  for (int i = 1; i <= chain.nloci; ++i) set_allele(chain, p, i, proposal.new_hap[i]);
  chain.logprior_tree += proposal.delta_logprior;
  // The branches from P down to S and to T, from G (to P or to B) and from A to P.
  Node* s = proposal.pruned;
  double* const* terms = proposal.new_terms;
  copy_locus_terms(chain, s, terms[1]);
  copy_locus_terms(chain, t, terms[2]);
  if (g != nullptr) copy_locus_terms(chain, proposal.same_branch == 1 ? p : b, terms[0]);
  if (proposal.same_branch == 0 && a != nullptr) copy_locus_terms(chain, p, terms[3]);
  chain.loglik += proposal.delta_loglik;

  if (proposal.same_branch == 1) {
    p->term_left = proposal.new_term_left;
    p->term_right = proposal.new_term_right;
    if (g != nullptr) {
      chain.tree_length += new_time - p->time;
      g->term_left = proposal.new_term_grandparent;
    } else {
      chain.tree_length += 2.0 * (new_time - p->time);
    }
  } else {
    p->right = t;
    t->parent = p;
    p->term_left = proposal.new_term_left;
    p->term_right = proposal.new_term_right;
    if (a == nullptr) {
      // T was the root: P becomes the root, above T.
      chain.root = p;
      p->parent = nullptr;
      b->parent = g;
      g->left = b;
      g->term_left = proposal.new_term_grandparent;
      chain.tree_length += 2.0 * new_time - p->time - t->time;
    } else if (g == nullptr) {
      // P was the root: B becomes the root.
      chain.root = b;
      b->parent = nullptr;
      a->right = p;
      p->parent = a;
      a->term_right = proposal.new_term_target_parent;
      chain.tree_length += new_time - 2.0 * p->time + b->time;
    } else {
      // A may be G itself; then both of G's children and terms change.
      b->parent = g;
      g->left = b;
      g->term_left = proposal.new_term_grandparent;
      a->right = p;
      p->parent = a;
      a->term_right = proposal.new_term_target_parent;
      chain.tree_length += new_time - p->time;
    }
  }
  move_event(chain, proposal.after, p, new_time);
}

}  // namespace stepco
