// SPDX-License-Identifier: GPL-2.0-or-later
// The starting genealogy: sequential coalescent joining from the sample back to the
// root, with the pair choice steered by `badness`, ancestral alleles drawn around the
// children's mean, and missing alleles of the leaves' copy of the data filled on the way.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>

#include "genealogy/genealogy.hpp"

namespace stepco {

namespace {

// Round to the nearest non-negative integer, a half upward. An allele above the data's
// supported range (from a huge badness) is refused before the conversion, which would
// otherwise leave the int range.
int round_allele(double value, double badness) {
  const double shifted = value + 0.5;
  if (shifted < 1.0) return 0;  // truncation toward zero gives 0 or a negative number
  if (!(shifted < static_cast<double>(kMaxRepeatCount + 1))) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the starting genealogy drew the allele %.6g, outside the supported repeat counts 0 to %lld: "
                  "badness (%g) is too large for this data",
                  value, kMaxRepeatCount, badness);
    fatal_error(text);
  }
  return static_cast<int>(shifted);
}

// The ancestor's allele at a locus where a or b is summed out: the other's allele, or
// with both summed out one drawn (one normal01) around the locus's centre with the
// spread of two equal children.
int summed_out_ancestor(int a, int b, const int* centres, int locus, double badness, Rng& rng) {
  if (!summed_out(a)) return a;
  if (!summed_out(b)) return b;
  STEPCO_ASSERT(centres != nullptr);
  const double z = normal01(rng);
  return round_allele(centres[locus] + z * 0.25 * (10 * badness), badness);
}

// The weighted pair choice: weight 1 / (10 badness + distance) for every pair in row
// order, one pick_weighted draw. The weights are formed again in each pass instead of
// being stored, so memory does not grow with the k (k - 1) / 2 pairs, and every sum is
// taken in the same order as a stored table would give (so the same pair is drawn).
// `weight(i, j)` gives the weight of slots i < j.
template <class Weight>
void weighted_pair(Weight weight, int k, int& f, int& g, Rng& rng) {
  double total = 0.0;
  for (int i = 1; i < k; ++i)
    for (int j = i + 1; j <= k; ++j) total += weight(i, j);
  // Every weight is positive and finite, so the pick is always one of the pairs.
  STEPCO_ASSERT(total > 0.0);
  const long long npairs = static_cast<long long>(k) * (k - 1) / 2;
  const double u = uniform01(rng);
  double cumulative = 0.0;
  long long c = 0;
  for (int i = 1; i < k; ++i) {
    for (int j = i + 1; j <= k; ++j) {
      cumulative = cumulative + weight(i, j) / total;
      // The last pair takes whatever rounding left below 1, as pick_from_cumulative does.
      if (++c == npairs || u <= cumulative) {
        f = i;
        g = j;
        return;
      }
    }
  }
  STEPCO_ASSERT(false && "the last pair is always taken");
}

// The closest pairs, ties broken by one draw; `distance(i, j)` of slots i < j.
template <class Distance>
void closest_pair(Distance distance, int k, int& f, int& g, Rng& rng) {
  // The running minimum starts above every possible distance so that widely differing
  // haplotypes still find their closest pair.
  long long min = std::numeric_limits<long long>::max();
  long long count = 0;
  for (int i = 1; i < k; ++i) {
    for (int j = i + 1; j <= k; ++j) {
      const long long d = distance(i, j);
      if (d == min) {
        ++count;
      } else if (d < min) {
        min = d;
        count = 1;
      }
    }
  }
  const long long target =
      count == 1 ? 1 : static_cast<long long>(uniform01(rng) * static_cast<double>(count)) + 1;
  long long seen = 0;
  for (int i = 1; i < k; ++i) {
    for (int j = i + 1; j <= k; ++j) {
      if (distance(i, j) == min && ++seen == target) {
        f = i;
        g = j;
        return;
      }
    }
  }
  // The second pass meets the minimum the first pass found.
  STEPCO_ASSERT(false && "a closest pair is always found");
}

