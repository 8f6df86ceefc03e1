// SPDX-License-Identifier: GPL-2.0-or-later
// Telling a table of haplotypes (a CSV or tab-separated export) given in place of a
// parameter file from a parameter file.
#include <algorithm>
#include <vector>

#include "input/input.hpp"

namespace stepco {

bool looks_like_table(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.find_first_not_of(" \t\r\v\f") != std::string_view::npos) lines.push_back(line);
    if (lines.size() == 2) break;
    start = end + 1;
  }
  if (lines.size() < 2) return false;
  // A header row and a first row split by the same delimiter into the same number of
  // cells, as the exports of the databases and the labs are.
  for (const char delimiter : {'\t', ',', ';'}) {
    const auto cells = [&](std::string_view line) { return std::count(line.begin(), line.end(), delimiter); };
    if (cells(lines[0]) > 0) return cells(lines[0]) == cells(lines[1]);
  }
  return false;
}

}  // namespace stepco
