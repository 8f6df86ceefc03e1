// SPDX-License-Identifier: GPL-2.0-or-later
// Genealogy model: the node records and the time-ordered event list, the starting
// genealogy, the stepwise-mutation likelihood and the coalescent prior.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "input/input.hpp"
#include "numerics/numerics.hpp"

namespace stepco {

// One node of the genealogy. `hap` is a 1-based allele pointer, hap[1..nloci], into its
// slot of the chain's allele stores (leaf_haps for leaves, ancestral_haps for the rest).
struct Node {
  int* hap = nullptr;
  double time = 0.0;
  double term_left = 0.0;   // log-likelihood of the branch to `left` at the chain's theta
  double term_right = 0.0;  // the same for `right`
  Node* left = nullptr;
  Node* right = nullptr;
  Node* parent = nullptr;
  Node* next = nullptr;  // next older coalescence in the event list
  Node* prev = nullptr;  // next younger one; leaf n (the head sentinel) for the head
};

// Values derived from the node records that the moves keep current instead of
// recomputing them (check_chain recomputes and compares each one). Indexed by record
// number, so neither the order of children nor the event list affects them.
struct ChainCaches {
  // Per-locus log-likelihood terms at the chain's theta of the branch above node i
  // (i = 1..2n-1 but the root): entries i * nloci + 1 .. i * nloci + nloci. Their sum in
  // locus order, starting from 0, is the branch's term on its parent (term_left or
  // term_right) bit for bit.
  std::vector<double> locus_terms;
  // Total allele distance sum_j |a[j] - b[j]| of every two nodes: distances[a * 2n + b].
  // Kept only while the table fits in kDistanceTableBytes (distances_kept); beyond that
  // the topology move sums the distances it needs itself, so memory stays linear in n.
  std::vector<int> distances;
  bool distances_kept = false;
  // Place 1..n-1 of every coalescence node in the event list, by record (0 for the
  // rest); empty until the caches are sized. Lets the coalescent change skip the walk
  // from the head.
  std::vector<int> event_rank;
};
constexpr unsigned long long kDistanceTableBytes = 64ull << 20;

// Work space of the moves, sized with the chain so that no move allocates.
struct MoveScratch {
  std::vector<int> hap;               // a proposed allele vector, 1..nloci
  std::vector<double> branch_terms;   // per-locus terms of up to four proposed branches
  std::vector<double> weights;        // regraft weights, 1..2n
  std::vector<int> candidates;        // regraft candidates, 1..2n
  std::vector<double> saved_terms;    // node terms kept aside by a parameter proposal
  std::vector<double> locus_terms;    // per-locus terms at a proposed theta
  std::vector<double> branch_xs;      // the x of every branch at a proposed theta
  std::vector<BesselScaled01> low_orders;  // their exp(-x) I0(x) and exp(-x) I1(x)
  // Difference probabilities of the joint node moves, for the current and the proposed
  // state; each grows to the largest window it has met.
  std::vector<double> joint_probabilities[2];
  std::vector<int> joint_margins;  // with relative rates: each locus's window margin
  // With relative rates: score_at_theta left factors in `locus_terms` (rated_branch_factors)
  // at this theta, which keep_scored_terms turns into terms.
  bool scored_factors = false;
  double scored_theta = 0.0;
};

// The population history (see the section below).
enum class Growth { kConstant, kExponential, kExpansion };

struct GrowthName {
  Growth growth;
  const char* name;
};
// Every kind with its name as the settings and the truth files write it.
extern const std::array<GrowthName, 3> kGrowthNames;
const char* growth_name(Growth growth);
// The kind of a name of kGrowthNames; false when the name is none of them.
bool parse_growth(const std::string& name, Growth& growth);

struct Demography {
  Growth growth = Growth::kConstant;
  double beta = 0.0;   // growth rate per coalescent unit
  double start = 0.0;  // T, where the growth of `expansion` begins (unused otherwise)
};
// The constant-size model: kConstant, or no growth at all (beta = 0).
inline bool constant_size(const Demography& d) { return d.growth == Growth::kConstant || d.beta == 0.0; }

// The whole state of the chain. It owns the node block (records 0..2n-1, record 0
// unused; 1..n leaves, n+1..2n-1 coalescence nodes) and every node's allele vector, the
// leaves' included: the data it was built from is copied, never referenced, so the run
// parameters stay as read. Movable, not copyable: a move keeps every Node address (use
// clone_chain for an independent copy).
struct ChainState {
  int n = 0;
  int nloci = 0;
  Prior mu_prior;
  Prior N_prior;
  Node* root = nullptr;
  std::vector<Node> nodes;
  Node* first = nullptr;
  double loglik = 0.0;
  double logprior_tree = 0.0;
  double tree_length = 0.0;
  double theta = 0.0;
  double mu = 0.0;
  double N = 0.0;
  // The population history of the coalescent density logprior_tree (constant size
  // unless the run sets `growth`); its growth rate and start are moved with these
  // priors when estimated, and stay fixed otherwise.
  Demography demography;
  Prior growth_prior;
  Prior start_prior;
  bool growth_estimated = false;
  bool start_estimated = false;
  // Relative mutation rates of the loci, mean 1: locus i's branch of length t has
  // x_i = locus_rates[i] * (t theta / 2). Empty when every locus mutates at mu (rates()
  // is then null and every term is computed as with no rates at all).
  DVector locus_rates;
  // With locusrateprior: the rates above are estimated, q = locus_rates / nloci following
  // a Dirichlet of parameters rate_prior_alpha[1..nloci] (a_i = A nloci w_i), and moved by
  // the trade move; otherwise they stay fixed and the parameters are empty.
  bool rates_estimated = false;
  DVector rate_prior_alpha;
  // The multi-step mutation model: each mutation changes the repeat count by s >= 1 with
  // probability (1 - P) P^(s-1). multistep is P, 0 for the one-step model (every term is
  // then computed as without it, bit for bit); estimated under multistep_prior (type
  // kUniform with p2 = B for uniform(0, B), kBeta for beta(a, b)) when multistep_estimated.
  double multistep = 0.0;
  bool multistep_estimated = false;
  Prior multistep_prior;
  // Allele storage of the leaves: n * nloci + 1 ints, leaf i using entries
  // (i - 1) * nloci + 1 .. i * nloci. A copy of the data rows whose missing alleles the
  // starting genealogy fills in.
  std::vector<int> leaf_haps;
  // Whether some leaf allele is summed out (kSummedOutAllele, missing: 1): set with the
  // leaf store, so that the joint node moves take their slower way only then.
  bool summed_out_alleles = false;
  // Allele storage of the coalescence nodes: (n - 1) * nloci + 1 ints, internal i
  // (record n + i) using entries (i - 1) * nloci + 1 .. i * nloci.
  std::vector<int> ancestral_haps;
  ChainCaches caches;
  MoveScratch scratch;

