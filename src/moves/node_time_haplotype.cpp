// SPDX-License-Identifier: GPL-2.0-or-later
// Joint node moves (jointnode: 1). With the alleles of a node held fixed, the branches
// around it pin its time and its place in the tree down (20 loci of fixed differences
// allow little slack), and with its time and place fixed they pin the alleles: the
// single moves crawl along that coupling, and with them the upper tree and its height.
// These moves propose a new time, or a new pair of children, with the node's alleles
// summed out, then draw the alleles afresh from their conditional law.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "moves/moves.hpp"

namespace stepco {

namespace {

// The multi-step model's probabilities of the differences 0..dmax at x, the likelihood's
// terms exponentiated (0 beyond the term's range of x, as the likelihood's -inf).
void multistep_probabilities(double x, double p, int dmax, double* out) {
  if (!(x <= kMultistepMaxX)) {
    for (int d = 0; d <= dmax; ++d) out[d] = 0.0;
    return;
  }
  multistep_log_terms(x, p, dmax, out);
  for (int d = 0; d <= dmax; ++d) out[d] = std::exp(out[d]);
}

// The conditional law of a node's alleles given its two or three neighbours (children
// and parent) and the lengths of the branches to them, locus by locus, on a window
// W_j = [min - m, max + m] around the neighbours' alleles at locus j:
//   w(a) = prod over neighbours B of p(|a - B_j|, x_B),  Z_j = sum over a in W_j of w(a).
// p(d, x_B) = exp(-x_B) I_d(x_B), the probability of a difference of d repeats over the
// branch, from the functions whose logarithms the likelihood sums; its tables, for d up
// to the largest difference the windows hold, live in the chain's work space `slot`
// (0 or 1), with the window sums Z_j after them. A law at the same time as `shared` (the
// other slot's) takes that law's table of a neighbour they have in common, at the same x,
// where it reaches far enough (with rates: for every locus's window): the values would be
// the same. With relative rates of the
// loci each neighbour has a table per locus, at that locus's x (rates[j] x_B), one after
// another `stride_` entries apart (0 with one shared rate: one table serves every locus),
// each as long as its locus's window needs, and each locus has its own margin
// (margins[j], from its own rate; null with a shared rate: `margin` for every locus).
// A neighbour whose allele at locus j is summed out (a leaf's missing allele, missing:
// 1) tells nothing of a: its factor is 1, as its branch's term in the likelihood is 0,
// and W_j spans the other neighbours' alleles only (one at least: the reader refuses a
// locus without alleles, so the root of two such leaves cannot arise). Those ways are
// taken only for chains with summed-out alleles (`gaps_`); the products are the same
// bits where no neighbour's allele is summed out.
// Those tables hold bessel_factors' q (p = exp(-s) q, s = bessel_shift(x)): the very
// values whose logarithms less s the likelihood sums, so the law is the likelihood's own.
// A factor exp(-s) common to a locus's window leaves the allele's law alone, so the
// weights are products of the q, and log_mass takes each locus's shifts, summed over the
// neighbours (shifts_[j]), off log Z_j.
// Under the multi-step model p(d, x_B) is its branch law, the likelihood's terms
// exponentiated (multistep_probabilities, with no shift), and the margins widen with its step variance
// (window_theta).
class AlleleLaw {
 public:
  AlleleLaw(ChainState& chain, int slot, const Node* const* neighbours, const double* x, int count, int margin,
            const int* margins, const AlleleLaw* shared = nullptr)
      : nloci_(chain.nloci), count_(count), margin_(margin), margins_(margins), gaps_(chain.summed_out_alleles) {
    const double* rates = chain.rates();
    const double multistep = chain.multistep;
    for (int b = 0; b < count; ++b) {
      hap_[b] = neighbours[b]->hap;
      x_[b] = x[b];
    }
    // reach_[b]: the largest difference to neighbour b over the windows, the last entry
    // of its table that a weight reads.
    for (int j = 1; j <= nloci_; ++j) {
      int lo = 0, hi = 0;
      window(j, lo, hi);
      for (int b = 0; b < count; ++b) {
        if (gaps_ && summed_out(hap_[b][j])) continue;
        reach_[b] = std::max({reach_[b], hi - hap_[b][j], hap_[b][j] - lo});
      }
    }
    const int dmax = *std::max_element(reach_, reach_ + count);
    const std::size_t stride = static_cast<std::size_t>(dmax) + 1;
    std::vector<double>& table = chain.scratch.joint_probabilities[slot];
    const std::size_t per_neighbour = rates != nullptr ? stride * static_cast<std::size_t>(nloci_) : stride;
    const std::size_t sums = 3 * per_neighbour;
    const std::size_t shift_entries = rates != nullptr ? static_cast<std::size_t>(nloci_) + 1 : 0;
    const std::size_t size = sums + static_cast<std::size_t>(nloci_) + 1 + shift_entries;
    if (table.size() < size) table.resize(size);
    z_ = table.data() + sums;
    if (rates != nullptr) {
      shifts_ = z_ + nloci_ + 1;
      for (int j = 1; j <= nloci_; ++j) shifts_[j] = 0.0;
    }
    for (int b = 0; b < count; ++b) {
      if (shared != nullptr && b < shared->count_ && shared->hap_[b] == hap_[b] && shared->x_[b] == x_[b] &&
          (rates == nullptr ? shared->reach_[b] >= reach_[b] : shared->reaches_as_far(b, *this))) {
        p_[b] = shared->p_[b];
        stride_[b] = shared->stride_[b];
        if (rates != nullptr && multistep == 0.0) {  // the multi-step tables hold p itself
          for (int j = 1; j <= nloci_; ++j) {
            if (gaps_ && summed_out(hap_[b][j])) continue;  // no factor
            shifts_[j] += bessel_shift(rates[j] * x[b]);
          }
        }
        continue;
      }
      p_[b] = table.data() + static_cast<std::size_t>(b) * per_neighbour;
      if (rates == nullptr) {
        if (multistep != 0.0) {
          multistep_probabilities(x[b], multistep, reach_[b], p_[b]);
        } else {
          bessel_scaled_orders(x[b], reach_[b], p_[b]);
        }
        continue;
      }
      stride_[b] = stride;
      for (int j = 1; j <= nloci_; ++j) {
        if (gaps_ && summed_out(hap_[b][j])) continue;  // no factor, no table
        int lo = 0, hi = 0;
        window(j, lo, hi);
        const int reach = std::max(hi - hap_[b][j], hap_[b][j] - lo);
        double* out = p_[b] + static_cast<std::size_t>(j - 1) * stride;
        if (multistep != 0.0) {
          multistep_probabilities(rates[j] * x[b], multistep, reach, out);
        } else {
          shifts_[j] += bessel_factors(rates[j] * x[b], reach, out);
        }
      }
    }
  }

