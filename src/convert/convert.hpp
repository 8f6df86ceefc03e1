// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-convert: reading Y-STR tables as the public databases export them and turning
// them into a stepco data file (one haplotype per line, whole repeat counts).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace stepco::convert {

// A refusal: the message names the file, the row and the column.
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

enum class Delimiter { kAuto, kComma, kTab, kSemicolon, kBlank };

struct TableRow {
  int line = 0;  // line of the file where the row ends (from 1)
  std::vector<std::string> cells;
};

struct Table {
  Delimiter delimiter = Delimiter::kAuto;  // the one used
  TableRow header;
  std::vector<TableRow> rows;  // the data rows, blank lines left out
};

// The delimiter of a table from its first line other than blank: a tab, else a comma,
// else a semicolon, else runs of blanks.
Delimiter detect_delimiter(std::string_view text);
const char* delimiter_name(Delimiter d);

// Splits `text` into a header and data rows. CSV quoting ("a,b", "say ""x""") is
// honoured for commas, tabs and semicolons; cells are trimmed of blanks. `file` names
// the table in messages. Columns with neither a header nor a value (the trailing ";;"
// a spreadsheet writes) are left out; a row with another number of cells than the
// header is refused.
Table read_table(std::string_view text, Delimiter delimiter, const std::string& file);

// ---------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------

enum class CellKind { kMissing, kCount, kMicrovariant, kMultiCopy, kOther };

// What a cell holds: missing ("", "?", "NA", "-"), a whole repeat count ("14", or "14.0"
// as spreadsheets write it), a microvariant ("17.2"), several copies of a multi-copy
// locus ("11-14", "11/14", "11,14"), or something else.
struct Cell {
  CellKind kind = CellKind::kOther;
  std::vector<int> counts;  // the count, or each copy's count (kCount, kMultiCopy)
};

Cell classify_cell(std::string_view text);

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------

enum class MultiCopy { kSplit, kDrop };
enum class Microvariant { kRefuse, kDropLocus, kDropHaplotype };
// kKeep writes a missing cell as "?", which stepco reads with missing: 1 and sums out.
enum class Missing { kDropHaplotype, kRefuse, kKeep };
enum class Dys389 { kSubtract, kKeep };

struct Options {
  // Header of the id column; "" detects it (the first column when its header names an
  // id or it holds text that is no allele); "none" means there is no id column.
  std::string id_column;
  std::vector<std::string> loci;  // the loci to keep, in this order; empty: all
  MultiCopy multi_copy = MultiCopy::kSplit;
  Microvariant microvariant = Microvariant::kRefuse;
  Missing missing = Missing::kDropHaplotype;
  Dys389 dys389 = Dys389::kSubtract;
};

struct Conversion {
  Delimiter delimiter = Delimiter::kAuto;      // of the table read
  std::string id_column;                       // its header, or "" when there is none
  std::vector<std::string> loci;               // output columns, in order
  // The loci's own names, as OUT.loci holds them and stepco checks a rates file against:
  // those of `loci`, but DYS389II for the column of DYS389II - DYS389I (its rate is
  // given as that of the whole DYS389II count).
  std::vector<std::string> locus_names;
  std::vector<std::string> ids;                // one per haplotype kept
  std::vector<std::vector<int>> haplotypes;    // one per haplotype kept, one count per locus
                                               // (kMissingCount where kept missing)
  std::size_t rows_read = 0;
  std::size_t dropped_missing = 0;
  std::size_t dropped_microvariant = 0;
  std::size_t kept_missing = 0;  // alleles kept missing (--missing keep), written "?"
  std::vector<std::string> notes;  // what was changed or left out, and why
};

// `file` names the table in messages.
Conversion convert_table(const Table& table, const Options& options, const std::string& file);
// A count kept missing in Conversion::haplotypes.
inline constexpr int kMissingCount = -1;

// The number of distinct haplotypes among those kept.
std::size_t distinct_haplotypes(const Conversion& c);

// The report: haplotypes read, kept and dropped, the loci with their allele ranges,
// the distinct haplotypes, and the notes.
std::string format_report(const Conversion& c, const std::string& table_file, const std::string& out_file);

// The data file text (one haplotype per line, counts separated by blanks, "?" for a
// count kept missing) and the ids text (one id per line, in the same order).
std::string data_file_text(const Conversion& c);
std::string ids_file_text(const Conversion& c);
// The names of the loci, one a line, in the data file's column order (OUT.loci).
std::string loci_file_text(const Conversion& c);

// ---------------------------------------------------------------------------
// Mutation rates
// ---------------------------------------------------------------------------

// A table of published mutation rates: `NAME RATE` lines, blank lines and text after '#'
// skipped. The rate is kept as written, so OUT.rates copies it digit for digit.
struct RateEntry {
  std::string name;
  std::string rate;
  int line = 0;
};
// Refuses (naming `file` and the line) a line of other than two words, a rate that is no
// number or is zero, negative or not finite, and a locus given twice.
std::vector<RateEntry> read_rates_table(std::string_view text, const std::string& file);

// The spelling of a locus name that two spellings of one locus share: capitals without
// blanks or punctuation, the DYS389 parts as DYS389I and DYS389II (DYS389a, DYS389-2, ...).
std::string locus_key(std::string_view name);

// OUT.rates: `NAME RATE` for every locus of `c` in its column order, the names of
// `locus_names` and the rates of the table's line for that locus (names matched as
// --loci matches them, DYS389b being DYS389II). A locus the table lacks is refused.
std::string rates_file_text(const Conversion& c, const std::vector<RateEntry>& table, const std::string& file);
// The schedule of the parameter file written for a data set: chains of
// 7 x haplotypes x (10 + loci) samples rounded up to a thousand, at least 2000, after a
// warm-up of a fifth of that, with 250 genealogies recorded a chain.
struct Schedule {
  long samples = 0;
  long warmup = 0;
  long treegap = 0;     // samples between recorded genealogies
  long checkpoint = 0;  // iterations between checkpoints
};
Schedule recommended_schedule(std::size_t haplotypes, std::size_t loci);

// A stepco parameter file reading `data_file`, with the settings to start from for the
// haplotypes of `c`, and reading the loci's rates from `rates_file` unless it is empty;
// with missing: 1 where the data holds alleles kept missing.
std::string params_template(const std::string& data_file, const Conversion& c, const std::string& rates_file = "");

}  // namespace stepco::convert
