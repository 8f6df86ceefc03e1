// SPDX-License-Identifier: GPL-2.0-or-later
// Checkpoint records in the process: a chain saved and loaded goes on exactly as the
// original, every double comes back to the bit, and the record holds the fields listed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "driver/driver.hpp"
#include "moves/moves.hpp"

namespace {

using namespace stepco;

RunParams small_run() {
  RunParams params;
  const int rows[][3] = {{10, 22, 10}, {9, 25, 12}, {7, 27, 10}, {9, 25, 11}, {9, 25, 12}, {8, 25, 11}};
  params.nhap = 6;
  params.nloci = 3;
  params.data = IntMatrix(6, 3);
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 3; ++c) params.data[r][c] = rows[r - 1][c - 1];
  params.data[6][3] = -1;  // missing: the starting genealogy fills it in
  params.muprior = Prior{kGamma, 2, 1000};
  params.samples = 300;
  params.warmup = 50;
  params.picgap = 100;
  params.Nbetsamp = 1;
  params.treebetN = 1;
  params.rescale = 1;
  params.adapt = 1;
  params.jointnode = 1;
  return params;
}

// One cycle of every move, the ridge moves included, with the steps tuned as in an
// adapt: 1 warm-up: the tuned steps and the tuner's count are state too.
void sweep(ChainState& chain, const RunParams& params, Rng& rng, RunProgress& progress) {
  run_iteration(chain, params, progress.steps, &progress.tuner, rng, progress.sums);
}

// The state after the 50 tuned warm-up cycles and 250 samples (two snapshots), as the
// loader's checks of the counters require.
RunProgress warmed_up(ChainState& chain, const RunParams& params, Rng& rng) {
  RunProgress progress;
  progress.phase = 1;
  progress.iteration = 250;
  progress.snapshot_counter = 3;
  progress.steps = initial_steps(params);
  for (int i = 0; i < 50; ++i) sweep(chain, params, rng, progress);
  return progress;
}

std::string record_text(const RunProgress& progress, const Rng& rng, const ChainState& chain) {
  return checkpoint_text({"test", "inputs"}, progress, rng, chain, {{"sample", "s", 12}});
}

}  // namespace

// The same run with loci of their own rates (locusrates), scaled to mean 1.
RunParams small_rated_run() {
  RunParams params = small_run();
  params.locus_rates = DVector(1, 3);
  params.locus_rates[1] = 0.3;
  params.locus_rates[2] = 2.2;
  params.locus_rates[3] = 0.5;
  return params;
}

// With P of the multi-step model estimated: P is state too.
RunParams multistep_run() {
  RunParams params = small_run();
  params.multistepprior = Prior{kUniformRange, 0.0, 0.5};
  params.given_keys.push_back("multistepprior");
  return params;
}

// The strongest check that nothing is missing: after a save and a load, both copies draw
// the same numbers and make the same moves, so their records stay equal; with a shared
// rate, with rates of the loci and with P estimated.
void expect_loaded_chain_goes_on(RunParams (*make_run)()) {
  RunParams params = make_run();
  const bool multistep = params.given("multistepprior");
  Rng rng;
  rng_seed(rng, 3);
  ChainState chain = build_initial_chain(params, rng);
  RunProgress progress = warmed_up(chain, params, rng);
  normal01(rng);  // leaves the second deviate of a pair kept
  ASSERT_EQ(1, rng.have_cached_normal);

  const std::string text = record_text(progress, rng, chain);
  const CheckpointRecord record = CheckpointRecord::parse(text, "test");
  const RunParams params2 = make_run();  // the missing cell unfilled, as a resumed run reads it
  ChainState copy = load_chain(record, params2);
  Rng rng2 = load_rng(record);
  RunProgress progress2 = load_progress(record, params2);
  EXPECT_EQ(text, record_text(progress2, rng2, copy));
  EXPECT_NE(-1, copy.node(6)->hap[3]);  // the filled-in allele, not the data's gap
  // The caches come back to the bit.
  for (int i = 1; i < 2 * chain.n; ++i) {
    for (int j = 1; j <= chain.nloci; ++j)
      EXPECT_EQ(chain.locus_terms(i)[j], copy.locus_terms(i)[j]) << "node " << i << " locus " << j;
  }
  EXPECT_TRUE(chain.caches.distances == copy.caches.distances);

  EXPECT_EQ(50, progress2.tuner.cycle);
  EXPECT_NE(initial_steps(params)[MoveKind::mu], progress2.steps[MoveKind::mu]);
  for (int i = 0; i < 200; ++i) {
    sweep(chain, params, rng, progress);
    sweep(copy, params2, rng2, progress2);
  }
  EXPECT_EQ(record_text(progress, rng, chain), record_text(progress2, rng2, copy));
  EXPECT_EQ("", check_chain(copy));
  EXPECT_EQ(multistep, record.has("chain.multistep"));
  if (multistep) {
    EXPECT_EQ(chain.multistep, copy.multistep);
  }
}