  // With rates: whether neighbour b's table of every locus reaches as far as `other`'s
  // window of that locus needs (b the same neighbour in both).
  bool reaches_as_far(int b, const AlleleLaw& other) const {
    for (int j = 1; j <= nloci_; ++j) {
      int lo = 0, hi = 0, other_lo = 0, other_hi = 0;
      window(j, lo, hi);
      other.window(j, other_lo, other_hi);
      const int h = hap_[b][j];
      if (gaps_ && summed_out(h)) continue;  // no table at that locus
      if (std::max(hi - h, h - lo) < std::max(other_hi - h, h - other_lo)) return false;
    }
    return true;
  }

  void window(int j, int& lo, int& hi) const {
    if (gaps_) {
      window_with_gaps(j, lo, hi);
      return;
    }
    lo = hap_[0][j];
    hi = lo;
    for (int b = 1; b < count_; ++b) {
      lo = std::min(lo, hap_[b][j]);
      hi = std::max(hi, hap_[b][j]);
    }
    const int margin = margins_ != nullptr ? margins_[j] : margin_;
    lo -= margin;
    hi += margin;
  }

  double weight(int j, int a) const {
    if (gaps_) return weight_with_gaps(j, a);
    const std::size_t locus = static_cast<std::size_t>(j - 1);
    double w = p_[0][locus * stride_[0] + static_cast<std::size_t>(std::abs(a - hap_[0][j]))];
    for (int b = 1; b < count_; ++b) w *= p_[b][locus * stride_[b] + static_cast<std::size_t>(std::abs(a - hap_[b][j]))];
    return w;
  }

  // window and weight over the neighbours whose allele at j is not summed out.
  void window_with_gaps(int j, int& lo, int& hi) const {
    lo = INT_MAX;
    hi = INT_MIN;
    for (int b = 0; b < count_; ++b) {
      if (summed_out(hap_[b][j])) continue;
      lo = std::min(lo, hap_[b][j]);
      hi = std::max(hi, hap_[b][j]);
    }
    STEPCO_ASSERT(lo <= hi);
    const int margin = margins_ != nullptr ? margins_[j] : margin_;
    lo -= margin;
    hi += margin;
  }

