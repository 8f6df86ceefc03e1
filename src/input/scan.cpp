// SPDX-License-Identifier: GPL-2.0-or-later
// Character classes, the two blank skippers shared by the readers, and whole-file reads.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "input/input.hpp"

namespace stepco {

bool is_white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int skip_blanks(ByteStream& in) {
  int c = in.get();
  while (c != kEof && is_white(c)) c = in.get();
  return c;
}

int skip_blanks_in_line(ByteStream& in) {
  int c = in.get();
  while (c != kEof && c != '\n' && is_white(c)) c = in.get();
  return c;
}

void refuse_non_regular_file(const std::string& name, const std::string& description) {
  std::error_code ec;
  const auto status = std::filesystem::status(name, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    fatal_error(description + " " + name + " is not a regular file");
  }
}

bool read_file_bytes(const std::string& name, std::string& bytes) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(name.c_str(), "rb"));
  if (!file) return false;
  bytes.clear();
  char chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, got);
  // A folder opens but cannot be read: that counts as "cannot be read".
  return std::ferror(file.get()) == 0;
}

namespace {

void append_byte(std::string& out, unsigned char c) {
  if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
    out += hex;
  }
}

}  // namespace

std::string describe_char(int c) {
  if (c == kEof) return "the end of the file";
  std::string out = "'";
  append_byte(out, static_cast<unsigned char>(c));
  return out + "'";
}

std::string quote_bytes(std::string_view bytes) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) append_byte(out, static_cast<unsigned char>(bytes[i]));
  if (bytes.size() > kShown) out += "...";
  return out + "\"";
}

std::string describe_token(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "the end of the file";
  std::size_t end = pos;
  while (end < text.size() && !is_white(static_cast<unsigned char>(text[end]))) ++end;
  return quote_bytes(text.substr(pos, end - pos));
}

int line_of(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  const auto newlines = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
  return static_cast<int>(std::min<std::ptrdiff_t>(newlines, 2147483646)) + 1;
}

int column_of(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  const std::size_t line_start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  const std::size_t first = (line_start == std::string_view::npos || pos == 0) ? 0 : line_start + 1;
  return static_cast<int>(std::min<std::size_t>(pos - first, 2147483646)) + 1;
}

std::vector<std::string_view> split_words(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  std::vector<std::string_view> words;
  std::size_t p = 0;
  while ((p = line.find_first_not_of(kBlanks, p)) != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(kBlanks, p), line.size());
    words.push_back(line.substr(p, end - p));
    p = end;
  }
  return words;
}

}  // namespace stepco
