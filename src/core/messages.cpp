// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstdio>

#include "core/core.hpp"

namespace stepco {

// Written as bytes, not as a format: a message may hold a '%'.
void StdioSink::out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void StdioSink::err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }
void StdioSink::flush() {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace stepco
