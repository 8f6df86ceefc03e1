// SPDX-License-Identifier: GPL-2.0-or-later
// Messages of the readers on a terminal: each on a line of its own.
#include "driver/outputs.hpp"

namespace stepco {

void OwnLineMessages::out(std::string_view text) {
  next_.out(text);
  if (own_lines_ && !text.empty() && text.back() != '\n') next_.out("\n");
}

void OwnLineMessages::err(std::string_view text) { next_.err(text); }

}  // namespace stepco
