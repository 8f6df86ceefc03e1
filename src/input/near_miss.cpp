// SPDX-License-Identifier: GPL-2.0-or-later
// Near misses of parameter-file keys: a word written as a key (followed by a colon) that
// is not one, but differs from one only in case or by up to two edits.
#include <algorithm>
#include <cctype>
#include <vector>

#include "input/input.hpp"

namespace stepco {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_word_char(int c) { return std::isalnum(c) != 0 || c == '_'; }

}  // namespace

int edit_distance(std::string_view a, std::string_view b) {
  // Insertions, deletions, substitutions and swaps of neighbours each count as one edit
  // (a swap is the commonest slip of a typist).
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

std::vector<NearMiss> near_misses(std::string_view text, const std::vector<std::string_view>& keys) {
  std::vector<NearMiss> misses;
  for (std::size_t p = 0; p < text.size();) {
    // A word starts the file or follows white space, as a key must.
    const bool starts = p == 0 || is_white(static_cast<unsigned char>(text[p - 1]));
    if (!starts || !is_word_char(static_cast<unsigned char>(text[p]))) {
      ++p;
      continue;
    }
    std::size_t end = p;
    while (end < text.size() && is_word_char(static_cast<unsigned char>(text[end]))) ++end;
    ByteStream after{text, end};
    const std::string_view word = text.substr(p, end - p);
    const bool has_colon = skip_blanks_in_line(after) == ':';
    if (has_colon && std::find(keys.begin(), keys.end(), word) == keys.end()) {
      // The closest key, counting a difference of case alone as the nearest of all.
      std::string_view best;
      int best_distance = 3;
      for (const std::string_view key : keys) {
        const int distance = lower(key) == lower(word) ? 0 : edit_distance(word, key);
        // Two edits would turn many short words into keys; short words get one.
        const int allowed = word.size() < 5 ? 1 : 2;
        if (distance <= allowed && distance < best_distance) {
          best = key;
          best_distance = distance;
        }
      }
      if (!best.empty()) misses.push_back({line_of(text, p), std::string(word), best});
    }
    p = end;
  }
  return misses;
}

std::string near_miss_warning(const NearMiss& miss, const std::string& name) {
  return "warning: line " + std::to_string(miss.line) + " of the parameter file " + name + ": " +
         quote_bytes(miss.word) + " is not a key and is ignored; did you mean \"" + std::string(miss.key) + "\"?";
}

std::string near_miss_error(const NearMiss& miss, const std::string& name) {
  const std::string key(miss.key);
  return "line " + std::to_string(miss.line) + " of the parameter file " + name + ": " + quote_bytes(miss.word) +
         " is not a key; did you mean \"" + key + "\"? The file does not set " + key +
         ", so the run would go on with its default";
}

}  // namespace stepco
