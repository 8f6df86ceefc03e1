// SPDX-License-Identifier: GPL-2.0-or-later
// Run driver and outputs: output streams, the settings echo, the genealogy files and
// sample statistics, and the run itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "genealogy/genealogy.hpp"
#include "input/input.hpp"

namespace stepco {

// A C stream opened for writing or appending, closed by the destructor. Formatted writes
// use printf conversions so numbers come out exactly as "%g", "%10.6g" etc. Write errors
// (a full disk, say) are caught at flush() and close() and end the run with a fatal
// error naming the file. The stdout form wraps standard output without owning it.
class OutFile {
 public:
  // Opens `name` with `mode` ("w" or "a"); on failure fatal_error(open_failure_message).
  OutFile(const std::string& name, const char* mode, const std::string& open_failure_message);
  static OutFile standard_output();
  // Takes over an open stream (closed by the destructor); `name` is used in messages.
  static OutFile adopt(std::FILE* file, const std::string& name);
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&&) = delete;
  OutFile(const OutFile&) = delete;
  ~OutFile();

  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void flush();
  // Writes `text` and flushes at once, so a short text reaches the system in one write.
  void write_whole(std::string_view text);
  void close();
  const std::string& name() const { return name_; }
  std::FILE* get() { return file_; }

 private:
  OutFile(std::FILE* file, std::string name, bool owned) : file_(file), name_(std::move(name)), owned_(owned) {}
  void check(int result);
  std::FILE* file_ = nullptr;
  std::string name_;
  bool owned_ = false;
};

// Settings echo
void print_settings(const RunParams& params, OutFile& out);
void print_priors(OutFile& out, const RunParams& params);
void print_prior(Prior prior, OutFile& out);

// Genealogy files and sample statistics
void write_tree_file(const Node* root, const std::string& name, const ChainState& chain);
void write_subtree(const Node* node, OutFile& out, const ChainState& chain);
void write_hap_label(OutFile& out, const Node* node, const ChainState& chain);
// mu, N, the tree height and the total branch length summed from scratch.
void print_sample_stats(OutFile& out, const ChainState& chain);
void append_line_statistics(const std::string& name, const ChainState& chain);
// "mu N height length \n", each "%g" and a blank, the length summed from scratch.
std::string sample_stats_text(const ChainState& chain);

// Sample lines (sample_line.cpp): the whole line of sample `sample`, refused with a fatal
// error naming the quantity when a number is not finite; and its writing in one piece.
std::string sample_line_text(const ChainState& chain, long long sample);
void write_sample_line(OutFile& out, const ChainState& chain, long long sample);

// Interruption (interrupt.cpp). The handlers of SIGINT and SIGTERM only record the
// signal; the run looks at interrupt_signal() (0 while none came) between iterations,
// finishes the sample in hand, writes every file whole and exits with 128 + the signal.
// A second signal takes the default action at once.
void install_interrupt_handlers();
int interrupt_signal();
void clear_interrupt_signal();
std::string signal_name(int sig);

// The run lock (run_lock.cpp): opens the settings file `par_name` of output base
// `base_name` for writing (truncated, or appended to when `truncate` is false) under an
// exclusive flock. The lock lasts while the stream is open and is dropped by the system
// when the process ends however it ends. A second run on the same base fails with a
// message naming it, before changing the file; other failures give
// open_failure_message and a line with the file name and the system's reason.
OutFile open_locked_settings_file(const std::string& par_name, const std::string& base_name, bool truncate,
                                  const std::string& open_failure_message);

// Ends the run when one of its outputs (the sample file, .par, .iit, .end, .trees or a snapshot)
// is one of its inputs (the parameter file or the data file), through links included.
void refuse_outputs_over_inputs(const std::string& base_name, const std::string& param_file,
                                const RunParams& params);

// Loop step for a phase of `count` iterations: advances i and returns true while i < count;
// never steps past count, so INT_MAX iterations end.
bool next_iteration(int& i, int count);
// The genealogy record OUTBASE.trees: a header line, then one line per recorded sample.
void write_tree_record_header(OutFile& out);
void write_tree_record(OutFile& out, int sample, const ChainState& chain);

// Step sizes of the moves that have one: the random-walk sds of mu and N and the
// half-widths of log c of the tree-scale and ridge moves.
struct MoveSteps {
  double mu = 0.0;
  double N = 0.0;
  double scale = 0.0;
  double ridge = 0.0;
};
MoveSteps initial_steps(const RunParams& params);

// Which of the moves with a step were accepted in one cycle (0 or 1 each).
struct CycleAcceptance {
  int mu = 0;
  int N = 0;
  int scale = 0;
  int ridge = 0;
};

