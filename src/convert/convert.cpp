// SPDX-License-Identifier: GPL-2.0-or-later
// From a table to haplotypes: the id column, the loci, multi-copy loci, DYS389, and the
// rows with microvariants or missing values.
#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>

#include "convert/convert.hpp"
#include "core/control_characters.hpp"

namespace stepco::convert {

namespace {

std::string upper_alnum(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The headers the databases, the labs and the testing companies give their id column,
// compared in capitals without blanks or punctuation ("Kit Number", "sample_id", "Kit #").
bool names_an_id(std::string_view header) {
  static const std::set<std::string> names = {
      "ID",        "IDS",          "IDNUMBER",   "SAMPLE",       "SAMPLEID",  "SAMPLENAME",      "SAMPLENUMBER",
      "SAMPLENO",  "SAMPLECODE",   "NAME",       "HAPLOTYPEID",  "KIT",       "KITNUMBER",       "KITNO",
      "KITNR",     "KITID",        "INDIVIDUAL", "INDIVIDUALID", "ACCESSION", "ACCESSIONNUMBER", "LABID",
      "LABCODE",   "DONOR",        "DONORID",    "SUBJECT",      "SUBJECTID"};
  return names.count(upper_alnum(header)) > 0;
}

// Headers that name the ids only in the first column: elsewhere a "Code" or a
// "Haplotype" column may as well hold a population or a haplogroup.
bool names_a_first_id(std::string_view header) {
  const std::string n = upper_alnum(header);
  return header == "#" || n == "HAPLOTYPE" || n == "CODE";
}

// The usual spellings of the two DYS389 loci: DYS389I, DYS389i, "DYS389 I", DYS389-1,
// DYS389.1, DYS389a; DYS389II, DYS389ii, DYS389-2, DYS389b (the longer, whose count
// includes DYS389I's).
enum class Dys389Part { kNone, kI, kII };
Dys389Part dys389_part(std::string_view name) {
  const std::string n = upper_alnum(name);
  if (n == "DYS389I" || n == "DYS3891" || n == "DYS389A") return Dys389Part::kI;
  if (n == "DYS389II" || n == "DYS3892" || n == "DYS389B") return Dys389Part::kII;
  return Dys389Part::kNone;
}

}  // namespace

std::string locus_key(std::string_view name) {
  switch (dys389_part(name)) {
    case Dys389Part::kI: return "DYS389I";
    case Dys389Part::kII: return "DYS389II";
    case Dys389Part::kNone: break;
  }
  return upper_alnum(name);
}

namespace {

// One output column before selection: a table column, or one copy of a multi-copy one.
struct Column {
  std::string name;
  std::size_t source = 0;  // table column
  int copy = -1;           // copy of a multi-copy cell (0, 1, ...), or -1
};

// The place of a cell in messages: "FILE, row R (line L, sample S), column C (NAME)".
struct Place {
  const std::string& file;
  const Table& table;
  std::optional<std::size_t> id_col;

  std::string row(std::size_t r) const {
    std::string s = file + ", row " + std::to_string(r + 1) + " (line " + std::to_string(table.rows[r].line);
    if (id_col) s += ", sample " + shown_with_escapes(table.rows[r].cells[*id_col]);
    return s + ")";
  }
  std::string cell(std::size_t r, std::size_t c) const {
    return row(r) + ", column " + std::to_string(c + 1) + " (" + table.header.cells[c] + ")";
  }
};

std::optional<std::size_t> find_id_column(const Table& table, const Options& options, const std::string& file) {
  const auto& header = table.header.cells;
  if (options.id_column == "none") return std::nullopt;
  if (!options.id_column.empty()) {
    for (std::size_t c = 0; c < header.size(); ++c) {
      if (same_name(header[c], options.id_column)) return c;
    }
    throw ConvertError(file + ": no column is named \"" + options.id_column + "\" (--id-column)");
  }
  if (names_a_first_id(header[0])) return 0;
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (names_an_id(header[c])) return c;
  }
  for (const TableRow& r : table.rows) {
    if (classify_cell(r.cells[0]).kind == CellKind::kOther) return 0;
  }
  return std::nullopt;
}

// The number of copies of a multi-copy column (0 when no cell holds several), checked
// to be the same in every row that is not missing.
std::size_t copies_of(const Table& table, std::size_t c, const Place& place) {
  std::optional<std::size_t> first_row;
  std::size_t copies = 0;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const Cell cell = classify_cell(table.rows[r].cells[c]);
    if (cell.kind == CellKind::kMultiCopy && !first_row) {
      first_row = r;
      copies = cell.counts.size();
    }
  }
  if (!first_row) return 0;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const Cell cell = classify_cell(table.rows[r].cells[c]);
    const std::size_t n = cell.kind == CellKind::kMultiCopy ? cell.counts.size() : cell.kind == CellKind::kCount ? 1 : copies;
    if (n != copies) {
      throw ConvertError(place.cell(r, c) + ": \"" + table.rows[r].cells[c] + "\" holds " + std::to_string(n) +
                         " value" + (n == 1 ? "" : "s") + " where " + place.row(*first_row) + " holds " +
                         std::to_string(copies) + " (\"" + table.rows[*first_row].cells[c] +
                         "\"); a multi-copy locus needs every copy in every row");
    }
  }
  return copies;
}

