// SPDX-License-Identifier: GPL-2.0-or-later
#include <string_view>

#include "core/core.hpp"

namespace stepco {

void fatal_error(const std::string& message) { throw FatalError(message); }

void internal_error(const char* condition, const char* file, int line) {
  // Name the file from the source tree's src/ folder on, whatever the build's path.
  std::string_view where(file);
  if (const auto cut = where.rfind("src/"); cut != std::string_view::npos) where.remove_prefix(cut);
  throw InternalError("internal error: " + std::string(where) + ":" + std::to_string(line) +
                      ": the condition " + condition + " failed; this is a fault of stepco, please report it");
}

}  // namespace stepco
