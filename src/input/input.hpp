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

// The words of a line, split at the white space of the "C" locale.
std::vector<std::string_view> split_words(std::string_view line);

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

// A leaf's allele that is missing and summed out of the likelihood (missing: 1, written
// "?" in the data file): the branch above the leaf contributes 0 at that locus, since
// the probabilities of every difference over a branch sum to 1. Far below any allele a
// move can reach, so no ancestral allele is taken for it, yet its differences with the
// repeat counts stay inside the int range.
constexpr int kSummedOutAllele = -(1 << 30);
inline bool summed_out(int allele) { return allele == kSummedOutAllele; }
// A branch's locus whose term is 0: either end's allele summed out.
inline bool summed_out(int a, int b) { return a == kSummedOutAllele || b == kSummedOutAllele; }

// Reads the data matrix file `name`; sets rows and columns. Warnings go to `messages`
// (for standard output), errors end the run through fatal_error. With `missing` (the
// setting missing: 1) a "?" standing alone is a missing allele, and it and the cells of
// a partly filled last row are kSummedOutAllele; without it those cells are -1 (filled
// by the starting genealogy) and a "?" is refused.
IntMatrix readintegermatrix(const std::string& name, int& rows, int& columns, MessageSink& messages,
                            bool missing = false);
// The same on the file's contents (used by readintegermatrix, tests and fuzzers).
IntMatrix parse_integer_matrix(std::string_view text, int& rows, int& columns, MessageSink& messages,
                               bool missing = false);

// ---------------------------------------------------------------------------
// Parameter file
// ---------------------------------------------------------------------------

// The settings of a run and its data. The settings' defaults are those of the settings
// table (settings_table.hpp), set by the constructor.
struct RunParams {
  RunParams();
  int samples{};
  int warmup{};
  int Nbetsamp{};
  int treebetN{};
  int seed{};
  Prior Nprior;
  Prior muprior;
  double tuneN{};
  double tunemu{};
  double badness{};
  IntMatrix data;
  int nloci = 0;
  int nhap = 0;
  int picgap{};
  // Samples between genealogies recorded in OUTBASE.trees (0: none).
  int treegap{};
  // Moves along the ridges (rescale) and step tuning in the warm-up (adapt), the joint
  // node moves (jointnode), with the half-widths of log c of the tree-scale and ridge
  // moves; `mixing_keys` says whether any of them was given (they are echoed only then).
  int rescale{};
  int adapt{};
  int jointnode{};
  double tunescale{};  // 0: not given, tree_scale_step gives the default
  double tuneridge{};
  bool mixing_keys = false;
  // Iterations between checkpoints in OUTBASE.ckpt (0: none), for stepco --resume.
  int checkpoint{};
  std::string datafile;
  // The population history: `growth` names it ("constant", "exponential", "expansion");
  // the growth rate and its start are fixed at growthrate and growthstart unless their
  // priors are given, when they are estimated (starting from those values), each moved
  // by a random walk on the log scale of step tunegrowth and tunestart.
  std::string growth;
  double growthrate{};
  double growthstart{};
  double tunegrowth{};
  double tunestart{};
  Prior growthprior;
  Prior startprior;
  // The keys the parameter file sets, in the order of the settings table.
  std::vector<std::string_view> given_keys;
  bool given(std::string_view key) const;
  // The file of relative mutation rates of the loci ("" when not given) and the rates
  // read from it, scaled to mean 1: locus_rates[1..nloci], empty without the file (every
  // locus then mutates at mu itself, and every computation stays that of a shared rate).
  std::string locusrates;
  DVector locus_rates;
  std::vector<std::string> locus_rate_names;  // the loci's names in that file, where every line gives one
  // 1: the data file may hold "?" for a missing allele, summed out of the likelihood
  // (kSummedOutAllele in `data`); read with the data file's name, before the data.
  int missing{};
  // The prior of estimated relative rates, "dirichlet(A)" ("" when the rates are fixed),
  // and the step of the move that trades rate between two loci.
  std::string locusrateprior;
  double tunerates{};
  // The multi-step mutation model: P fixed at `multistep` (0: the one-step model), or
  // estimated under `multistepprior` when given (starting from `multistep` where that is
  // inside the prior's support), moved by a random walk of step tunemultistep.
  double multistep{};
  Prior multistepprior;
  double tunemultistep{};
};