// Warm-up tuning state: the number of cycles tuned so far.
struct StepTuner {
  static constexpr double kTarget = 0.3;  // acceptance the steps are tuned towards
  int cycle = 0;
};
// One Robbins-Monro update of every step after a warm-up cycle; the ridge moves' steps
// only when they run (rescale).
void tune_steps(StepTuner& tuner, MoveSteps& steps, const CycleAcceptance& accepted, bool rescale);
// "tuned after warm-up:" and one line per tuned step ("tunemu 0.0004").
void print_tuned_steps(OutFile& out, const MoveSteps& steps, bool rescale);

// The iteration (run.cpp): Nbetsamp cycles of treebetN genealogy sweeps (topology, node
// time, haplotype), then the mu and N moves, and with rescale the tree-scale and ridge
// moves; with jointnode each sweep ends with the joint node moves (time with alleles,
// narrow exchange with alleles).
struct AcceptanceSums {
  double tree = 0;
  double times = 0;
  double haplotype = 0;
  double mu = 0;
  double N = 0;
  double scale = 0;
  double ridge = 0;
  double joint = 0;
  double exchange = 0;
};
enum class MoveKind { topology, node_time, haplotype, mu, N, tree_scale, ridge, node_time_haplotype, narrow_exchange };
const char* move_name(MoveKind move);
// Sees every move of an iteration, before it and after it with its outcome (1 accepted,
// 0 rejected); tests use it to check the chain between moves. It only looks: the moves
// and their draws are the same with and without one.
class MoveObserver {
 public:
  virtual ~MoveObserver() = default;
  virtual void before(MoveKind move, const ChainState& chain) = 0;
  virtual void after(MoveKind move, int accepted, const ChainState& chain) = 0;
};
// One iteration with the moves' steps `steps`, adding each move's outcome to `sums`;
// with a tuner (the warm-up of adapt: 1) the steps are tuned after every cycle.
// `tuner` and `observer` may be null.
void run_iteration(ChainState& chain, const RunParams& params, MoveSteps& steps, StepTuner* tuner, Rng& rng,
                   AcceptanceSums& sums, MoveObserver* observer = nullptr);
// The same with the steps of the parameter file, untuned.
void run_iteration(ChainState& chain, const RunParams& params, Rng& rng, AcceptanceSums& sums,
                   MoveObserver* observer = nullptr);
// Throws InternalError naming the move when check_chain finds a fault; with the build
// option STEPCO_CHECK_EVERY_MOVE (checks_every_move() true) every move of every run
// calls it.
void check_after_move(MoveKind move, const ChainState& chain);
bool checks_every_move();

// Some default-value messages of the parameter reader carry no newline, so in a log they
// run on into the next ("...prior for muusing default..."); logs keep that form, which
// files and scripts may rely on. With `own_lines` (standard output is a terminal) each
// message that does not end its line is followed by a newline.
class OwnLineMessages final : public MessageSink {
 public:
  OwnLineMessages(MessageSink& next, bool own_lines) : next_(next), own_lines_(own_lines) {}
  void out(std::string_view text) override;
  void err(std::string_view text) override;

 private:
  MessageSink& next_;
  bool own_lines_;
};

// The progress line on standard error when it is a terminal: iterations done of
// `total`, the rate and the time left, redrawn about once a second after the dots of
// standard output. Nothing is written when disabled, so files and captured output stay
// the same byte for byte.
class ProgressMeter {
 public:
  ProgressMeter(long long total, bool enabled);
  // Enabled when standard error is a terminal.
  static ProgressMeter on_terminal(long long total);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  void step();   // after each iteration
  void clear();  // before standard output starts a new line
  long long done() const { return done_; }

 private:
  long long total_;
  long long done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};
// " 120/2000 iterations, 35.2/s, 53s left" after `seconds`; the rate and the time left
// only once there is a rate.
std::string progress_text(long long done, long long total, double seconds);

// Progress dots after iteration i, with the meter cleared before a new line of dots.
void show_progress(int i, ProgressMeter& meter);

// Progress dots after iteration i (one per 20 iterations, 50 to a line).
void show_progress(int i);

// Prints the help or the version for "--help" (or "-h") and "--version" alone; true
// when it did.
bool print_info_option(int argc, char** argv);

// ---------------------------------------------------------------------------
// Checkpoints (the checkpoint setting and stepco --resume)
// ---------------------------------------------------------------------------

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

// The whole program on its command line; returns the exit status. Fatal errors
// propagate as FatalError (main prints the banner).
int run_stepco(int argc, char** argv);

}  // namespace stepco
