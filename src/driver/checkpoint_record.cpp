// SPDX-License-Identifier: GPL-2.0-or-later
// The checkpoint file's text form: a format line, "name value" fields and a checksum line.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "driver/checkpoint.hpp"

namespace stepco {

namespace {

constexpr const char* kFormatLine = "stepco checkpoint format 1";

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hex_double(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

void CheckpointRecord::put(const std::string& name, const std::string& value) {
  // Names are single words and values single lines: the text form depends on it.
  STEPCO_ASSERT(!name.empty() && name.find_first_of(" \n") == std::string::npos);
  STEPCO_ASSERT(value.find('\n') == std::string::npos);
  STEPCO_ASSERT(index_.count(name) == 0);
  index_[name] = fields_.size();
  fields_.emplace_back(name, value);
}

void CheckpointRecord::put_int(const std::string& name, long long value) { put(name, std::to_string(value)); }

void CheckpointRecord::put_uint(const std::string& name, std::uint64_t value) { put(name, std::to_string(value)); }

void CheckpointRecord::put_double(const std::string& name, double value) { put(name, hex_double(value)); }

void CheckpointRecord::bad_field(const std::string& name, const std::string& why) const {
  fatal_error("the checkpoint " + file_name_ + " cannot be used: its field '" + name + "' " + why);
}

const std::string& CheckpointRecord::get(const std::string& name) const {
  const auto it = index_.find(name);
  if (it == index_.end()) bad_field(name, "is missing");
  return fields_[it->second].second;
}

long long CheckpointRecord::word_int(const std::string& name, const std::string& word, long long lo,
                                     long long hi) const {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || errno != 0) bad_field(name, "holds '" + word + "', not an integer");
  if (value < lo || value > hi) {
    bad_field(name, "holds " + word + ", outside " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  return value;
}

double CheckpointRecord::word_double(const std::string& name, const std::string& word) const {
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0') bad_field(name, "holds '" + word + "', not a number");
  return value;
}

double CheckpointRecord::get_double(const std::string& name, double lo, double hi) const {
  const double value = get_double(name);
  if (!(value >= lo && value <= hi)) {
    char range[96];
    std::snprintf(range, sizeof range, "%g..%g", lo, hi);
    bad_field(name, "holds " + get(name) + " (" + std::to_string(value) + "), outside " + range);
  }
  return value;
}

long long CheckpointRecord::get_int(const std::string& name, long long lo, long long hi) const {
  return word_int(name, get(name), lo, hi);
}

std::uint64_t CheckpointRecord::get_uint(const std::string& name) const {
  const std::string& word = get(name);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
  if (word.empty() || word[0] == '-' || *end != '\0' || errno != 0) {
    bad_field(name, "holds '" + word + "', not a non-negative integer");
  }
  return value;
}

double CheckpointRecord::get_double(const std::string& name) const { return word_double(name, get(name)); }

std::vector<std::string> CheckpointRecord::get_words(const std::string& name, std::size_t count) const {
  std::istringstream in(get(name));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() != count) {
    bad_field(name, "holds " + std::to_string(words.size()) + " values, not " + std::to_string(count));
  }
  return words;
}

std::vector<std::string> CheckpointRecord::names() const {
  std::vector<std::string> result;
  for (const auto& field : fields_) result.push_back(field.first);
  return result;
}

std::string CheckpointRecord::text() const {
  std::string body = std::string(kFormatLine) + "\n";
  for (const auto& [name, value] : fields_) body += name + " " + value + "\n";
  char sum[40];
  std::snprintf(sum, sizeof sum, "checksum %016" PRIx64 "\n", fnv1a64(body));
  return body + sum;
}

CheckpointRecord CheckpointRecord::parse(std::string_view text, const std::string& file_name) {
  CheckpointRecord record;
  record.file_name_ = file_name;
  const auto refuse = [&](const std::string& why) {
    fatal_error("the checkpoint " + file_name + " cannot be used: " + why);
  };
  // No field holds a carriage return: one there means the line ends were rewritten (a
  // copy in text mode between systems), which the checksum would only call damage.
  if (text.find('\r') != std::string_view::npos) {
    refuse("it holds carriage returns: its line ends were rewritten (CR LF), so the file is damaged");
  }
  const std::string format_line = std::string(kFormatLine) + "\n";
  if (text.substr(0, format_line.size()) != format_line) {
    refuse("it does not start with the line '" + std::string(kFormatLine) + "' (not a checkpoint of this program)");
  }
  // The checksum line is the last line; everything before it is what it sums.
  const std::size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
  const char* damaged = "its checksum does not match its contents: the file is damaged or cut short";
  if (text.empty() || text.back() != '\n' || last == std::string_view::npos) refuse(damaged);
  const std::string_view body = text.substr(0, last + 1);
  const std::string_view sum_line = text.substr(last + 1, text.size() - last - 2);
  char expected[40];
  std::snprintf(expected, sizeof expected, "checksum %016" PRIx64, fnv1a64(body));
  if (sum_line != expected) refuse(damaged);

  std::size_t pos = format_line.size();
  while (pos < body.size()) {
    const std::size_t end = body.find('\n', pos);
    const std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t blank = line.find(' ');
    const std::string name(line.substr(0, blank));
    const std::string value(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
    if (name.empty() || record.index_.count(name) != 0) refuse("a field name is empty or repeated");
    record.index_[name] = record.fields_.size();
    record.fields_.emplace_back(name, value);
  }
  return record;
}

}  // namespace stepco
