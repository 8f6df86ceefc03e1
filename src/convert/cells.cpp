// SPDX-License-Identifier: GPL-2.0-or-later
// What a table cell holds: a repeat count, a microvariant, several copies, or a missing value.
#include <algorithm>
#include <cctype>

#include "convert/convert.hpp"

namespace stepco::convert {

namespace {

// As in the data reader of stepco: real repeat counts stay in the hundreds.
constexpr long kMaxCount = 100000;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole count, also when a spreadsheet wrote it with a zero fraction ("14.0").
std::optional<int> count_of(std::string_view s) {
  const std::size_t dot = s.find('.');
  if (dot != std::string_view::npos && dot + 1 < s.size() &&
      std::all_of(s.begin() + static_cast<std::ptrdiff_t>(dot) + 1, s.end(), [](char c) { return c == '0'; }))
    s = s.substr(0, dot);
  if (!all_digits(s) || s.size() > 6) return std::nullopt;
  const long v = std::stol(std::string(s));
  if (v > kMaxCount) return std::nullopt;
  return static_cast<int>(v);
}

bool is_microvariant(std::string_view s) {
  const std::size_t dot = s.find('.');
  return dot != std::string_view::npos && all_digits(s.substr(0, dot)) && all_digits(s.substr(dot + 1));
}

bool is_missing(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.empty() || lower == "?" || lower == "na" || lower == "n/a" || lower == "-";
}

}  // namespace

Cell classify_cell(std::string_view text) {
  if (is_missing(text)) return {CellKind::kMissing, {}};
  if (const auto n = count_of(text)) return {CellKind::kCount, {*n}};
  if (is_microvariant(text)) return {CellKind::kMicrovariant, {}};
  // Copies of a multi-copy locus: "11-14", "11/14" or "11,14" (a quoted CSV cell).
  std::vector<std::string_view> parts;
  for (std::size_t p = 0;;) {
    const std::size_t sep = text.find_first_of("-/,", p);
    std::string_view part = text.substr(p, sep == std::string_view::npos ? std::string_view::npos : sep - p);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    parts.push_back(part);
    if (sep == std::string_view::npos) break;
    p = sep + 1;
  }
  if (parts.size() >= 2) {
    Cell cell{CellKind::kMultiCopy, {}};
    bool microvariant = false;
    for (std::string_view part : parts) {
      if (const auto n = count_of(part)) {
        cell.counts.push_back(*n);
      } else if (is_microvariant(part)) {
        microvariant = true;
      } else {
        return {CellKind::kOther, {}};
      }
    }
    if (microvariant) return {CellKind::kMicrovariant, {}};
    return cell;
  }
  return {CellKind::kOther, {}};
}

}  // namespace stepco::convert
