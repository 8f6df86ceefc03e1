// SPDX-License-Identifier: GPL-2.0-or-later
// The bookkept pair choice of the starting genealogy against the plain one: the same
// draws, the same joins, the same alleles, bit for bit, on random data of every shape and
// on the golden runs' data.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

namespace fs = std::filesystem;
using testing::same_state;
using testing::seeded;

int index_of(const ChainState& c, const Node* v) { return v == nullptr ? -1 : static_cast<int>(v - c.nodes.data()); }

// "" when both genealogies are the same record for record.
std::string difference(const ChainState& a, const ChainState& b) {
  for (int i = 1; i <= 2 * a.n - 1; ++i) {
    const Node* x = a.node(i);
    const Node* y = b.node(i);
    if (x->time != y->time) return "time of record " + std::to_string(i);
    if (index_of(a, x->left) != index_of(b, y->left) || index_of(a, x->right) != index_of(b, y->right) ||
        index_of(a, x->parent) != index_of(b, y->parent)) {
      return "links of record " + std::to_string(i);
    }
    for (int l = 1; l <= a.nloci; ++l) {
      if (x->hap[l] != y->hap[l]) return "allele " + std::to_string(l) + " of record " + std::to_string(i);
    }
  }
  return a.tree_length == b.tree_length ? "" : "tree length";
}

void expect_same_build(const IntMatrix& data, double badness, int seed) {
  Rng plain_rng = seeded(seed);
  Rng book_rng = seeded(seed);
  const ChainState plain = build_random_genealogy(data, data.rows(), data.cols(), badness, plain_rng, JoinSearch::kPlain);
  const ChainState book =
      build_random_genealogy(data, data.rows(), data.cols(), badness, book_rng, JoinSearch::kBookkept);
  EXPECT_EQ("", difference(plain, book));
  EXPECT_TRUE(same_state(plain_rng, book_rng));
}

TEST(PairBook, SameGenealogyAsThePlainChoiceOnRandomData) {
  struct Shape {
    int n, nloci, spread;
    double missing;
  };
  // Narrow spreads give many ties and few distances; wide ones many distances (past the
  // book's 255, where it hands over to the plain choice) and sums spanning many binades.
  const Shape shapes[] = {{3, 1, 2, 0.0},   {5, 2, 0, 0.0},    {40, 5, 3, 0.0},  {90, 10, 4, 0.1},
                          {150, 3, 1, 0.0}, {200, 7, 10, 0.05}, {300, 2, 60, 0.0}, {257, 1, 2, 0.3},
                          {120, 20, 200, 0.0}};
  const double badnesses[] = {0.999, 0.5, 0.01, 1e-4, 1e-9, 3e-38, 0.0, -2.0};
  std::mt19937 gen(2024);
  int seed = 1;
  for (const Shape& s : shapes) {
    for (const double badness : badnesses) {
      SCOPED_TRACE("n " + std::to_string(s.n) + ", loci " + std::to_string(s.nloci) + ", spread " +
                   std::to_string(s.spread) + ", badness " + std::to_string(badness));
      const IntMatrix data = testing::random_data(gen, s.n, s.nloci, s.spread, s.missing);
      expect_same_build(data, badness, seed++);
    }
  }
}

TEST(PairBook, ABookThatLosesTrackOfTheDistancesHandsOverMidway) {
  // Repeat counts 10 apart give the leaves 101 distinct distances, which the book
  // follows; ancestors, drawn between their children, bring the distances in between,
  // more than the book's 255, and the build goes on from a table (or pair by pair).
  std::mt19937 gen(31);
  std::uniform_int_distribution<int> allele(0, 100);
  IntMatrix data(300, 1);
  for (int r = 1; r <= 300; ++r) data[r][1] = 1000 + 10 * allele(gen);
  Vec1<int*> leaves(1, 300);
  for (int r = 1; r <= 300; ++r) leaves[r] = data.row(r);
  ASSERT_TRUE(PairBook(leaves, 300, 1, 0.5).usable());
  for (const JoinSearch search : {JoinSearch::kAuto, JoinSearch::kBookkept}) {
    Rng a = seeded(8);
    Rng b = seeded(8);
    const ChainState fast = build_random_genealogy(data, 300, 1, 0.5, a, search);
    const ChainState plain = build_random_genealogy(data, 300, 1, 0.5, b, JoinSearch::kPlain);
    EXPECT_EQ("", difference(plain, fast));
    EXPECT_TRUE(same_state(a, b));
  }
}

// The weighted choice's two sums as their definition gives them: pair by pair in row
// order. cumulative_sums gives the running sum of weight / total after each pair.
double plain_weight(const Vec1<int*>& haps, int i, int j, int nloci, double badness) {
  return 1.0 / (10 * badness + hap_distance(haps[i], haps[j], nloci));
}

