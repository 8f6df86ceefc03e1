// SPDX-License-Identifier: GPL-2.0-or-later
// The run's outputs: output streams, the settings echo, the genealogy files, the sample
// lines, the genealogy record, the run lock, the console's messages and progress.
#pragma once

#include <chrono>
#include <cstdio>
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

// The genealogy record OUTBASE.trees: a header line, then one line per recorded sample.
void write_tree_record_header(OutFile& out);
void write_tree_record(OutFile& out, int sample, const ChainState& chain);

// The demography record OUTBASE.demography, written by runs with growth only: a header
// line, then one line per sample.
bool records_demography(const RunParams& params);
void write_demography_header(OutFile& out);
void write_demography_record(OutFile& out, int sample, const ChainState& chain);

// The rates record OUTBASE.rates, written by runs that estimate P of the multi-step model
// only: a header line and a line of column names, then one line per sample.
bool records_rates(const RunParams& params);
void write_rates_header(OutFile& out, const RunParams& params);
void write_rates_record(OutFile& out, int sample, const ChainState& chain);

// Some default-value messages of the parameter reader carry no newline, so in a log they
// run on into the next ("...prior for muusing default..."); logs keep that form, which
// files and scripts may rely on. With `own_lines` (standard output is a terminal) each
// message that does not end its line is followed by a newline.
class OwnLineMessages final : public MessageSink {
 public:
  OwnLineMessages(MessageSink& next, bool own_lines) : next_(next), own_lines_(own_lines) {}
  void out(std::string_view text) override;
  void err(std::string_view text) override;
  void flush() override { next_.flush(); }

 private:
  MessageSink& next_;
  bool own_lines_;
};

// The progress line on standard error when it is a terminal: iterations done of
// `total`, the rate and the time left, redrawn about once a second after the dots of
// standard output. Nothing is written when disabled, so files and captured output stay
// the same byte for byte. The dots and the line go to `console`.
class ProgressMeter {
 public:
  ProgressMeter(long long total, bool enabled, MessageSink& console);
  // Enabled when standard error is a terminal.
  static ProgressMeter on_terminal(long long total, MessageSink& console);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  void step();   // after each iteration
  void clear();  // before standard output starts a new line
  long long done() const { return done_; }
  MessageSink& console() { return console_; }

 private:
  MessageSink& console_;
  long long total_;
  long long done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};
// " 120/2000 iterations, 35.2/s, 53s left" after `seconds`; the rate and the time left
// only once there is a rate.
std::string progress_text(long long done, long long total, double seconds);

// Progress dots on the meter's console after iteration i (one per 20 iterations, 50 to a
// line), with the meter cleared before a new line of dots.
void show_progress(int i, ProgressMeter& meter);

// Prints the help or the version for "--help" (or "-h") and "--version" alone; true
// when it did.
bool print_info_option(int argc, char** argv);

}  // namespace stepco