// A column holding copies of one locus under separate headers: DYS385a, DYS385b.
// DYS389a and DYS389b are two loci, DYS389I and DYS389II.
bool is_copy_column(const std::vector<std::string>& header, std::size_t c) {
  const std::string& name = header[c];
  if (dys389_part(name) != Dys389Part::kNone) return false;
  if (name.size() < 2 || (name.back() != 'a' && name.back() != 'b' && name.back() != 'c' && name.back() != 'd'))
    return false;
  const std::string stem = name.substr(0, name.size() - 1);
  return std::count_if(header.begin(), header.end(), [&](const std::string& h) {
           return h.size() == name.size() && h.compare(0, stem.size(), stem) == 0;
         }) >= 2;
}

// A name as it is typed on a command line: quoted when it holds more than letters,
// digits and "_.-".
std::string shell_word(const std::string& name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
  if (plain) return name;
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string join(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

std::vector<Column> select_loci(const std::vector<Column>& columns, const Options& options, const std::string& file) {
  if (options.loci.empty()) return columns;
  std::vector<Column> chosen;
  std::vector<const std::string*> chosen_by;  // the name of --loci that took each column
  for (const std::string& want : options.loci) {
    bool found = false;
    for (const Column& col : columns) {
      // "DYS385" also names its copies DYS385a, DYS385b.
      const bool copy_of = col.name.size() == want.size() + 1 && same_name(col.name.substr(0, want.size()), want) &&
                           std::islower(static_cast<unsigned char>(col.name.back()));
      if (same_name(col.name, want) || copy_of) {
        // A locus written twice would count its mutations twice.
        for (std::size_t k = 0; k < chosen.size(); ++k) {
          if (chosen[k].source == col.source && chosen[k].copy == col.copy) {
            throw ConvertError(file + ": --loci takes the locus " + col.name + " twice (by \"" + *chosen_by[k] +
                               "\" and by \"" + want + "\"); name each locus once");
          }
        }
        chosen.push_back(col);
        chosen_by.push_back(&want);
        found = true;
      }
    }
    if (!found) {
      std::vector<std::string> names;
      for (const Column& col : columns) names.push_back(col.name);
      throw ConvertError(file + ": no locus \"" + want + "\" (--loci); the loci are " + join(names));
    }
  }
  return chosen;
}

}  // namespace

Conversion convert_table(const Table& table, const Options& options, const std::string& file) {
  Conversion out;
  out.delimiter = table.delimiter;
  out.rows_read = table.rows.size();
  const auto& header = table.header.cells;
  const std::optional<std::size_t> id_col = find_id_column(table, options, file);
  if (id_col) out.id_column = header[*id_col];
  const Place place{file, table, id_col};

  // Output columns, multi-copy cells split into their copies.
  std::vector<Column> columns;
  std::optional<std::size_t> text_column;  // the first column of text only, left out
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (id_col && c == *id_col) continue;
    const std::size_t copies = copies_of(table, c, place);
    if (options.multi_copy == MultiCopy::kDrop && (copies > 0 || is_copy_column(header, c))) {
      out.notes.push_back("left out the multi-copy locus " + header[c] + " (--multi-copy drop)");
      continue;
    }
    if (copies == 0) {
      // With every locus taken by default, a column of text only (a population, a
      // haplogroup) is no locus.
      if (options.loci.empty()) {
        bool any_allele = false;
        std::optional<std::size_t> text_row;
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
          const CellKind k = classify_cell(table.rows[r].cells[c]).kind;
          if (k == CellKind::kOther && !text_row) text_row = r;
          any_allele = any_allele || k == CellKind::kCount || k == CellKind::kMicrovariant;
        }
        if (!any_allele && text_row) {
          if (!text_column) text_column = c;
          out.notes.push_back("left out column " + std::to_string(c + 1) + " (" + header[c] +
                              "): it holds no repeat counts (\"" + table.rows[*text_row].cells[c] + "\" in row " +
                              std::to_string(*text_row + 1) + ")");
          continue;
        }
      }
      columns.push_back({header[c], c, -1});
    } else {
      for (std::size_t k = 0; k < copies; ++k) columns.push_back({header[c] + static_cast<char>('a' + k), c, static_cast<int>(k)});
      out.notes.push_back("split " + header[c] + " into " + std::to_string(copies) +
                          " columns, the copies in increasing order");
    }
  }
  columns = select_loci(columns, options, file);

  if (options.microvariant == Microvariant::kDropLocus) {
    std::erase_if(columns, [&](const Column& col) {
      std::size_t n = 0;
      for (const TableRow& r : table.rows) n += classify_cell(r.cells[col.source]).kind == CellKind::kMicrovariant;
      if (n > 0) {
        out.notes.push_back("left out the locus " + col.name + ": " + std::to_string(n) +
                            " microvariant" + (n == 1 ? "" : "s") + " (--microvariant drop-locus)");
      }
      return n > 0;
    });
  }
  if (columns.empty()) throw ConvertError(file + ": no locus is left to write");
  for (const Column& col : columns) out.loci.push_back(col.name);
  out.locus_names = out.loci;

  // DYS389II counts the repeats of DYS389I as well: a mutation of DYS389I would change
  // both. The difference is the count of the second part alone.
  std::optional<std::size_t> dys389i, dys389ii;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (dys389_part(columns[k].name) == Dys389Part::kI) dys389i = k;
    if (dys389_part(columns[k].name) == Dys389Part::kII) dys389ii = k;
  }
  const bool subtract = dys389i && dys389ii && options.dys389 == Dys389::kSubtract;
  if (subtract) {
    out.loci[*dys389ii] = columns[*dys389ii].name + "-" + columns[*dys389i].name;
    out.notes.push_back("wrote " + out.loci[*dys389ii] + ": DYS389II counts DYS389I's repeats too (--dys389 keep "
                        "leaves it as it is)");
  }

  if (!id_col && options.id_column != "none") {
    // Row numbers are a poor way to find a sample again in the trees and the groups.
    out.notes.push_back(
        "no column header names the sample ids (Kit, Sample, ID, Name, ...): the ids are the row numbers row1, "
        "row2, ...; " +
        (text_column ? "if column " + std::to_string(*text_column + 1) + " (" + header[*text_column] +
                           ") holds them, give --id-column " + shell_word(header[*text_column])
                     : std::string("--id-column NAME takes them from a column")));
  }

  std::vector<std::string> dropped_missing, dropped_micro;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const TableRow& row = table.rows[r];
    std::vector<int> counts;
    bool missing = false, micro = false;
    std::optional<std::size_t> missing_col;
    for (const Column& col : columns) {
      const std::string& text = row.cells[col.source];
      const Cell cell = classify_cell(text);
      switch (cell.kind) {
        case CellKind::kCount:
        case CellKind::kMultiCopy: {
          std::vector<int> copies = cell.counts;
          std::sort(copies.begin(), copies.end());
          counts.push_back(copies[col.copy < 0 ? 0 : static_cast<std::size_t>(col.copy)]);
          break;
        }
        case CellKind::kMissing:
          missing = true;
          if (!missing_col) missing_col = col.source;
          counts.push_back(kMissingCount);
          break;
        case CellKind::kMicrovariant:
          if (options.microvariant == Microvariant::kRefuse) {
            throw ConvertError(place.cell(r, col.source) + ": the microvariant \"" + text +
                               "\" is no whole repeat count, which the stepwise model needs "
                               "(--microvariant drop-locus or drop-haplotype leaves it out)");
          }
          micro = true;
          counts.push_back(-1);
          break;
        case CellKind::kOther:
          throw ConvertError(place.cell(r, col.source) + ": \"" + text +
                             "\" is no repeat count (whole numbers; a missing value is written as nothing, ?, NA "
                             "or -)");
      }
    }
    const std::string id = id_col && !row.cells[*id_col].empty() ? row.cells[*id_col] : "row" + std::to_string(r + 1);
    if (find_control_character(id) != std::string::npos) {
      // The ids file holds one id per line, and the summary's groups a tab-separated row
      // per group: a line break or a tab inside an id would split it.
      throw ConvertError(place.cell(r, *id_col) + ": the sample id \"" + shown_with_escapes(id) +
                         "\" holds a control character (a line break or a tab, say), which the ids file cannot "
                         "hold; remove it from the table");
    }
    if (micro) {
      dropped_micro.push_back(id);
      continue;
    }
    const bool kept_missing = missing && options.missing == Missing::kKeep;
    // Kept missing, a haplotype needs one allele at least: stepco refuses one without.
    if (kept_missing && std::all_of(counts.begin(), counts.end(), [](int v) { return v == kMissingCount; })) {
      dropped_missing.push_back(id);
      continue;
    }
    if (missing && !kept_missing) {
      if (options.missing == Missing::kRefuse) {
        throw ConvertError(place.cell(r, *missing_col) + ": a missing value (\"" + row.cells[*missing_col] +
                           "\"; --missing drop-haplotype leaves such haplotypes out)");
      }
      dropped_missing.push_back(id);
      continue;
    }
    // The difference of DYS389II and DYS389I is missing where either is.
    if (subtract && (counts[*dys389ii] == kMissingCount || counts[*dys389i] == kMissingCount)) {
      counts[*dys389ii] = kMissingCount;
    } else if (subtract) {
      const int rest = counts[*dys389ii] - counts[*dys389i];
      if (rest <= 0) {
        throw ConvertError(place.cell(r, columns[*dys389ii].source) + ": DYS389II (" +
                           std::to_string(counts[*dys389ii]) + ") is not above DYS389I (" +
                           std::to_string(counts[*dys389i]) +
                           "); if the table holds DYS389II without DYS389I already, use --dys389 keep");
      }
      counts[*dys389ii] = rest;
    }
    out.ids.push_back(id);
    out.haplotypes.push_back(std::move(counts));
  }
  if (subtract && !out.haplotypes.empty()) {
    // The part of DYS389II past DYS389I is longer than DYS389I in real haplotypes (some
    // 16 repeats to 13): shorter in every one, the column held the difference already.
    int longest_rest = 0, shortest_i = std::numeric_limits<int>::max();
    for (const auto& h : out.haplotypes) {
      longest_rest = std::max(longest_rest, h[*dys389ii]);
      if (h[*dys389i] != kMissingCount) shortest_i = std::min(shortest_i, h[*dys389i]);
    }
    if (longest_rest > 0 && longest_rest < shortest_i) {
      out.notes.push_back(out.loci[*dys389ii] + " is shorter than " + columns[*dys389i].name +
                          " in every haplotype (at most " + std::to_string(longest_rest) + " repeats, " +
                          columns[*dys389i].name + " at least " + std::to_string(shortest_i) + "): if " +
                          columns[*dys389ii].name + " holds DYS389II - DYS389I already, give --dys389 keep");
    }
  }
  out.dropped_missing = dropped_missing.size();
  out.dropped_microvariant = dropped_micro.size();
  if (!dropped_missing.empty() && options.missing == Missing::kKeep) {
    out.notes.push_back("left out " + std::to_string(dropped_missing.size()) +
                        " haplotype(s) missing at every locus: " + join(dropped_missing));
  } else if (!dropped_missing.empty()) {
    out.notes.push_back("left out " + std::to_string(dropped_missing.size()) +
                        " haplotype(s) with missing values (--missing refuse stops instead): " + join(dropped_missing));
  }
  for (const auto& h : out.haplotypes)
    out.kept_missing += static_cast<std::size_t>(std::count(h.begin(), h.end(), kMissingCount));
  if (out.kept_missing > 0) {
    out.notes.push_back("kept " + std::to_string(out.kept_missing) +
                        " missing allele(s), written as ?: stepco sums them out with missing: 1 in the parameter "
                        "file");
  }
  if (!dropped_micro.empty()) {
    out.notes.push_back("left out " + std::to_string(dropped_micro.size()) +
                        " haplotype(s) with microvariants (--microvariant drop-haplotype): " + join(dropped_micro));
  }
  // One sample entered twice counts twice in the analysis; the ids are where it shows.
  std::map<std::string, std::size_t> id_count;
  for (const std::string& id : out.ids) ++id_count[id];
  std::vector<std::string> repeated;
  for (const std::string& id : out.ids) {
    if (id_count[id] > 1) {
      repeated.push_back(id + " (" + std::to_string(id_count[id]) + " haplotypes)");
      id_count[id] = 0;  // listed once
    }
  }
  if (!repeated.empty()) {
    out.notes.push_back("ids given to more than one kept haplotype: " + join(repeated) +
                        "; if a sample was entered twice, remove the copies");
  }
  if (out.haplotypes.size() < 2) {
    throw ConvertError(file + ": " + std::to_string(out.haplotypes.size()) + " of " + std::to_string(out.rows_read) +
                       " haplotypes left to write; stepco needs at least two" +
                       (out.notes.empty() ? std::string() : " (" + out.notes.back() + ")"));
  }
  // stepco refuses a locus without a single allele (nothing would hold its ancestors).
  for (std::size_t k = 0; k < out.loci.size(); ++k) {
    if (std::all_of(out.haplotypes.begin(), out.haplotypes.end(),
                    [k](const std::vector<int>& h) { return h[k] == kMissingCount; })) {
      throw ConvertError(file + ": the locus " + out.loci[k] +
                         " is missing in every haplotype kept; leave it out (--loci)");
    }
  }
  return out;
}

std::size_t distinct_haplotypes(const Conversion& c) {
  return std::set<std::vector<int>>(c.haplotypes.begin(), c.haplotypes.end()).size();
}

}  // namespace stepco::convert