  double weight_with_gaps(int j, int a) const {
    const std::size_t locus = static_cast<std::size_t>(j - 1);
    double w = 1.0;
    for (int b = 0; b < count_; ++b) {
      if (summed_out(hap_[b][j])) continue;
      w *= p_[b][locus * stride_[b] + static_cast<std::size_t>(std::abs(a - hap_[b][j]))];
    }
    return w;
  }

  bool contains(const int* hap) const {
    for (int j = 1; j <= nloci_; ++j) {
      int lo = 0, hi = 0;
      window(j, lo, hi);
      if (hap[j] < lo || hap[j] > hi) return false;
    }
    return true;
  }

  double window_sum(int j) const {
    int lo = 0, hi = 0;
    window(j, lo, hi);
    double z = 0.0;
    for (int a = lo; a <= hi; ++a) z += weight(j, a);
    return z;
  }

  // sum_j log Z_j, or -inf when some Z_j underflows to 0. Keeps the Z_j it formed for
  // draw.
  double log_mass() const {
    double sum = 0.0;
    for (int j = 1; j <= nloci_; ++j) {
      const double z = window_sum(j);
      z_[j] = z;
      known_sums_ = j;
      if (!(z > 0.0)) return -HUGE_VAL;
      if (shifts_ != nullptr) {
        sum += std::log(z) - shifts_[j];
      } else {
        sum += std::log(z);
      }
    }
    return sum;
  }

  // Draws every allele of `node` from the law, one uniform per locus.
  void draw(ChainState& chain, Node* node, Rng& rng) const {
    for (int j = 1; j <= nloci_; ++j) {
      int lo = 0, hi = 0;
      window(j, lo, hi);
      const double z = j <= known_sums_ ? z_[j] : window_sum(j);
      const double target = uniform01(rng) * z;
      double cumulative = 0.0;
      int chosen = hi;
      for (int a = lo; a <= hi; ++a) {
        cumulative += weight(j, a);
        if (target < cumulative) {
          chosen = a;
          break;
        }
      }
      // Rounding can leave the draw past the last allele of positive weight.
      while (weight(j, chosen) == 0.0) --chosen;
      if (chosen != node->hap[j]) set_allele(chain, node, j, chosen);
    }
  }

