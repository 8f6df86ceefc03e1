// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a table: its delimiter, its header and its rows. Quoted CSV cells are split by
// libcsv; blank-separated tables by runs of white space.
#include <csv.h>

#include <algorithm>
#include <memory>

#include "convert/convert.hpp"

namespace stepco::convert {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool all_empty(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); });
}

// Lines of `text` with their terminators; a spreadsheet's byte-order mark is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

std::vector<TableRow> blank_rows(std::string_view text) {
  std::vector<TableRow> rows;
  int line = 0;
  for (std::string_view l : lines_of(text)) {
    ++line;
    TableRow row{line, {}};
    for (std::size_t p = 0; p < l.size();) {
      while (p < l.size() && is_blank(l[p])) ++p;
      std::size_t e = p;
      while (e < l.size() && !is_blank(l[e])) ++e;
      if (e > p) row.cells.emplace_back(l.substr(p, e - p));
      p = e;
    }
    if (!row.cells.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

struct CsvState {
  int line = 0;
  TableRow row;
  std::vector<TableRow> rows;
};

void on_field(void* field, std::size_t len, void* data) {
  auto* state = static_cast<CsvState*>(data);
  state->row.cells.push_back(trim(std::string_view(static_cast<const char*>(field), field ? len : 0)));
}

void on_row_end(int, void* data) {
  auto* state = static_cast<CsvState*>(data);
  state->row.line = state->line;
  state->rows.push_back(std::move(state->row));
  state->row = TableRow{};
}

// Only blanks around a cell are trimmed when the cells are separated by tabs.
int blank_only(unsigned char c) { return c == ' ' ? 1 : 0; }

std::vector<TableRow> delimited_rows(std::string_view text, char delimiter, const std::string& file) {
  struct Freer {
    void operator()(csv_parser* p) const {
      csv_free(p);
      delete p;
    }
  };
  std::unique_ptr<csv_parser, Freer> parser(new csv_parser);
  if (csv_init(parser.get(), CSV_STRICT | CSV_STRICT_FINI) != 0) throw ConvertError("out of memory");
  csv_set_delim(parser.get(), static_cast<unsigned char>(delimiter));
  if (delimiter == '\t') csv_set_space_func(parser.get(), blank_only);
  CsvState state;
  for (std::string_view l : lines_of(text)) {
    ++state.line;
    if (csv_parse(parser.get(), l.data(), l.size(), on_field, on_row_end, &state) != l.size()) {
      throw ConvertError(file + ", line " + std::to_string(state.line) + ": " +
                         csv_strerror(csv_error(parser.get())) + " (a quote that does not close?)");
    }
  }
  if (csv_fini(parser.get(), on_field, on_row_end, &state) != 0) {
    throw ConvertError(file + ", line " + std::to_string(state.line) + ": a quoted cell does not end");
  }
  std::erase_if(state.rows, [](const TableRow& r) { return all_empty(r.cells); });
  return state.rows;
}

// Spreadsheets end rows with empty cells (";;", ",,") past the last column they
// filled, not always as many in every row. Empty cells past the header's width, and
// columns with neither a header nor a value, hold nothing and are left out; a column
// with values and no header is refused.
void drop_empty_columns(Table& table, const std::string& file) {
  std::vector<std::string>& header = table.header.cells;
  const std::size_t width = header.size();
  for (TableRow& r : table.rows) {
    while (r.cells.size() > width && r.cells.back().empty()) r.cells.pop_back();
  }
  std::vector<bool> empty(width);
  for (std::size_t c = 0; c < width; ++c) {
    if (!header[c].empty()) continue;
    empty[c] = std::all_of(table.rows.begin(), table.rows.end(),
                           [&](const TableRow& r) { return c >= r.cells.size() || r.cells[c].empty(); });
    if (!empty[c]) {
      throw ConvertError(file + ", line " + std::to_string(table.header.line) + ": column " + std::to_string(c + 1) +
                         " of the header has no name");
    }
  }
  auto drop = [&](std::vector<std::string>& cells) {
    for (std::size_t c = std::min(cells.size(), width); c-- > 0;) {
      if (empty[c]) cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(c));
    }
  };
  drop(header);
  for (TableRow& r : table.rows) drop(r.cells);
}

}  // namespace

Delimiter detect_delimiter(std::string_view text) {
  for (std::string_view l : lines_of(text)) {
    if (trim(l).empty()) continue;
    if (l.find('\t') != std::string_view::npos) return Delimiter::kTab;
    if (l.find(',') != std::string_view::npos) return Delimiter::kComma;
    if (l.find(';') != std::string_view::npos) return Delimiter::kSemicolon;
    return Delimiter::kBlank;
  }
  return Delimiter::kBlank;
}

const char* delimiter_name(Delimiter d) {
  switch (d) {
    case Delimiter::kComma: return "commas";
    case Delimiter::kTab: return "tabs";
    case Delimiter::kSemicolon: return "semicolons";
    case Delimiter::kBlank: return "blanks";
    case Delimiter::kAuto: break;
  }
  return "detected";
}

Table read_table(std::string_view text, Delimiter delimiter, const std::string& file) {
  Table table;
  table.delimiter = delimiter == Delimiter::kAuto ? detect_delimiter(text) : delimiter;
  std::vector<TableRow> rows;
  switch (table.delimiter) {
    case Delimiter::kComma: rows = delimited_rows(text, ',', file); break;
    case Delimiter::kTab: rows = delimited_rows(text, '\t', file); break;
    case Delimiter::kSemicolon: rows = delimited_rows(text, ';', file); break;
    default: rows = blank_rows(text); break;
  }
  if (rows.empty()) throw ConvertError(file + ": the table is empty; it needs a header row of locus names");
  table.header = std::move(rows.front());
  table.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
  drop_empty_columns(table, file);
  const std::size_t width = table.header.cells.size();
  for (std::size_t c = 0; c < width; ++c) {
    const std::string& name = table.header.cells[c];
    for (std::size_t d = 0; d < c; ++d) {
      if (table.header.cells[d] == name) {
        throw ConvertError(file + ", line " + std::to_string(table.header.line) + ": columns " +
                           std::to_string(d + 1) + " and " + std::to_string(c + 1) + " are both named \"" + name +
                           "\"");
      }
    }
  }
  for (const TableRow& r : table.rows) {
    if (r.cells.size() != width) {
      throw ConvertError(file + ", line " + std::to_string(r.line) + ": " + std::to_string(r.cells.size()) +
                         " cells where the header has " + std::to_string(width) + " (cells separated by " +
                         delimiter_name(table.delimiter) + "; --delimiter chooses another)");
    }
  }
  return table;
}

}  // namespace stepco::convert