  Node* node(int i) { return &nodes[static_cast<std::size_t>(i)]; }
  const Node* node(int i) const { return &nodes[static_cast<std::size_t>(i)]; }
  // internals[i] of the design: record n + i, i = 1..n-1.
  Node* internal(int i) { return node(n + i); }
  const Node* internal(int i) const { return node(n + i); }
  Node* sentinel() { return node(n); }
  int index(const Node* v) const { return static_cast<int>(v - nodes.data()); }
  // Per-locus terms of the branch above node i, 1-based: [1..nloci].
  double* locus_terms(int i) { return caches.locus_terms.data() + static_cast<std::ptrdiff_t>(i) * nloci; }
  const double* locus_terms(int i) const { return caches.locus_terms.data() + static_cast<std::ptrdiff_t>(i) * nloci; }
  // Per-locus terms of proposed branch k (0..3) in the work space, 1-based.
  double* scratch_terms(int k) { return scratch.branch_terms.data() + static_cast<std::ptrdiff_t>(k) * nloci; }
  int distance(int a, int b) const { return caches.distances[static_cast<std::size_t>(a) * (2 * n) + b]; }
  // The relative rates, 1-based, or null for one shared rate.
  const double* rates() const { return locus_rates.hi() >= 1 ? locus_rates.base() : nullptr; }
  // The x of locus j on a branch whose shared-rate x is `x`.
  double locus_x(double x, int j) const { return locus_rates.hi() >= 1 ? locus_rates[j] * x : x; }
  // P as the early-rejection bounds take it: P itself when fixed, -1 (no bounds) when
  // estimated, since their table would be formed again at every new P.
  double multistep_for_bounds() const { return multistep_estimated ? -1.0 : multistep; }

