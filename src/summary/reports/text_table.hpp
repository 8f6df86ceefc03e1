// SPDX-License-Identifier: GPL-2.0-or-later
// A plain-text table with aligned columns, for the terminal report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace stepco::summary {

class TextTable {
 public:
  // `left_columns` leading columns are aligned left (names); the rest right (numbers).
  TextTable(std::vector<std::string> header, std::size_t left_columns);
  void add(std::vector<std::string> row);
  void write(std::ostream& out, const std::string& indent) const;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::size_t left_columns_;
};

// Display width of UTF-8 text (code points, as the labels hold no wide characters).
std::size_t display_width(const std::string& text);

}  // namespace stepco::summary
