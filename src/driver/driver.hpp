// Run driver and outputs: output streams, the settings echo, the genealogy files and
// sample statistics, and the run itself.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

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
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&&) = delete;
  OutFile(const OutFile&) = delete;
  ~OutFile();

  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void flush();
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
// The genealogy record OUTBASE.trees: a header line, then one line per recorded sample.
void write_tree_record_header(OutFile& out);
void write_tree_record(OutFile& out, int sample, const ChainState& chain);

// Progress dots after iteration i (one per 20 iterations, 50 to a line).
void show_progress(int i);

// Prints the help or the version for "--help" (or "-h") and "--version" alone; true
// when it did.
bool print_info_option(int argc, char** argv);

// The whole program on its command line; returns the exit status. Fatal errors
// propagate as FatalError (main prints the banner).
int run_stepco(int argc, char** argv);

}  // namespace stepco
