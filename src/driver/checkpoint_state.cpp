// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces of state a checkpoint holds, each saved to and loaded from named fields: the
// generator, the chain, the run's progress and the lengths of its open outputs.
#include <algorithm>
#include <climits>
#include <limits>
#include <cstdint>

#include "driver/checkpoint.hpp"

namespace stepco {

void save_rng(CheckpointRecord& record, const Rng& rng) {
  record.put_uint("rng.x", rng.x);
  record.put_uint("rng.y", rng.y);
  record.put_uint("rng.z", rng.z);
  record.put_uint("rng.w", rng.w);
  record.put_uint("rng.c", rng.c);
  // The kept second normal deviate is handed out by the next normal draw.
  record.put_int("rng.have_cached_normal", rng.have_cached_normal);
  record.put_double("rng.cached_normal", rng.cached_normal);
  record.put_uint("rng.outputs", rng.outputs);
}

Rng load_rng(const CheckpointRecord& record) {
  Rng rng;
  const auto word32 = [&](const char* name) {
    return static_cast<std::uint32_t>(record.get_int(name, 0, UINT32_MAX));
  };
  rng.x = word32("rng.x");
  rng.y = word32("rng.y");
  rng.z = word32("rng.z");
  rng.w = word32("rng.w");
  rng.c = word32("rng.c");
  rng.have_cached_normal = static_cast<int>(record.get_int("rng.have_cached_normal", 0, 1));
  rng.cached_normal = record.get_double("rng.cached_normal");
  rng.outputs = record.get_uint("rng.outputs");
  return rng;
}

namespace {

constexpr double kLeastPositive = std::numeric_limits<double>::denorm_min();
constexpr double kGreatestFinite = std::numeric_limits<double>::max();

// Links are written as record numbers, 0 for none (record 0 is never a node).
long long index_of(const ChainState& chain, const Node* p) {
  return p == nullptr ? 0 : p - chain.nodes.data();
}

std::string node_field(int i) { return "node." + std::to_string(i); }
std::string terms_field(int i) { return "terms." + std::to_string(i); }

}  // namespace

void save_chain(CheckpointRecord& record, const ChainState& chain) {
  record.put_int("chain.n", chain.n);
  record.put_int("chain.nloci", chain.nloci);
  record.put_int("chain.root", index_of(chain, chain.root));
  record.put_int("chain.first", index_of(chain, chain.first));
  record.put_double("chain.loglik", chain.loglik);
  record.put_double("chain.logprior_tree", chain.logprior_tree);
  record.put_double("chain.tree_length", chain.tree_length);
  record.put_double("chain.theta", chain.theta);
  record.put_double("chain.mu", chain.mu);
  record.put_double("chain.N", chain.N);
  // P only where it is estimated (a fixed P comes from the parameter file, part of the
  // checkpoint's inputs), so that other runs' records stay as they were.
  if (chain.multistep_estimated) record.put_double("chain.multistep", chain.multistep);
  // The history's rate and start only with growth, so that other runs' records stay as
  // they were.
  if (chain.demography.growth != Growth::kConstant) {
    record.put_double("chain.growth_rate", chain.demography.beta);
    record.put_double("chain.growth_start", chain.demography.start);
  }
  // Estimated rates as they stand, only when estimated (fixed ones come from the
  // locusrates file, part of the inputs' fingerprint).
  if (chain.rates_estimated) {
    std::string value;
    for (int locus = 1; locus <= chain.nloci; ++locus)
      value += (locus > 1 ? " " : "") + hex_double(chain.locus_rates[locus]);
    record.put("chain.locus_rates", value);
  }
  // Every node with its links as they stand: which child is left decides later draws.
  for (int i = 1; i <= 2 * chain.n - 1; ++i) {
    const Node* node = chain.node(i);
    std::string value = hex_double(node->time) + " " + hex_double(node->term_left) + " " +
                        hex_double(node->term_right);
    for (const Node* link : {node->left, node->right, node->parent, node->next, node->prev}) {
      value += " " + std::to_string(index_of(chain, link));
    }
    for (int locus = 1; locus <= chain.nloci; ++locus)
      value += summed_out(node->hap[locus]) ? std::string(" ?") : " " + std::to_string(node->hap[locus]);
    record.put(node_field(i), value);
  }
  // The per-locus terms are saved, not recomputed: moves that keep length * theta (the
  // ridge move) keep the terms as they were, which a computation from scratch can miss
  // in the last bit.
  for (int i = 1; i <= 2 * chain.n - 1; ++i) {
    const double* terms = chain.locus_terms(i);
    std::string value;
    for (int locus = 1; locus <= chain.nloci; ++locus) value += (locus > 1 ? " " : "") + hex_double(terms[locus]);
    record.put(terms_field(i), value);
  }
}

ChainState load_chain(const CheckpointRecord& record, const RunParams& params) {
  const long long n = record.get_int("chain.n", params.nhap, params.nhap);
  const long long nloci = record.get_int("chain.nloci", params.nloci, params.nloci);
  ChainState chain = allocate_chain(params.data, static_cast<int>(n), static_cast<int>(nloci));
  set_prior(chain.N_prior, params.Nprior.type, params.Nprior.p1, params.Nprior.p2);
  set_prior(chain.mu_prior, params.muprior.type, params.muprior.p1, params.muprior.p2);
  chain.locus_rates = params.locus_rates;
  set_multistep(chain, params);
  if (chain.multistep_estimated) chain.multistep = record.get_double("chain.multistep", 0.0, kMultistepMaxP);
  const long long last = 2 * n - 1;
  const auto link = [&](const std::string& name, const std::string& word) -> Node* {
    const long long i = record.word_int(name, word, 0, last);
    return i == 0 ? nullptr : chain.node(static_cast<int>(i));
  };
  chain.root = link("chain.root", record.get("chain.root"));
  chain.first = link("chain.first", record.get("chain.first"));
  chain.loglik = record.get_double("chain.loglik");
  chain.logprior_tree = record.get_double("chain.logprior_tree");
  chain.tree_length = record.get_double("chain.tree_length");
  chain.theta = record.get_double("chain.theta", kLeastPositive, kGreatestFinite);
  chain.mu = record.get_double("chain.mu", kLeastPositive, kGreatestFinite);
  chain.N = record.get_double("chain.N", kLeastPositive, kGreatestFinite);
  set_demography(chain, params);
  if (chain.demography.growth != Growth::kConstant) {
    chain.demography.beta = record.get_double("chain.growth_rate", 0.0, kGreatestFinite);
    chain.demography.start = record.get_double("chain.growth_start", 0.0, kGreatestFinite);
  }
  set_locus_rate_prior(chain, params);
  if (chain.rates_estimated) {
    const std::vector<std::string> w = record.get_words("chain.locus_rates", static_cast<std::size_t>(nloci));
    for (int locus = 1; locus <= nloci; ++locus) {
      chain.locus_rates[locus] = record.word_double("chain.locus_rates", w[static_cast<std::size_t>(locus) - 1]);
    }
  }
  for (int i = 1; i <= last; ++i) {
    const std::string name = node_field(i);
    const std::vector<std::string> w = record.get_words(name, 8 + static_cast<std::size_t>(nloci));
    Node* node = chain.node(i);
    node->time = record.word_double(name, w[0]);
    node->term_left = record.word_double(name, w[1]);
    node->term_right = record.word_double(name, w[2]);
    node->left = link(name, w[3]);
    node->right = link(name, w[4]);
    node->parent = link(name, w[5]);
    node->next = link(name, w[6]);
    node->prev = link(name, w[7]);
    for (int locus = 1; locus <= nloci; ++locus) {
      // A summed-out allele is "?", exactly where the data has one (a leaf's), and only there.
      const std::string& word = w[7 + static_cast<std::size_t>(locus)];
      const bool data_summed_out = i <= n && summed_out(params.data[i][locus]);
      if (data_summed_out != (word == "?")) {
        fatal_error("the checkpoint cannot be used: " + name + " has " + (word == "?" ? "a missing" : "an") +
                    " allele at locus " + std::to_string(locus) + " where the data has " +
                    (data_summed_out ? "a missing one" : "none"));
      }
      if (data_summed_out) continue;  // the leaf holds it from the data
      // The data's counts are at most kMaxRepeatCount, and no ancestor strays as far again:
      // a larger allele is forged, and its differences would take the sampler minutes.
      node->hap[locus] = static_cast<int>(record.word_int(name, word, -2 * kMaxRepeatCount, 2 * kMaxRepeatCount));
    }
  }
  // A record that passes its checksum but describes no valid genealogy was not written by
  // this program's checkpoint writer; it must not start a chain.
  if (chain.root == nullptr || chain.first == nullptr) {
    fatal_error("the checkpoint cannot be used: it has no root or no first event");
  }
  // The distance table follows from the alleles; the per-locus terms are read back.
  size_caches(chain);
  for (int i = 1; i <= last; ++i) {
    const std::string name = terms_field(i);
    const std::vector<std::string> w = record.get_words(name, static_cast<std::size_t>(nloci));
    double* terms = chain.locus_terms(i);
    for (int locus = 1; locus <= nloci; ++locus) terms[locus] = record.word_double(name, w[static_cast<std::size_t>(locus) - 1]);
  }
  const std::string fault = check_chain(chain);
  if (!fault.empty()) fatal_error("the checkpoint cannot be used: its genealogy is not consistent: " + fault);
  return chain;
}

namespace {

std::string accepted_field(const MoveRow& row) { return std::string("run.accepted.") + row.record; }
std::string step_field(const MoveRow& row) { return std::string("run.step.") + row.record; }

}  // namespace

// Every move's acceptance count, then every step, in table order.
void save_progress(CheckpointRecord& record, const RunProgress& progress) {
  record.put_int("run.phase", progress.phase);
  record.put_int("run.iteration", progress.iteration);
  record.put_int("run.snapshot_counter", progress.snapshot_counter);
  for (const MoveRow& row : kMoveTable) record.put_double(accepted_field(row), progress.sums[row.kind]);
  for (const MoveRow& row : kMoveTable)
    if (has_step(row)) record.put_double(step_field(row), progress.steps[row.kind]);
  record.put_int("run.tuner.cycle", progress.tuner.cycle);
}

RunProgress load_progress(const CheckpointRecord& record, const RunParams& params) {
  RunProgress progress;
  progress.phase = static_cast<int>(record.get_int("run.phase", 0, 1));
  const int count = progress.phase == 0 ? params.warmup : params.samples;
  progress.iteration = static_cast<int>(record.get_int("run.iteration", 0, count < 0 ? 0 : count));
  // The counters follow from the phase and the iteration: a record whose counters say
  // otherwise was not written by this program, whatever its checksum.
  const long long done = progress.phase == 1 ? progress.iteration : 0;
  const long long snapshots = params.picgap > 0 ? done / params.picgap : 0;
  progress.snapshot_counter = static_cast<int>(record.get_int("run.snapshot_counter", 1 + snapshots, 1 + snapshots));
  // Acceptances are counted in the sampling phase only, at most one per turn of the move.
  for (const MoveRow& row : kMoveTable) {
    const double turns = static_cast<double>(done) * static_cast<double>(std::max(params.Nbetsamp, 0)) *
                         (row.phase == MovePhase::sweep ? static_cast<double>(std::max(params.treebetN, 0))
                                                        : static_cast<double>(move_turns(row, params)));
    progress.sums[row.kind] = record.get_double(accepted_field(row), 0.0, turns);
  }
  for (const MoveRow& row : kMoveTable)
    if (has_step(row))
      progress.steps[row.kind] = record.get_double(step_field(row), kLeastPositive, kGreatestFinite);
  // The warm-up tunes the steps once per cycle, with adapt: 1 only.
  const long long warmup_done = progress.phase == 0 ? progress.iteration : std::max(params.warmup, 0);
  const long long cycles = params.adapt != 0 ? std::min<long long>(warmup_done * std::max(params.Nbetsamp, 0), INT_MAX) : 0;
  progress.tuner.cycle = static_cast<int>(record.get_int("run.tuner.cycle", cycles, cycles));
  return progress;
}

void save_outputs(CheckpointRecord& record, const std::vector<OutputMark>& outputs) {
  for (const OutputMark& mark : outputs) record.put_int("output." + mark.role, mark.bytes);
}

std::vector<OutputMark> load_outputs(const CheckpointRecord& record, const std::vector<OutputMark>& expected) {
  std::vector<OutputMark> outputs = expected;
  for (OutputMark& mark : outputs) mark.bytes = record.get_int("output." + mark.role, 0, LLONG_MAX);
  return outputs;
}

}  // namespace stepco
