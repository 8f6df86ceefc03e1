// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/control_characters.hpp"

#include <algorithm>

namespace stepco {

namespace {

bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

}  // namespace

std::size_t find_control_character(std::string_view text) {
  const auto it = std::find_if(text.begin(), text.end(), is_control);
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

std::string shown_with_escapes(std::string_view text) {
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    if (!is_control(c)) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

}  // namespace stepco