  ChainState() = default;
  ChainState(ChainState&&) = default;
  ChainState& operator=(ChainState&&) = default;
  ChainState(const ChainState&) = delete;
  ChainState& operator=(const ChainState&) = delete;
};

// A deep copy whose links and allele vectors point into its own stores.
ChainState clone_chain(const ChainState& chain);

// ---------------------------------------------------------------------------
// Records and event list
// ---------------------------------------------------------------------------

void swap_children(Node* node);
// Moves `node` to stand behind `after` with time new_time, updating chain.first and the
// kept event places.
void move_event(ChainState& chain, Node* after, Node* node, double new_time);
// Copies rows 1..n, columns 1..nloci of `data` into the leaf store and points leaves
// 1..n at their slots; n, nloci and the node block must be set.
void set_leaf_alleles(ChainState& chain, const IntMatrix& data);
// Sum of the branch lengths below `node`, from scratch.
double total_branch_length(const Node* node);

// ---------------------------------------------------------------------------
// Starting genealogy
// ---------------------------------------------------------------------------

// How the starting genealogy's pair choices find the distances of the active lineages:
// from per-row counts of the pair distances (kBookkept, see PairBook: near-quadratic in
// n), from a table kept as they join (kTabulated, where it fits in kJoinTableBytes), or
// computed again for every pair (kPlain, the plain version). All make the same draws and
// the same genealogy bit for bit; kAuto takes the book from a few dozen lineages on and
// the table where the book cannot follow the distances.
enum class JoinSearch { kAuto, kTabulated, kPlain, kBookkept };
constexpr unsigned long long kJoinTableBytes = 64ull << 20;

// With `progress`, a line shows how far the joining has come (StartUpProgress).
ChainState build_initial_chain(const RunParams& params, Rng& rng, MessageSink* progress = nullptr);
// The node block and allele stores of a chain of n leaves: the leaves hold a copy of the
// data rows, coalescence node n + i points at slot i of its store; no links, times or
// values yet.
ChainState allocate_chain(const IntMatrix& data, int n, int nloci);
ChainState build_random_genealogy(const IntMatrix& data, int n, int nloci, double badness, Rng& rng,
                                  JoinSearch search = JoinSearch::kAuto, MessageSink* progress = nullptr);
// haps[1..k] are the active lineages' allele vectors; sets f != g in 1..k.
void get_next_joins(const Vec1<int*>& haps, int k, int& f, int& g, int nloci, double badness,
                    Rng& rng);

// hap_distance of every two active lineages of the starting genealogy, by slot, and the
// pair weights 1 / (10 badness + distance) by distance.
class JoinDistances {
 public:
  JoinDistances(const Vec1<int*>& haps, int k, int nloci, double badness);
  long long distance(int i, int j) const { return table_[static_cast<std::size_t>(i) * (size_ + 1) + j]; }
  double weight(int i, int j) const;
  // After the join of slots f < g out of k, with haps[1..k-1] the slots as they now are.
  void joined(const Vec1<int*>& haps, int k, int f, int g);