// The draws both versions of get_next_joins share; false when the pair depends on the
// distances.
bool pair_without_distances(int k, int& f, int& g, double badness, Rng& rng) {
  if (k == 2) {
    f = 1;
    g = 2;
    return true;
  }
  if (badness >= 1) {  // a random pair, alleles ignored
    f = static_cast<int>(uniform01(rng) * (k - 1)) + 1;
    int g0 = static_cast<int>(uniform01(rng) * (k - 1)) + 1;
    g = g0 >= f ? g0 + 1 : g0;
    return true;
  }
  return false;
}

}  // namespace

void get_next_joins(const Vec1<int*>& haps, int k, int& f, int& g, int nloci, double badness,
                    Rng& rng) {
  if (pair_without_distances(k, f, g, badness, rng)) return;
  const auto distance = [&](int i, int j) { return hap_distance(haps[i], haps[j], nloci); };
  if (badness > 0) {  // similar pairs favoured
    weighted_pair([&](int i, int j) { return 1.0 / (10 * badness + distance(i, j)); }, k, f, g, rng);
    return;
  }
  closest_pair(distance, k, f, g, rng);
}

JoinDistances::JoinDistances(const Vec1<int*>& haps, int k, int nloci, double badness)
    : size_(k), nloci_(nloci), badness_(badness), table_(static_cast<std::size_t>(k + 1) * (k + 1), 0) {
  for (int i = 1; i < k; ++i)
    for (int j = i + 1; j <= k; ++j) set(i, j, hap_distance(haps[i], haps[j], nloci));
}

void JoinDistances::set(int i, int j, long long d) {
  table_[static_cast<std::size_t>(i) * (size_ + 1) + j] = d;
  table_[static_cast<std::size_t>(j) * (size_ + 1) + i] = d;
  // 1 / (10 badness + d) for every d seen up to kWeights, formed as the plain version forms it.
  while (d < kWeights && static_cast<long long>(weights_.size()) <= d)
    weights_.push_back(1.0 / (10 * badness_ + static_cast<long long>(weights_.size())));
}

double JoinDistances::weight(int i, int j) const {
  const long long d = distance(i, j);
  return d < static_cast<long long>(weights_.size()) ? weights_[static_cast<std::size_t>(d)]
                                                     : 1.0 / (10 * badness_ + d);
}

void JoinDistances::joined(const Vec1<int*>& haps, int k, int f, int g) {
  // After the join, slots 1..k-1 hold the lineages: the new one in g (or in f when g was
  // the last slot) and the old slot k's lineage in f (when g was not the last slot). The
  // distances among the untouched lineages stay: only the joined pair's missing alleles
  // were filled, and both left the active set.
  const int fresh = g == k ? f : g;
  if (g != k) {
    for (int x = 1; x < k; ++x)
      if (x != f && x != g) set(f, x, distance(k, x));
  }
  for (int x = 1; x < k; ++x)
    if (x != fresh) set(fresh, x, hap_distance(haps[fresh], haps[x], nloci_));
}

void get_next_joins(const JoinDistances& distances, int k, int& f, int& g, double badness, Rng& rng) {
  if (pair_without_distances(k, f, g, badness, rng)) return;
  if (badness > 0) {
    weighted_pair([&](int i, int j) { return distances.weight(i, j); }, k, f, g, rng);
    return;
  }
  closest_pair([&](int i, int j) { return distances.distance(i, j); }, k, f, g, rng);
}

void join_haplotypes(int* a, int* b, int* result, int nloci, double badness, Rng& rng, const int* centres) {
  for (int i = 1; i <= nloci; ++i) {
    // Summed-out alleles (missing: 1) stay missing: the ancestor takes the other side's
    // allele, or one drawn around the locus's centre when both are missing. Without
    // them the draws below are made exactly as before.
    if (summed_out(a[i], b[i])) {
      result[i] = summed_out_ancestor(a[i], b[i], centres, i, badness, rng);
      continue;
    }
    if (a[i] < 0 && b[i] < 0) {
      a[i] = 3;
      b[i] = 3;
    } else if (a[i] < 0) {
      double z = normal01(rng);
      a[i] = round_allele(z * badness + b[i], badness);
    } else if (b[i] < 0) {
      double z = normal01(rng);
      b[i] = round_allele(z * badness + a[i], badness);
    }
    // The spread uses the signed difference b - a, so a negative factor mirrors z.
    double z = normal01(rng);
    result[i] = round_allele(0.5 * (a[i] + b[i]) + z * 0.25 * (10 * badness + (b[i] - a[i])), badness);
  }
}