TEST(CheckpointState, ALoadedChainGoesOnExactlyAsTheOriginal) { expect_loaded_chain_goes_on(small_run); }

TEST(CheckpointState, ALoadedRatedChainGoesOnExactlyAsTheOriginal) { expect_loaded_chain_goes_on(small_rated_run); }

TEST(CheckpointState, ALoadedMultistepChainGoesOnExactlyAsTheOriginal) { expect_loaded_chain_goes_on(multistep_run); }

TEST(CheckpointState, DoublesComeBackToTheBit) {
  const double values[] = {0.1, -0.0, 5e-324, std::numeric_limits<double>::max(), -1.0 / 3,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  CheckpointRecord record;
  for (std::size_t i = 0; i < std::size(values); ++i) record.put_double("v" + std::to_string(i), values[i]);
  const CheckpointRecord back = CheckpointRecord::parse(record.text(), "test");
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const double v = back.get_double("v" + std::to_string(i));
    EXPECT_EQ(std::signbit(values[i]), std::signbit(v));
    EXPECT_EQ(values[i], v);
  }
}

// The state a run needs, field by field. A new piece of state (a tuned step size, a new
// counter) must be added here too: a checkpoint that lacks it resumes a different chain.
TEST(CheckpointState, TheRecordHoldsTheseFields) {
  RunParams params = small_run();
  Rng rng;
  rng_seed(rng, 3);
  ChainState chain = build_initial_chain(params, rng);
  const CheckpointRecord record = CheckpointRecord::parse(record_text(RunProgress{}, rng, chain), "test");
  std::vector<std::string> names = record.names();
  const std::vector<std::string> expected = {
      "version", "inputs", "run.phase", "run.iteration", "run.snapshot_counter", "run.accepted.tree",
      "run.accepted.times", "run.accepted.haplotype", "run.accepted.mu", "run.accepted.N",
      "run.accepted.scale", "run.accepted.ridge", "run.accepted.joint", "run.accepted.exchange",
      "run.accepted.growth", "run.accepted.start", "run.accepted.rates", "run.accepted.multistep", "run.step.mu",
      "run.step.N", "run.step.scale", "run.step.ridge", "run.step.growth", "run.step.start", "run.step.rates",
      "run.step.multistep",
      "run.tuner.cycle", "output.sample",
      "rng.x", "rng.y", "rng.z", "rng.w", "rng.c", "rng.have_cached_normal", "rng.cached_normal", "rng.outputs",
      "chain.n", "chain.nloci", "chain.root", "chain.first", "chain.loglik", "chain.logprior_tree",
      "chain.tree_length", "chain.theta", "chain.mu", "chain.N"};
  std::vector<std::string> nodes;
  for (int i = 1; i <= 2 * chain.n - 1; ++i) nodes.push_back("node." + std::to_string(i));
  for (int i = 1; i <= 2 * chain.n - 1; ++i) nodes.push_back("terms." + std::to_string(i));
  ASSERT_EQ(expected.size() + nodes.size(), names.size());
  EXPECT_EQ(expected, std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(expected.size())));
  EXPECT_EQ(nodes, std::vector<std::string>(names.begin() + static_cast<long>(expected.size()), names.end()));
  // time, two branch terms, five links, one allele per locus; one term per locus
  EXPECT_EQ(8u + 3u, record.get_words("node.7", 11).size());
  EXPECT_EQ(3u, record.get_words("terms.7", 3).size());
}