 private:
  static constexpr long long kWeights = 1 << 16;
  void set(int i, int j, long long d);
  int size_;
  int nloci_;
  double badness_;
  std::vector<long long> table_;
  std::vector<double> weights_;
};
// get_next_joins reading the distances from the table: the same draws and the same pair.
void get_next_joins(const JoinDistances& distances, int k, int& f, int& g, double badness, Rng& rng);
// Counts of the pairs of active lineages at each distance, per row of the pair order
// (row i: the pairs (i, j), j > i), for the slots of the starting-genealogy builder.
// weighted_pair and closest_pair give the pairs and draws get_next_joins gives;
// before_join and after_join keep the counts up to date around the builder's join of
// slots f < g and its move of slot k into f. Up to 255 distinct distances are followed;
// beyond that usable() turns false and the builder goes on without the book.
class PairBook {
 public:
  PairBook(const Vec1<int*>& haps, int n, int nloci, double badness);
  bool usable() const { return usable_; }
  void weighted_pair(int k, int& f, int& g, Rng& rng) const;
  // The two halves of weighted_pair: the sum of the k (k - 1) / 2 weights in pair order,
  // and the first pair (f, g) at which u <= the running sum of weight / total.
  double total_weight(int k) const;
  void pair_at(int k, double total, double u, int& f, int& g) const;
  void closest_pair(int k, int& f, int& g, Rng& rng) const;
  void before_join(int k, int f, int g);
  void after_join(int k, int f, int g);
  // Bytes of the counts for n lineages.
  static unsigned long long bytes(int n);

 private:
  int class_of(long long distance);
  void add(int row, int c, int change);
  // One running sum's terms by distance class, and their increments in ulps for the
  // binade last entered (shift = 53 - the exponent of the sum).
  struct RowSums {
    const std::vector<double>* terms;
    int shift;
    std::vector<double> increments;
  };
  void enter_binade(double s, RowSums& sums) const;
  // Adds the increments of `counts` to `units` (a sum in ulps of sums' binade) when the
  // result stays in the binade; false (units unchanged) otherwise.
  bool fits(double& units, const std::uint32_t* counts, const RowSums& sums) const;
  // Adds the terms of row `row`'s pairs (row, j), j = row+1..k, to s exactly as the
  // sequential pair-by-pair sum would. Stops at the first pair after which stop <= s and
  // returns its j; returns 0 when the row was gone through.
  int add_row(double& s, int row, int k, RowSums& sums, double stop) const;

  const Vec1<int*>& haps_;
  int nloci_;
  double badness_;
  bool usable_;
  std::vector<std::uint32_t> counts_;  // [row * 255 + class]
  std::vector<int> class_index_;        // distance -> class + 1, 0 when not seen
  std::vector<double> weights_;         // by class: 1 / (10 badness + distance)
  std::vector<long long> distances_;    // by class
  std::vector<long long> totals_;       // by class: pairs over all rows
  std::vector<long long> old_f_, old_g_, old_k_;
  mutable std::vector<std::uint32_t> scratch_;  // add_row: the row's pairs not yet gone through
};

// Writes the ancestor of a and b into result[1..nloci]; fills missing entries of a, b.
// Summed-out entries (kSummedOutAllele) stay: the ancestor takes the other child's
// allele, or where both are summed out one drawn around centres[i] (see
// summed_out_centres; needed only then).
void join_haplotypes(int* a, int* b, int* result, int nloci, double badness, Rng& rng,
                     const int* centres = nullptr);
// For data with summed-out alleles: each locus's median observed allele (the lower of
// two middle ones), 1-based; empty when the data has none.
std::vector<int> summed_out_centres(const IntMatrix& data, int n, int nloci);
// Sum over loci of the absolute repeat differences, loci missing in either left out.
// Inline: the starting genealogy's pair choice spends most of its time here.
inline long long hap_distance(const int* a, const int* b, int nloci) {
  long long d = 0;
  for (int i = 1; i <= nloci; ++i) {
    if (a[i] >= 0 && b[i] >= 0) d += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  }
  return d;
}

// Start-up checks: memory the genealogy of n haplotypes needs, and the refusal of a size
// beyond the memory available, made before anything is allocated.
unsigned long long genealogy_bytes(int n, int nloci);
void refuse_oversized_genealogy(int n, int nloci, unsigned long long available_bytes);
// Ends the run when the starting log-likelihood is not finite (a zero likelihood), naming
// the data's largest repeat difference at one locus.
void refuse_zero_start_likelihood(const ChainState& chain);

// A progress line for standard error while the starting genealogy is joined, sent to
// `console` at most twice a second and only when standard error is a terminal; nothing
// without a console.
class StartUpProgress {
 public:
  StartUpProgress(int n, MessageSink* console);
  void joined(int joins);
  void finish();