std::vector<int> summed_out_centres(const IntMatrix& data, int n, int nloci) {
  bool any = false;
  for (int i = 1; i <= n && !any; ++i)
    for (int l = 1; l <= nloci && !any; ++l) any = summed_out(data[i][l]);
  if (!any) return {};
  std::vector<int> centres(static_cast<std::size_t>(nloci) + 1, 0);
  std::vector<int> observed;
  for (int l = 1; l <= nloci; ++l) {
    observed.clear();
    for (int i = 1; i <= n; ++i)
      if (!summed_out(data[i][l])) observed.push_back(data[i][l]);
    // The reader refuses a locus without an allele.
    STEPCO_ASSERT(!observed.empty());
    const auto middle = observed.begin() + static_cast<std::ptrdiff_t>((observed.size() - 1) / 2);
    std::nth_element(observed.begin(), middle, observed.end());
    centres[static_cast<std::size_t>(l)] = *middle;
  }
  return centres;
}

ChainState allocate_chain(const IntMatrix& data, int n, int nloci) {
  ChainState chain;
  chain.n = n;
  chain.nloci = nloci;
  try {
    chain.nodes.resize(static_cast<std::size_t>(2 * n));
    chain.ancestral_haps.assign(static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(nloci) + 1, 0);
    // The leaves' own copy of the data: join_haplotypes fills its missing alleles.
    set_leaf_alleles(chain, data);
  } catch (const std::bad_alloc&) {
    fatal_error("error allocating root");
  }
  for (int v_index = n + 1; v_index <= 2 * n - 1; ++v_index) {
    chain.node(v_index)->hap = chain.ancestral_haps.data() + static_cast<std::ptrdiff_t>(v_index - n - 1) * nloci;
  }
  return chain;
}

