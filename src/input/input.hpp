// SPDX-License-Identifier: GPL-2.0-or-later
// Input: the character scanners, the data matrix reader and the parameter file reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"

namespace stepco {

// ---------------------------------------------------------------------------
// Character scanning over an in-memory copy of a file
// ---------------------------------------------------------------------------

constexpr int kEof = -1;

// A read cursor over the bytes of a file, with one character of push-back.
struct ByteStream {
  std::string_view bytes;
  std::size_t pos = 0;

  int get() { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos++]) : kEof; }
  void unget() { if (pos > 0) --pos; }
  int peek() const { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos]) : kEof; }
  void rewind() { pos = 0; }
};

// White space of the "C" locale: blank, tab, newline, vertical tab, form feed, return.
bool is_white(int c);
bool is_digit(int c);

// First character that is not white space (consumed), or kEof.
int skip_blanks(ByteStream& in);
// First character that is a newline or not white space (consumed), or kEof.
int skip_blanks_in_line(ByteStream& in);

// Reads a whole file into memory; false when it cannot be opened or read.
bool read_file_bytes(const std::string& name, std::string& bytes);
// Ends the run when `name` exists but is not a regular file: a device or a pipe
// (/dev/zero, a FIFO) would be read without end or block forever, a folder cannot be read.
// `description` names the file in the message ("the data file").
void refuse_non_regular_file(const std::string& name, const std::string& description);

// Bytes for messages: in double quotes, unprintable bytes as \xNN, cut short with "..."
// after 40 bytes.
std::string quote_bytes(std::string_view bytes);
// Text of a byte for messages: 'x' when printable, '\xNN' otherwise, or
// "the end of the file" for kEof.
std::string describe_char(int c);
// The text at `pos` up to the next white space, quoted as by quote_bytes; "the end of
// the file" when nothing is left.
std::string describe_token(std::string_view text, std::size_t pos);
// Line number (from 1) of byte `pos`.
int line_of(std::string_view text, std::size_t pos);
// Column number (from 1, in bytes) of byte `pos` within its line.
int column_of(std::string_view text, std::size_t pos);

// ---------------------------------------------------------------------------
// Data matrix
// ---------------------------------------------------------------------------

// Repeat counts of real microsatellites stay in the hundreds. Far larger values are a
// broken file, and the sampler's cost and its integer sums grow with the differences
// between alleles (a difference near the int range would overflow or run for hours).
// The starting genealogy's ancestral alleles are held to the same range.
constexpr long long kMaxRepeatCount = 100000;

// Reads the data matrix file `name`; sets rows and columns. Warnings go to `messages`
// (for standard output), errors end the run through fatal_error.
IntMatrix readintegermatrix(const std::string& name, int& rows, int& columns, MessageSink& messages);
// The same on the file's contents (used by readintegermatrix, tests and fuzzers).
IntMatrix parse_integer_matrix(std::string_view text, int& rows, int& columns, MessageSink& messages);

// ---------------------------------------------------------------------------
// Parameter file
// ---------------------------------------------------------------------------

struct RunParams {
  int samples = 1000;
  int warmup = 1000;
  int Nbetsamp = 10;
  int treebetN = 10;
  int seed = 1;
  Prior Nprior;
  Prior muprior;
  double tuneN = 2000;
  double tunemu = 0.001;
  double badness = 0.01;
  IntMatrix data;
  int nloci = 0;
  int nhap = 0;
  int picgap = 500;
  // Samples between genealogies recorded in OUTBASE.trees (0: none). A newer setting
  // with no default message, so that parameter files without it run as before.
  int treegap = 0;
  // Moves along the ridges (rescale) and step tuning in the warm-up (adapt), with the
  // half-widths of log c of the tree-scale and ridge moves. Newer settings without
  // default messages; `mixing_keys` says whether any of them was given (they are echoed
  // only then).
  int rescale = 0;
  int adapt = 0;
  int jointnode = 0;  // the joint node moves (time, narrow exchange) in every sweep
  double tunescale = 0.0;  // 0: not given, tree_scale_step gives the default
  double tuneridge = 1.0;
  bool mixing_keys = false;
  // Iterations between checkpoints in OUTBASE.ckpt (0: none), for stepco --resume. No
  // default message either.
  int checkpoint = 0;
  std::string datafile = "indat";
};

// Every key of the parameter file, in one table (params.cpp): add a key there.
const std::vector<std::string_view>& known_keys();

// Warnings for the words of `text` written as keys (followed by a colon) that are no key
// of `keys` but nearly one: the same but for case, or up to two edits away (one for words
// shorter than five letters). Each names the line of file `name` and the likely key.
std::vector<std::string> near_miss_warnings(std::string_view text, const std::string& name,
                                            const std::vector<std::string_view>& keys);
// Insertions, deletions, substitutions and swaps of neighbouring characters from a to b.
int edit_distance(std::string_view a, std::string_view b);

// Reading a parameter file. Default-value messages go to `messages` for standard
// output, near-miss warnings for standard error; errors end the run through
// fatal_error. `name` is the parameter file's name, used in the messages.
//
// The text of the parameter file (its checks and its error messages).
std::string read_params_text(const std::string& name);
// Every setting of the text, the data file's name included; the data is not read.
// The half-width of log c of the tree-scale move: tunescale, or when not given about three
// times the posterior spread of log c along that ridge, 3 / sqrt(haplotypes).
double tree_scale_step(const RunParams& params);

RunParams parse_settings(std::string_view text, const std::string& name, MessageSink& messages);
// Reads the data file params.datafile into data, nhap and nloci; fewer than two
// haplotypes is an error.
void load_data(RunParams& params, MessageSink& messages);
// The settings and the data, as a run reads them: the data file right after its name,
// so its messages come before the other settings' and its errors are the ones reported.
RunParams parse_params(std::string_view text, const std::string& name, MessageSink& messages);
// parse_params on the text of the file `name`.
RunParams read_params(const std::string& name, MessageSink& messages);
// One prior written as in the parameter file ("gamma(4, 1600)"), with nothing after it;
// `key` names it in the messages.
Prior parse_prior(std::string_view text, const std::string& key, MessageSink& messages);

}  // namespace stepco