 private:
  std::string line(int joins) const;
  int n_;
  MessageSink* console_;
  bool shown_;
  bool printed_ = false;
  std::chrono::steady_clock::time_point last_;
};

// ---------------------------------------------------------------------------
// Likelihood and coalescent prior
// ---------------------------------------------------------------------------

// The terms of the branches at one x = length * theta / 2, by repeat difference. Each
// difference below kKept is computed at most once, exp(-x) I0(x) (which normalises every
// order above 1) with exp(-x) I1(x) at most once: pure functions of (d, x), so the bits
// are those of locus_term. Branches of equal length (two leaves below one node) share one.
class LocusTerms {
 public:
  explicit LocusTerms(double x);
  // With bessel_i01_scaled(x) formed already.
  LocusTerms(double x, const BesselScaled01& low) : x_(x), low_(low), have_low_(true) {}
  // With relative rates of the loci (null: none): locus i's terms are those at
  // rates[i] * x, each formed on its own (rated_locus_term), read through locus_term_at.
  LocusTerms(double x, const double* rates) : x_(x), rates_(rates) {}
  // Under the multi-step model of probability `multistep` (0: the one-step model, as the
  // constructors above): every term is model_locus_term's, each difference formed once.
  LocusTerms(double x, const double* rates, double multistep) : x_(x), rates_(rates), multistep_(multistep) {}
  const double* rates() const { return rates_; }
  double multistep() const { return multistep_; }
  double x() const { return x_; }
  double locus_term_at(int locus, int d) const;
  double term(int d) {
    if (d >= kKept) return compute(d);
    const std::uint64_t bit = std::uint64_t{1} << d;
    if ((filled_ & bit) == 0) {
      kept_[static_cast<std::size_t>(d)] = compute(d);
      filled_ |= bit;
    }
    return kept_[static_cast<std::size_t>(d)];
  }

 private:
  static constexpr int kKept = 64;
  const BesselScaled01& low_orders();
  double compute(int d);