ChainState build_random_genealogy(const IntMatrix& data, int n, int nloci, double badness, Rng& rng,
                                  JoinSearch search, MessageSink* progress_console) {
  // The data reader refuses fewer than two haplotypes before any genealogy is built.
  STEPCO_ASSERT(n >= 2);
  refuse_oversized_genealogy(n, nloci, available_memory_bytes());
  StartUpProgress progress(n, progress_console);
  Vec1<Node*> whichnode;
  Vec1<int*> whichhap;
  try {
    whichnode = Vec1<Node*>(1, n);
    whichhap = Vec1<int*>(1, n);
  } catch (const std::bad_alloc&) {
    fatal_error("error allocating whichnode");
  }
  ChainState chain = allocate_chain(data, n, nloci);
  chain.root = chain.node(2 * n - 1);
  const std::vector<int> centre_store = summed_out_centres(data, n, nloci);
  const int* centres = centre_store.empty() ? nullptr : centre_store.data();

  for (int i = 1; i <= n; ++i) {
    Node* leaf = chain.node(i);
    leaf->time = 0.0;
    whichnode[i] = leaf;
    whichhap[i] = leaf->hap;
  }

  // The pair choices need the distances only below badness 1. From a few dozen lineages
  // on they read them from the pair book (near-quadratic in n, small); where the book
  // cannot follow the distances, or is not asked for, from a table kept as the lineages
  // join, where it fits in kJoinTableBytes (cubic in n, but cheap per pair).
  const bool pairs_compared = badness < 1 && n > 2;
  const auto table_fits = [](int k) {
    return static_cast<unsigned long long>(k + 1) * static_cast<unsigned long long>(k + 1) * sizeof(long long) <=
           kJoinTableBytes;
  };
  const bool tables = search == JoinSearch::kAuto || search == JoinSearch::kTabulated;
  std::optional<PairBook> book;
  if (pairs_compared && (search == JoinSearch::kBookkept ||
                         (search == JoinSearch::kAuto && n >= 32 && PairBook::bytes(n) <= available_memory_bytes() / 4))) {
    book.emplace(whichhap, n, nloci, badness);
    if (!book->usable()) book.reset();
  }
  std::optional<JoinDistances> distances;
  if (!book && pairs_compared && tables && table_fits(n)) distances.emplace(whichhap, n, nloci, badness);

  double T = 0.0;
  double L = 0.0;
  for (int k = n; k >= 2; --k) {
    const int v_index = 2 * n - k + 1;
    Node* v = chain.node(v_index);
    double u = uniform01(rng);
    // k (k - 1) in floating point: exact here, and free of int overflow for large samples.
    double w = -2 * std::log(u) / (static_cast<double>(k) * (k - 1));
    T = T + w;
    L = L + k * w;
    int f = 0;
    int g = 0;
    const bool booked = book && k > 2;
    if (booked) {
      if (badness > 0) {
        book->weighted_pair(k, f, g, rng);
      } else {
        book->closest_pair(k, f, g, rng);
      }
      book->before_join(k, f, g);
    } else if (distances) {
      get_next_joins(*distances, k, f, g, badness, rng);
    } else {
      get_next_joins(whichhap, k, f, g, nloci, badness, rng);
    }
    v->time = T;
    v->left = whichnode[f];
    v->right = whichnode[g];
    join_haplotypes(whichhap[f], whichhap[g], v->hap, nloci, badness, rng, centres);
    whichnode[g]->parent = v;
    whichnode[f]->parent = v;
    // The new lineage takes slot g and the last active slot k moves into slot f.
    whichnode[g] = v;
    whichnode[f] = whichnode[k];
    whichhap[g] = v->hap;
    whichhap[f] = whichhap[k];
    if (distances && k > 3) distances->joined(whichhap, k, f, g);
    if (booked) {
      book->after_join(k, f, g);
      // New ancestral alleles can bring more distinct distances than the book follows.
      if (!book->usable()) {
        book.reset();
        if (tables && k > 3 && table_fits(k - 1)) distances.emplace(whichhap, k - 1, nloci, badness);
      }
    }
    progress.joined(n - k + 1);
  }
  progress.finish();

  chain.first = chain.node(n + 1);
  for (int j = n + 1; j <= 2 * n - 2; ++j) {
    chain.node(j)->next = chain.node(j + 1);
    chain.node(j)->prev = chain.node(j - 1);
  }
  chain.node(n)->next = chain.node(n + 1);  // the head sentinel
  chain.root->prev = chain.node(2 * n - 2);
  chain.root->next = nullptr;
  chain.root->parent = nullptr;
  chain.tree_length = L;
  return chain;
}

ChainState build_initial_chain(const RunParams& params, Rng& rng, MessageSink* progress) {
  ChainState chain =
      build_random_genealogy(params.data, params.nhap, params.nloci, params.badness, rng, JoinSearch::kAuto, progress);
  set_prior(chain.N_prior, params.Nprior.type, params.Nprior.p1, params.Nprior.p2);
  set_prior(chain.mu_prior, params.muprior.type, params.muprior.p1, params.muprior.p2);
  // Starting values drawn whatever the priors (the default uniform ones cannot be drawn
  // from, and so a run's start depends on its seed and data alone): N uniform on
  // (0, 10000) and mu on (0, 0.005), ranges that hold the population sizes and the Y-STR
  // mutation rates per locus and generation (about 0.002 to 0.003) met in practice. The
  // warm-up then moves them to where the posterior is. N first, then mu.
  chain.N = uniform01(rng) * 10000;
  chain.mu = uniform01(rng) * 0.005;
  chain.theta = 2 * chain.mu * chain.N;
  chain.locus_rates = params.locus_rates;
  set_locus_rate_prior(chain, params);
  set_multistep(chain, params);
  // The starting times are those of the constant size whatever the growth; the chain
  // then moves them to the growth's density, which must be finite where they start.
  set_demography(chain, params);
  chain.logprior_tree = growth_logprior(chain, chain.demography);
  if (!std::isfinite(chain.logprior_tree)) {
    fatal_error("the starting genealogy has no finite coalescent density under the growth (its rate times its "
                "height is too large); give a smaller growthrate");
  }
  chain.loglik = tree_loglik(chain, chain.theta);
  refuse_zero_start_likelihood(chain);
  return chain;
}

}  // namespace stepco
