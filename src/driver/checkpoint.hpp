// SPDX-License-Identifier: GPL-2.0-or-later
// Checkpoints (the checkpoint setting and stepco --resume): the state of a run between two
// iterations, its file and its checks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/outputs.hpp"
#include "driver/schedule.hpp"

namespace stepco {

// Where a run stands between two iterations.
struct RunProgress {
  int phase = 0;      // 0 warm-up, 1 sampling
  int iteration = 0;  // iterations of that phase done
  int snapshot_counter = 1;
  AcceptanceSums sums;
  // The moves' steps (tuned in the warm-up with adapt: 1) and the tuner's cycle count.
  MoveSteps steps;
  StepTuner tuner;
};

// The length of an open output file at a checkpoint; `role` names the file in the record
// ("sample", "par", "trees").
struct OutputMark {
  std::string role;
  std::string name;
  long long bytes = 0;
};

// The checkpoint file: named fields, one a line ("name value ..."), after a first line
// naming the format and before a last line holding a checksum of everything above it.
// Doubles are written as hexadecimal floating point, so they read back exactly. New state
// is a new field: a reader that misses one refuses the file.
class CheckpointRecord {
 public:
  void put(const std::string& name, const std::string& value);
  void put_int(const std::string& name, long long value);
  void put_uint(const std::string& name, std::uint64_t value);
  void put_double(const std::string& name, double value);

  // Readers end the run with a message naming the file and field when a field is
  // missing or malformed.
  bool has(const std::string& name) const { return index_.count(name) != 0; }
  const std::string& get(const std::string& name) const;
  long long get_int(const std::string& name, long long lo, long long hi) const;
  std::uint64_t get_uint(const std::string& name) const;
  double get_double(const std::string& name) const;
  // A number within lo..hi (so neither NaN nor, with finite bounds, infinite).
  double get_double(const std::string& name, double lo, double hi) const;
  // The value split at blanks; exactly `count` words.
  std::vector<std::string> get_words(const std::string& name, std::size_t count) const;
  long long word_int(const std::string& name, const std::string& word, long long lo, long long hi) const;
  double word_double(const std::string& name, const std::string& word) const;

  std::vector<std::string> names() const;
  std::string text() const;
  // `file_name` is used in messages.
  static CheckpointRecord parse(std::string_view text, const std::string& file_name);

 private:
  [[noreturn]] void bad_field(const std::string& name, const std::string& why) const;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::map<std::string, std::size_t> index_;
  std::string file_name_ = "the checkpoint";
};

std::string hex_double(double value);
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull);

// One save and one load per piece of state. Each load checks what it reads.
void save_rng(CheckpointRecord& record, const Rng& rng);
Rng load_rng(const CheckpointRecord& record);
void save_chain(CheckpointRecord& record, const ChainState& chain);
// Rebuilds the chain on the run's data rows and priors; the leaves' alleles are restored
// too (the starting genealogy fills missing ones in).
ChainState load_chain(const CheckpointRecord& record, const RunParams& params);
void save_progress(CheckpointRecord& record, const RunProgress& progress);
RunProgress load_progress(const CheckpointRecord& record, const RunParams& params);
void save_outputs(CheckpointRecord& record, const std::vector<OutputMark>& outputs);
std::vector<OutputMark> load_outputs(const CheckpointRecord& record, const std::vector<OutputMark>& expected);

// What a checkpoint belongs to: this program's version and a fingerprint of the
// parameter file's and the data file's bytes.
struct RunIdentity {
  std::string version;
  std::string inputs;
};
RunIdentity run_identity(const std::string& param_file, const RunParams& params);
std::string checkpoint_name(const std::string& base_name);

// Flushes `out` to the disk and returns its length.
long long sync_output(OutFile& out);
// Writes `text` to name.tmp, syncs it, renames it over `name` and syncs the folder, so
// `name` is always either the old or the new file, whole.
void write_file_atomically(const std::string& name, const std::string& text);

// The whole record of a run between two iterations.
std::string checkpoint_text(const RunIdentity& identity, const RunProgress& progress, const Rng& rng,
                            const ChainState& chain, const std::vector<OutputMark>& outputs);
// Reads and checks base's checkpoint; false when there is none. A checkpoint of another
// version or other inputs, or a damaged one, ends the run with a message saying so.
bool read_checkpoint(const std::string& base_name, const RunIdentity& identity, CheckpointRecord& record);
// Cuts every output back to its length at the checkpoint and removes the files the run
// writes only after it (later snapshots, the final genealogy, a half-written checkpoint).
// At the end of a complete run: syncs its finished outputs, then removes the checkpoint.
void finish_checkpoints(const std::string& base_name, const std::vector<OutputMark>& outputs);
void rewind_outputs(const std::string& base_name, const std::vector<OutputMark>& outputs,
                    const RunProgress& progress, const RunParams& params);

}  // namespace stepco