double plain_total(const Vec1<int*>& haps, int k, int nloci, double badness) {
  double total = 0.0;
  for (int i = 1; i < k; ++i)
    for (int j = i + 1; j <= k; ++j) total += plain_weight(haps, i, j, nloci, badness);
  return total;
}

struct Pair {
  int f, g;
  bool operator==(const Pair&) const = default;
};

std::vector<double> cumulative_sums(const Vec1<int*>& haps, int k, int nloci, double badness, double total,
                                    std::vector<Pair>& pairs) {
  std::vector<double> sums;
  pairs.clear();
  double cumulative = 0.0;
  for (int i = 1; i < k; ++i) {
    for (int j = i + 1; j <= k; ++j) {
      cumulative = cumulative + plain_weight(haps, i, j, nloci, badness) / total;
      sums.push_back(cumulative);
      pairs.push_back({i, j});
    }
  }
  return sums;
}

Pair plain_pair_at(const std::vector<double>& sums, const std::vector<Pair>& pairs, double u) {
  for (std::size_t m = 0; m + 1 < sums.size(); ++m)
    if (u <= sums[m]) return pairs[m];
  return pairs.back();
}

// Rounding faults that change a sum by one ulp rarely change the joined pair, so the sums
// themselves are compared at every step, and the pick at draws on and beside the running
// sums' values, where a sum one ulp off picks another pair.
TEST(PairBook, SumsAndPicksAgreeWithThePairByPairLoopsAtEveryStep) {
  struct Case {
    int n, nloci, spread;
    double missing, badness;
  };
  // Badness 3e-38 gives weights spanning 38 decades, and ties in the rounding of the small
  // ones into the large sums.
  const Case cases[] = {{60, 3, 2, 0.0, 0.01}, {120, 5, 3, 0.1, 0.5},  {90, 2, 1, 0.0, 3e-38},
                        {150, 4, 6, 0.05, 1e-9}, {40, 1, 0, 0.0, 0.2}, {200, 6, 2, 0.0, 0.999}};
  std::mt19937 gen(77);
  int seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", badness " + std::to_string(c.badness));
    IntMatrix data = testing::random_data(gen, c.n, c.nloci, c.spread, c.missing);
    std::vector<int> ancestors(static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.nloci) + 1);
    Vec1<int*> haps(1, c.n);
    for (int i = 1; i <= c.n; ++i) haps[i] = data.row(i);
    PairBook book(haps, c.n, c.nloci, c.badness);
    ASSERT_TRUE(book.usable());
    Rng rng = seeded(seed++);
    std::uniform_int_distribution<std::size_t> any;
    std::vector<Pair> pairs;
    for (int k = c.n; k >= 3; --k) {
      const double total = plain_total(haps, k, c.nloci, c.badness);
      ASSERT_EQ(total, book.total_weight(k)) << "k " << k;
      const std::vector<double> sums = cumulative_sums(haps, k, c.nloci, c.badness, total, pairs);
      std::vector<double> draws = {0.0, std::nextafter(1.0, 0.0), uniform01(rng)};
      for (int t = 0; t < 4; ++t) {
        const double at = sums[any(gen) % sums.size()];
        draws.insert(draws.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 2.0)});
      }
      for (const double u : draws) {
        Pair got{};
        book.pair_at(k, total, u, got.f, got.g);
        const Pair want = plain_pair_at(sums, pairs, u);
        ASSERT_EQ(want, got) << "k " << k << ", u " << u << ": want (" << want.f << ", " << want.g << "), got ("
                             << got.f << ", " << got.g << ")";
      }
      // Join the pair at the drawn uniform, moving the slots as the builder does.
      const Pair join = plain_pair_at(sums, pairs, draws[2]);
      book.before_join(k, join.f, join.g);
      int* ancestor = ancestors.data() + static_cast<std::ptrdiff_t>(c.n - k) * c.nloci;
      join_haplotypes(haps[join.f], haps[join.g], ancestor, c.nloci, c.badness, rng);
      haps[join.g] = ancestor;
      haps[join.f] = haps[k];
      book.after_join(k, join.f, join.g);
    }
  }
}

TEST(PairBook, SameGenealogyAsThePlainChoiceOnTheGoldenData) {
  const fs::path golden = stepco::testing::shared_dir() / "golden";
  if (!fs::exists(golden)) GTEST_SKIP() << "needs the golden cases of the shared folder, absent at " << golden;
  int compared = 0;
  const fs::path here = fs::current_path();
  for (const auto& entry : fs::directory_iterator(golden)) {
    const fs::path input = entry.path() / "input";
    if (!fs::exists(entry.path() / "expected" / "files" / "out.iit") || fs::exists(input / "args")) continue;
    SCOPED_TRACE(entry.path().filename().string());
    fs::current_path(input);
    CollectedMessages messages;
    const RunParams params = read_params("param", messages);
    fs::current_path(here);
    for (const double badness : {params.badness, 0.01, 0.3, 0.0}) expect_same_build(params.data, badness, params.seed);
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace stepco