  double x_;
  const double* rates_ = nullptr;
  double multistep_ = 0.0;
  BesselScaled01 low_{};
  bool have_low_ = false;
  std::uint64_t filled_ = 0;
  std::array<double, kKept> kept_;
};
inline double branch_x(double length, double theta) { return (length * theta) * 0.5; }

// `rates`, here and below: the relative rates of the loci, 1-based, or null for none;
// `multistep`: the multi-step model's P (0: the one-step model).
double branch_loglik(const int* a, const int* b, double length, double theta, int nloci,
                     const double* rates = nullptr, double multistep = 0.0);
// branch_loglik that also writes each locus's term into terms[1..nloci]; the same sum.
double branch_terms(const int* a, const int* b, double length, double theta, int nloci,
                    double* terms, const double* rates = nullptr, double multistep = 0.0);
// The same for a branch at the x of `at`.
double branch_terms(LocusTerms& at, const int* a, const int* b, int nloci, double* terms);
// Scores both child branches of c at theta into term_left / term_right and the given
// per-locus rows (one LocusTerms for both when the children have one time).
void score_children(Node* c, double theta, int nloci, double* left_terms, double* right_terms,
                    const double* rates = nullptr, double multistep = 0.0);
// The same from the branches' LocusTerms, `right` null when the children have one time
// (the left one then serves both).
void score_children(Node* c, LocusTerms& left, LocusTerms* right, int nloci, double* left_terms,
                    double* right_terms);
// The term of one locus whose repeat counts differ by d at x = length * theta / 2.
double locus_term(int d, double x);
// The term of a locus with its own relative rate, at its own x: accurate to a few units in
// the last place (bessel_log_term), where locus_term keeps the shared-rate runs' bits.
inline double rated_locus_term(int d, double x) { return bessel_log_term(d, x); }
// Every locus's term of a branch whose shared-rate x is `x`, locus i at rates[i] * x, into
// terms[1..nloci] (rated_locus_term's bits, formed together: bessel_log_terms); returns
// their sum in locus order.
double rated_branch_terms(const int* a, const int* b, double x, const double* rates, int nloci, double* terms);
// The same branch's log-likelihood for a proposal that may be rejected, its logarithms
// mostly put off: row[1..nloci] gets each locus's bessel_term_or_factor, and the value
// returned is the sum of the terms to within a few units in the last place (the
// logarithm of the factors' product, less their x). finish_branch_factors turns the row
// into the terms, rated_branch_terms' bits, and returns their sum in locus order.
double rated_branch_factors(const int* a, const int* b, double x, const double* rates, int nloci, double* row);
// The same for the branch a-b whose sibling a-sibling has the same x and its row already:
// a locus with the same difference takes the sibling's entry (the same bits).
double rated_sibling_factors(const int* a, const int* b, const int* sibling, const double* sibling_row, double x,
                             const double* rates, int nloci, double* row);
// The value rated_branch_factors returns, from the row it fills.
double rated_factors_total(const double* row, double x, const double* rates, int nloci);
double finish_branch_factors(double x, const double* rates, int nloci, double* row);
// The term under the multi-step model of probability `multistep`: locus_term(d, x) itself
// at 0, else multistep_log_term(d, x, multistep); -inf for an x beyond the multi-step
// term's range (kMultistepMaxX: some 10^4 expected mutations on one branch, where every
// state of real data has a vanishing posterior weight), so that a move rejects it.
double model_locus_term(int d, double x, double multistep);
// The chain's term of a locus at its own x (chain.locus_x): under the multi-step model
// model_locus_term's, else with relative rates rated_locus_term's, else locus_term's.
double chain_locus_term(const ChainState& chain, int d, double x);
// Straightforward reference version (no caching), kept for tests of branch_loglik and the
// chain check; with rates each term is bessel_log_term_reference's.
double branch_loglik_reference(const int* a, const int* b, double length, double theta, int nloci,
                               const double* rates = nullptr, double multistep = 0.0);
// Upper bounds of locus_term(d, x) and of branch_terms(a, b, length, theta, nloci), read
// from a table (no logarithm, no Bessel function); HUGE_VAL where none is kept (x of 32
// and beyond, negative or NaN). For rejecting a proposal before its terms are computed.
// Under the multi-step model (multistep > 0) the bounds of its terms at that P, from a
// table formed for it; a negative multistep (an estimated P) keeps none: HUGE_VAL.
double locus_term_bound(int d, double x, double multistep = 0.0);
double branch_term_bound(const int* a, const int* b, double length, double theta, int nloci,
                         const double* rates = nullptr, double multistep = 0.0);
// Rewrites every coalescence node's term_left / term_right and the per-locus terms at
// theta (and the chain's rates); returns their sum. Sizes the caches first (see size_caches).
double tree_loglik(ChainState& chain, double theta);

// ---------------------------------------------------------------------------
// Caches (genealogy/caches.cpp)
// ---------------------------------------------------------------------------
//
// What a move must keep, besides the records and the totals (loglik, logprior_tree,
// tree_length):
//   - a branch whose length, end alleles or theta changed: its term on the parent node
//     and its per-locus terms (branch_terms writes both values at once);
//   - an allele that changed: the distance table, through set_allele;
//   - theta: every branch, through score_at_theta and then keep_scored_terms on
//     acceptance or restore_terms on rejection (what the mu and N moves do).
// A move that changes no allele, no time and not theta (a reordering of children)
// keeps everything. The tree-scale move (times x c, N and so theta x 1/c) keeps every
// cached term on purpose: length * theta is unchanged in exact arithmetic, so the terms
// stay those of the new state to within rounding (check_chain's tolerance), and the move
// costs no likelihood evaluation (rescoring would change their bits, and so the outputs
// of every run with rescale: 1).

// Sizes the caches and the work space for the chain's n and nloci where they are not
// (filling the distance table then, where it fits). Nothing happens when they are.
void size_caches(ChainState& chain);
// Frees the distance table; the topology move then computes the distances it needs (the
// same weights). For chains too large for the table, and for tests of that path.
void drop_distance_table(ChainState& chain);
// Fills every cache from the records at chain.theta; returns the log-likelihood (as
// tree_loglik). For a chain whose alleles were changed by hand.
double refresh_caches(ChainState& chain);
// Refills the distance table from the alleles.
void refresh_distances(ChainState& chain);
// Numbers the event list into caches.event_rank.
void number_events(ChainState& chain);
// Makes terms[1..nloci] the per-locus terms of the branch above `lower`.
void copy_locus_terms(ChainState& chain, const Node* lower, const double* terms);
// Sets node's allele at `locus` and updates its distances to every node.
void set_allele(ChainState& chain, Node* node, int locus, int value);
// Scores every branch at theta into the node terms and the spare per-locus table,
// keeping the current node terms aside; returns the total, summed as tree_loglik sums.
// With relative rates the total and the node terms are those of rated_branch_factors, the
// per-locus terms' sums to a few units in the last place, and keep_scored_terms forms the
// terms (tree_loglik's bits) only for a proposal that is kept.
double score_at_theta(ChainState& chain, double theta);
// After score_at_theta: keep the new terms, or put the kept ones back.
void keep_scored_terms(ChainState& chain);
void restore_terms(ChainState& chain);

double coalescent_logprior(const ChainState& chain);
double coalescent_interval_term(double k, double start, double end);
// Change of the coalescent log density when `node` takes new_time, and the node behind
// which it then belongs (as move_event expects). Reads the list, changes nothing.
Node* coalescent_logprior_change(double& change, Node* first, Node* node, double new_time,
                                 const ChainState& chain);

// ---------------------------------------------------------------------------
// Population history (genealogy/demography.cpp, genealogy/growth_prior.cpp)
// ---------------------------------------------------------------------------
//
// Time t is in coalescent units of the present population size N (t N generations).
// Going back in time the size shrinks as N e^(-beta t), beta >= 0 per coalescent unit
// (beta / N per generation): each pair of lineages coalesces at rate r(t) = e^(beta t)
// at time t. `expansion` holds the size at N e^(-beta T) before the growth's start T, so
// r(t) = e^(beta min(t, T)). Lambda(t) = the integral of r over (0, t), the clock on which
// coalescences come as in a population of constant size: with k lineages from time t0,
// the next coalescence is at Lambda^-1(Lambda(t0) + E / C(k, 2)), E ~ Exp(1).

// "" when beta and T are finite and non-negative, else what is wrong.
std::string demography_problem(const Demography& d);

// r(t), and log r(t) = beta min(t, T) formed without the exponential.
double rate_multiplier(const Demography& d, double t);
double log_rate_multiplier(const Demography& d, double t);
// Lambda(t), and Lambda(b) - Lambda(a) formed without cancellation (negative when b < a).
// Exactly t and b - a in the constant-size model.
double cumulative_rate(const Demography& d, double t);
double cumulative_rate_between(const Demography& d, double a, double b);
// Lambda^-1(u), u >= 0.
double cumulative_rate_inverse(const Demography& d, double u);
// The time t >= t0 at which Lambda(t) - Lambda(t0) = w >= 0, without forming Lambda(t0):
// Lambda^-1(Lambda(t0) + w). Exactly t0 + w in the constant-size model.
double time_after(const Demography& d, double t0, double w);
// Plain versions for the tests: the integral of r by Gauss-Legendre quadrature, and its
// inverse by bisection on that integral.
double cumulative_rate_reference(const Demography& d, double a, double b);
double cumulative_rate_inverse_reference(const Demography& d, double u);

// Log density of the coalescence times of the event list under the demography:
// sum over events of log r(t_event) minus sum over intervals of C(k, 2) times the
// interval's Lambda. coalescent_logprior's value, bit for bit, when constant_size.
double growth_logprior(const ChainState& chain, const Demography& d);
// growth_logprior with every coalescence time multiplied by c (the tree-scale move's
// proposal), the list unchanged; -inf where a Lambda overflows (beta t beyond about 709).
double growth_logprior_scaled(const ChainState& chain, const Demography& d, double c);
// The interval term: -C(k, 2) (Lambda(end) - Lambda(start)); coalescent_interval_term's
// value when constant_size.
double growth_interval_term(const Demography& d, double k, double start, double end);
// coalescent_logprior_change under the demography: the same contract and the same
// place; coalescent_logprior_change itself when constant_size. A change that is not
// finite (a Lambda overflowed) is -inf, so that the move rejects its proposal.
Node* growth_logprior_change(double& change, Node* first, Node* node, double new_time,
                             const ChainState& chain, const Demography& d);
// The run's population history and the priors of what it estimates, from its settings
// (ends the run on an unknown `growth` or a prior of a quantity the history lacks).
void set_demography(ChainState& chain, const RunParams& params);
// The run's multi-step model (genealogy/multistep_settings.cpp): P fixed at `multistep`,
// or estimated under `multistepprior` from a start inside its support.
void set_multistep(ChainState& chain, const RunParams& params);
// The upper end U of P under its prior: B of uniform(0,B), kMultistepMaxP for a beta
// prior (truncated there, the multi-step term's range).
double multistep_upper_end(const Prior& prior);
// The variance of one mutation's change of the repeat count under the multi-step model,
// (1 + P) / (1 - P)^2: 1 at P = 0.
inline double multistep_step_variance(double p) { return (1.0 + p) / ((1.0 - p) * (1.0 - p)); }

// ---------------------------------------------------------------------------
// Estimated relative rates (genealogy/rate_prior.cpp, genealogy/rate_trade.cpp)
// ---------------------------------------------------------------------------

// The rates' prior from the settings: with locusrateprior, rates_estimated, the Dirichlet
// parameters a_i = A nloci w_i (w the locusrates scaled to sum 1, equal without them) and
// the starting rates (the locusrates, or all 1); nothing otherwise. Ends the run on fewer
// than two loci, where no rate can be traded.
void set_locus_rate_prior(ChainState& chain, const RunParams& params);
// Log density of q = locus_rates / nloci under the Dirichlet of rate_prior_alpha (0 when
// the rates are fixed): its part of the chain's log prior.
double locus_rate_log_prior(const ChainState& chain);
// Rescores loci i and j (i != j) of every branch at the rates ri and rj: their per-locus
// terms and every node term, the other loci's terms as they stand; returns the new
// log-likelihood, summed as tree_loglik sums. The rates themselves are not changed, and
// the replaced values are kept aside for restore_locus_pair.
double rescore_locus_pair(ChainState& chain, int i, int j, double ri, double rj);
// After rescore_locus_pair: puts the kept terms back (the proposal rejected).
void restore_locus_pair(ChainState& chain, int i, int j);

// ---------------------------------------------------------------------------
// Invariant checker (for tests and debugging)
// ---------------------------------------------------------------------------

// Recomputes from scratch the links, time order, event list, cached branch terms, the
// per-locus terms, the distance table, loglik, logprior_tree and tree_length; returns "" when all hold, else a description
// of the first mismatch. Sums carried by differences are compared with rel_tol.
std::string check_chain(const ChainState& chain, double rel_tol = 1e-9);

}  // namespace stepco
