// SPDX-License-Identifier: GPL-2.0-or-later
// A table of published mutation rates, and the rates file of a converted data set: the
// table's rates of its loci, in its column order, for stepco's locusrates:.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "convert/convert.hpp"
#include "core/control_characters.hpp"

#include "input/input.hpp"

namespace stepco::convert {

namespace {

// Names listed in a message only while the list stays short enough to read.
constexpr std::size_t kListedNames = 30;

}  // namespace

std::vector<RateEntry> read_rates_table(std::string_view text, const std::string& file) {
  std::vector<RateEntry> entries;
  std::map<std::string, int> line_of;  // by locus_key
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const std::vector<std::string_view> views = split_words(line.substr(0, line.find('#')));
    const std::vector<std::string> words(views.begin(), views.end());
    if (words.empty()) continue;
    const std::string at = file + ", line " + std::to_string(number);
    if (words.size() != 2) {
      throw ConvertError(at + ": expected a locus name and its rate, found \"" +
                         shown_with_escapes(std::string(line)) + "\"");
    }
    const std::string& rate = words[1];
    char* stop = nullptr;
    errno = 0;
    const double value = std::strtod(rate.c_str(), &stop);
    if (*stop != '\0') throw ConvertError(at + ": \"" + shown_with_escapes(rate) + "\" is no rate");
    if (!std::isfinite(value) || errno == ERANGE) {
      throw ConvertError(at + ": the rate " + rate + " of " + words[0] + " is not a finite number");
    }
    if (!(value > 0.0)) {
      throw ConvertError(at + ": the rate " + rate + " of " + words[0] + " is not above 0; every locus needs a "
                         "positive rate");
    }
    const auto [seen, fresh] = line_of.emplace(locus_key(words[0]), number);
    if (!fresh) {
      throw ConvertError(at + ": the locus " + words[0] + " has a rate on line " + std::to_string(seen->second) +
                         " already");
    }
    entries.push_back({words[0], rate, number});
  }
  return entries;
}

std::string rates_file_text(const Conversion& c, const std::vector<RateEntry>& table, const std::string& file) {
  std::map<std::string, const RateEntry*> by_key;
  for (const RateEntry& e : table) by_key.emplace(locus_key(e.name), &e);
  std::string text;
  for (const std::string& name : c.locus_names) {
    const auto found = by_key.find(locus_key(name));
    if (found == by_key.end()) {
      std::string message = file + ": no rate for the locus " + name;
      if (table.empty()) {
        message += "; the file names no locus";
      } else if (table.size() <= kListedNames) {
        message += "; it gives the rates of";
        for (std::size_t k = 0; k < table.size(); ++k) message += (k == 0 ? " " : ", ") + table[k].name;
      }
      throw ConvertError(message + " (add a line \"" + name + " RATE\", or leave the locus out with --loci)");
    }
    text += name + ' ' + found->second->rate + '\n';
  }
  return text;
}

}  // namespace stepco::convert