 private:
  int nloci_;
  int count_;
  int margin_;
  const int* margins_;
  bool gaps_;
  const int* hap_[3] = {nullptr, nullptr, nullptr};
  double x_[3] = {0.0, 0.0, 0.0};
  int reach_[3] = {0, 0, 0};
  double* p_[3] = {nullptr, nullptr, nullptr};
  std::size_t stride_[3] = {0, 0, 0};
  double* z_ = nullptr;
  double* shifts_ = nullptr;  // with rates: each locus's shifts, 1-based
  mutable int known_sums_ = 0;
};

// Rescores the two branches below `x` and, with a parent, the branch above it (x to its
// parent's left first); returns the change of the log-likelihood.
double rescore_around(ChainState& chain, Node* x) {
  const int nloci = chain.nloci;
  const double theta = chain.theta;
  double delta = -(x->term_left + x->term_right);
  const double* rates = chain.rates();
  const double multistep = chain.multistep;
  x->term_left = branch_terms(x->left->hap, x->hap, x->time - x->left->time, theta, nloci, chain.scratch_terms(0),
                              rates, multistep);
  x->term_right = branch_terms(x->right->hap, x->hap, x->time - x->right->time, theta, nloci,
                               chain.scratch_terms(1), rates, multistep);
  copy_locus_terms(chain, x->left, chain.scratch_terms(0));
  copy_locus_terms(chain, x->right, chain.scratch_terms(1));
  delta += x->term_left + x->term_right;
  if (Node* parent = x->parent; parent != nullptr) {
    if (parent->left != x) swap_children(parent);
    delta -= parent->term_left;
    parent->term_left =
        branch_terms(x->hap, parent->hap, parent->time - x->time, theta, nloci, chain.scratch_terms(2), rates, multistep);
    copy_locus_terms(chain, x, chain.scratch_terms(2));
    delta += parent->term_left;
  }
  return delta;
}

// The law of x's alleles with x at time s, between children a and b and parent `parent`
// (null for the root).
AlleleLaw law_at(ChainState& chain, int slot, const Node* a, const Node* b, const Node* parent, double s,
                 int margin, const int* margins, const AlleleLaw* shared = nullptr) {
  const Node* neighbours[3] = {a, b, parent};
  double x[3] = {((s - a->time) * chain.theta) * 0.5, ((s - b->time) * chain.theta) * 0.5, 0.0};
  if (parent != nullptr) x[2] = ((parent->time - s) * chain.theta) * 0.5;
  return AlleleLaw(chain, slot, neighbours, x, parent != nullptr ? 3 : 2, margin, margins, shared);
}

// The theta of the windows' margins: under the multi-step model a mutation's change has
// the variance multistep_step_variance(P), so the difference over a span has that times
// theta span / 2 (the margins set only the proposal's reach: the kernel is exact at any).
double window_theta(const ChainState& chain) {
  return chain.multistep != 0.0 ? chain.theta * multistep_step_variance(chain.multistep) : chain.theta;
}

}  // namespace

// With relative rates, each locus's margin from its own rate times theta over the span,
// in the work space (1-based); null with a shared rate.
const int* locus_margins(ChainState& chain, double span) {
  const double* rates = chain.rates();
  if (rates == nullptr) return nullptr;
  std::vector<int>& margins = chain.scratch.joint_margins;
  const double theta = window_theta(chain);
  for (int j = 1; j <= chain.nloci; ++j) margins[static_cast<std::size_t>(j)] = joint_window_margin(theta * rates[j], span);
  return margins.data();
}

int joint_window_margin(double theta, double span) {
  // About two standard deviations of the difference over the span (its variance is
  // theta * span / 2), plus 2; capped so that the work stays bounded.
  const double sd = std::sqrt(std::max(0.0, theta * span * 0.5));
  return 2 + static_cast<int>(std::min(30.0, std::ceil(2.0 * sd)));
}

// Proposal. A coalescence node X is chosen uniformly and a time t' is drawn as in the
// node-time move (uniform between the older child and the parent, or for the root the
// older child's time plus an Exp(1) step, Hastings term t' - t). Then at every locus j
// the allele a'_j is drawn from its conditional law given t' and the alleles of X's
// neighbours (children L, R and parent P), restricted to a window W_j:
//   q(a'_j) = w(a'_j, t') / Z_j(t'),  w(a, s) = p_L(a - L_j, s) p_R(a - R_j, s) p_P(P_j - a, s),
//   Z_j(s) = sum over a in W_j of w(a, s),
// p_B(d, s) being the probability of the difference d over branch B when X is at time
// s (no p_P for the root). W_j = [min - m, max + m] over the neighbours' alleles at j,
// with a margin m from theta and the neighbours' times; neither the window nor m
// depends on X's time or alleles, so the reverse move uses the same windows.
// Hastings ratio of the joint proposal (t, a) -> (t', a'):
//   pi(t', a') q_t(t | t') prod_j q(a_j | t) / [pi(t, a) q_t(t' | t) prod_j q(a'_j | t')].
// pi(s, a) = C(s) prod_j w(a_j, s) times what does not change (C the coalescent prior
// density of the run's population history, its ratio from growth_logprior_change), so the w terms cancel against the q's and the ratio is
//   [C(t') prod_j Z_j(t') q_t(t | t')] / [C(t) prod_j Z_j(t) q_t(t' | t)],
// which does not involve a' at all: the alleles are drawn only on acceptance. There
// is no Jacobian: the allele part is discrete and the time part is the node-time
// move's. When a current allele lies outside its window the reverse proposal could
// not return to it, so the move is rejected (still an exact kernel). Three uniforms on
// every call; an accepted move draws one more per locus.
int update_node_time_haplotype(ChainState& chain, Rng& rng) {
  const double u1 = uniform01(rng);
  Node* x = chain.internal(static_cast<int>(u1 * (chain.n - 1)) + 1);
  Node* parent = x->parent;
  const double lower = std::max(x->left->time, x->right->time);
  const double younger = std::min(x->left->time, x->right->time);
  const double t = x->time;

  const double u2 = uniform01(rng);
  double new_time = 0.0;
  double hastings = 0.0;
  double span = 0.0;
  if (parent != nullptr) {
    new_time = lower + u2 * (parent->time - lower);
    span = parent->time - younger;
  } else {
    new_time = lower - std::log(u2);
    hastings = new_time - t;
    span = lower - younger + 1.0;
  }
  const int margin = joint_window_margin(window_theta(chain), span);
  const int* margins = locus_margins(chain, span);
  double delta_logprior = 0.0;
  Node* after = growth_logprior_change(delta_logprior, chain.first, x, new_time, chain, chain.demography);
  const double u3 = uniform01(rng);
  const AlleleLaw now = law_at(chain, 0, x->left, x->right, parent, t, margin, margins);
  if (!now.contains(x->hap)) return 0;
  const AlleleLaw proposed = law_at(chain, 1, x->left, x->right, parent, new_time, margin, margins);
  const double log_ratio = proposed.log_mass() - now.log_mass() + delta_logprior + hastings;
  if (!(u3 < std::exp(log_ratio))) return 0;

  proposed.draw(chain, x, rng);
  // The child branches grow by t' - t; the parent branch shrinks by as much, and the
  // root has none.
  const double length_change = parent != nullptr ? new_time - t : 2.0 * (new_time - t);
  move_event(chain, after, x, new_time);
  chain.loglik += rescore_around(chain, x);
  chain.logprior_tree += delta_logprior;
  chain.tree_length += length_change;
  return 1;
}

// Narrow exchange with the alleles summed out. Proposal: a coalescence node X uniform
// (the root is rejected: it has no sibling), one of its children C with probability
// 1/2, its sibling S; C and S change places (S becomes X's child, C its parent P's),
// provided S is younger than X, and X's alleles are drawn from their conditional law
// given its new neighbours (D, its other child, S and P), as above. The reverse picks X
// and S with the same probabilities. No time changes, so the coalescent prior is the
// same; the branch P-C replaces P-S, and the three branches around X have X's alleles
// summed out. Hastings ratio, as in the joint time move the w terms cancel:
//   [L(P-C) prod_j Z_j(D, S, P)] / [L(P-S) prod_j Z_j(D, C, P)],
// each Z_j on its own window, rejected when X's current alleles lie outside theirs.
// Three uniforms on every call; an accepted move draws one more per locus.
int update_narrow_exchange(ChainState& chain, Rng& rng) {
  const int nloci = chain.nloci;
  const double u1 = uniform01(rng);
  Node* x = chain.internal(static_cast<int>(u1 * (chain.n - 1)) + 1);
  const double u2 = uniform01(rng);
  const double u3 = uniform01(rng);
  Node* parent = x->parent;
  if (parent == nullptr) return 0;
  Node* c = u2 < 0.5 ? x->left : x->right;
  Node* d = c == x->left ? x->right : x->left;
  Node* s = parent->left == x ? parent->right : parent->left;
  if (!(s->time < x->time)) return 0;

  const double span = parent->time - std::min({c->time, d->time, s->time});
  const int margin = joint_window_margin(window_theta(chain), span);
  const int* margins = locus_margins(chain, span);
  const AlleleLaw now = law_at(chain, 0, d, c, parent, x->time, margin, margins);
  if (!now.contains(x->hap)) return 0;
  // D's and P's tables are those of the current law: X's time does not change.
  const AlleleLaw proposed = law_at(chain, 1, d, s, parent, x->time, margin, margins, &now);
  double* terms_c = chain.scratch_terms(3);
  const double new_pc =
      branch_terms(c->hap, parent->hap, parent->time - c->time, chain.theta, nloci, terms_c, chain.rates(), chain.multistep);
  const double old_ps = parent->left == s ? parent->term_left : parent->term_right;
  const double log_ratio = (new_pc + proposed.log_mass()) - (old_ps + now.log_mass());
  if (!(u3 < std::exp(log_ratio))) return 0;

  // Relink: S under X in C's place, C under P in S's place.
  const bool c_left = x->left == c;
  const bool s_left = parent->left == s;
  (c_left ? x->left : x->right) = s;
  (s_left ? parent->left : parent->right) = c;
  s->parent = x;
  c->parent = parent;
  if (s_left) {
    parent->term_left = new_pc;
  } else {
    parent->term_right = new_pc;
  }
  chain.loglik += new_pc - old_ps;
  copy_locus_terms(chain, c, terms_c);
  // The branch above S has moved under X; rescore_around writes it with the others.
  proposed.draw(chain, x, rng);
  chain.loglik += rescore_around(chain, x);
  // The branch lengths are exchanged, P-C for X-C and X-S for P-S: the same total.
  return 1;
}

}  // namespace stepco