// Every key of the parameter file: the keys of the settings table.
const std::vector<std::string_view>& known_keys();

// A word of a parameter file written as a key (followed by a colon) that is no key of
// `keys` but nearly one: the same but for case, or up to two edits away (one for words
// shorter than five letters).
struct NearMiss {
  int line = 0;
  std::string word;
  std::string_view key;  // the likely key
};
// Every near miss of `text`, in the order of the file.
std::vector<NearMiss> near_misses(std::string_view text, const std::vector<std::string_view>& keys);
// The warning for a near miss in the parameter file `name`, when the file also sets the
// key itself; and the error when it does not (the run would go on with the default).
std::string near_miss_warning(const NearMiss& miss, const std::string& name);
std::string near_miss_error(const NearMiss& miss, const std::string& name);
// Insertions, deletions, substitutions and swaps of neighbouring characters from a to b.
int edit_distance(std::string_view a, std::string_view b);

// Whether a parameter file's text that sets no key looks like a table of haplotypes (a
// header row and rows of cells split by tabs, commas or semicolons), given to stepco in
// place of the parameter file that stepco-convert makes from it.
bool looks_like_table(std::string_view text);

// Reading a parameter file. Default-value messages go to `messages` for standard
// output, warnings (near misses of keys, keys set twice) for standard error; errors end
// the run through fatal_error. `name` is the parameter file's name, used in the messages.
//
// The text of the parameter file (its checks and its error messages).
std::string read_params_text(const std::string& name);
// The half-width of log c of the tree-scale move: tunescale, or when not given about three
// times the posterior spread of log c along that ridge, 3 / sqrt(haplotypes).
double tree_scale_step(const RunParams& params);

// Every setting of the text, the data file's name included; the data is not read.
RunParams parse_settings(std::string_view text, const std::string& name, MessageSink& messages);
// Reads the data file params.datafile into data, nhap and nloci; fewer than two
// haplotypes is an error.
void load_data(RunParams& params, MessageSink& messages);
// The settings and the data, as a run reads them: the data file right after its name,
// so its messages come before the other settings' and its errors are the ones reported.
RunParams parse_params(std::string_view text, const std::string& name, MessageSink& messages);
// parse_params on the text of the file `name`.
RunParams read_params(const std::string& name, MessageSink& messages);
// The relative rates of `nloci` loci in the file `name`: one line a locus in the data
// file's column order, a positive finite rate, optionally after the locus's name; blank
// lines and text after "#" are skipped. Scaled to mean 1, [1..nloci]. Where a line names
// its locus and `locus_names` holds the data's names (empty: none known), the two must
// agree. Every fault ends the run, naming the file and the line. With `given_names`, the
// names the file gives are put there when every line names its locus (else it is emptied).
DVector parse_locus_rates(std::string_view text, const std::string& name, int nloci,
                          const std::vector<std::string>& locus_names, const std::string& names_file,
                          std::vector<std::string>* given_names = nullptr);
// The names of the data's loci from `file` (DATA.loci, one a line), or none when there
// is no such file.
std::vector<std::string> read_locus_names(const std::string& file);
// The names of the data's loci from DATA.loci (none without the file); a count other than
// the data's ends the run.
std::vector<std::string> data_locus_names(const RunParams& params);
// Reads params.locusrates, when given, into params.locus_rates (the data must be read).
void load_locus_rates(RunParams& params);

// A of a locusrateprior text "dirichlet(A)" (blanks allowed around the number), a finite
// number above 0; any other text ends the run, saying what is wrong.
double rate_prior_concentration(std::string_view text);

// One prior written as in the parameter file ("gamma(4, 1600)"), with nothing after it;
// `key` names it in the messages.
Prior parse_prior(std::string_view text, const std::string& key, MessageSink& messages);
// A prior of a probability as `multistepprior` takes it: uniform(0,B) (type
// kUniformRange, 0 < B < 1) or beta(a,b) (kBeta, a, b > 0), with nothing after it.
Prior parse_probability_prior(std::string_view text, const std::string& key);

}  // namespace stepco