// Damage that passes the checksum (a hand-edited file) still must not start a chain.
TEST(CheckpointState, ABrokenGenealogyIsRefused) {
  RunParams params = small_run();
  Rng rng;
  rng_seed(rng, 3);
  ChainState chain = build_initial_chain(params, rng);
  CheckpointRecord good = CheckpointRecord::parse(record_text(RunProgress{}, rng, chain), "test");
  const struct {
    const char* field;
    std::string value;
    const char* message;
  } cases[] = {
      {"chain.root", "99", "outside 0..11"},
      {"node.7", "0x1p+0 0x0p+0 0x0p+0 1 2 8 9 6", "holds 8 values, not 11"},
      {"chain.loglik", "12.5", "not consistent"},
      {"rng.x", "-1", "outside 0..4294967295"},
      {"chain.n", "7", "outside 6..6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    CheckpointRecord edited;
    for (const std::string& name : good.names()) edited.put(name, name == c.field ? c.value : good.get(name));
    const CheckpointRecord record = CheckpointRecord::parse(edited.text(), "test");
    RunParams fresh = small_run();
    try {
      load_rng(record);
      load_chain(record, fresh);
      ADD_FAILURE() << "accepted";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
    }
  }
}

// Summed-out alleles (missing: 1) are saved as "?" and come back from the data: the
// loaded chain goes on as the original, and a "?" where the data has an allele, or a
// number where it has none, is refused.
TEST(CheckpointState, SummedOutAllelesComeBackAsTheyWere) {
  RunParams params = small_run();
  params.missing = 1;
  params.data[6][3] = kSummedOutAllele;
  params.data[2][1] = kSummedOutAllele;
  params.data[3][1] = kSummedOutAllele;
  Rng rng;
  rng_seed(rng, 5);
  ChainState chain = build_initial_chain(params, rng);
  RunProgress progress = warmed_up(chain, params, rng);
  const std::string text = record_text(progress, rng, chain);
  const CheckpointRecord record = CheckpointRecord::parse(text, "test");
  const std::vector<std::string> leaf = record.get_words("node.6", 11);
  EXPECT_EQ(leaf[10], "?");
  ChainState copy = load_chain(record, params);
  Rng rng2 = load_rng(record);
  RunProgress progress2 = load_progress(record, params);
  EXPECT_EQ(text, record_text(progress2, rng2, copy));
  for (int i = 0; i < 100; ++i) {
    sweep(chain, params, rng, progress);
    sweep(copy, params, rng2, progress2);
  }
  EXPECT_EQ(record_text(progress, rng, chain), record_text(progress2, rng2, copy));
  EXPECT_EQ("", check_chain(copy));

  for (const auto& [field, word, message] :
       {std::tuple<std::string, std::size_t, std::string>{"node.6", 10, "node.6 has an allele at locus 3 where the data has a missing one"},
        std::tuple<std::string, std::size_t, std::string>{"node.7", 9, "node.7 has a missing allele at locus 2 where the data has none"}}) {
    SCOPED_TRACE(field);
    std::vector<std::string> words = record.get_words(field, 11);
    words[word] = words[word] == "?" ? "12" : "?";
    std::string value;
    for (const std::string& w : words) value += (value.empty() ? "" : " ") + w;
    CheckpointRecord edited;
    for (const std::string& name : record.names()) edited.put(name, name == field ? value : record.get(name));
    try {
      load_chain(CheckpointRecord::parse(edited.text(), "test"), params);
      ADD_FAILURE() << "accepted";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(message)) << e.what();
    }
  }
}
