// SPDX-License-Identifier: GPL-2.0-or-later
// Names that go into files of one name per line or per cell (sample ids, group names):
// a line break or a tab inside one would split its line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stepco {

// The place of the first control character (a byte below 0x20, or 0x7F) in `text`, or
// std::string_view::npos.
std::size_t find_control_character(std::string_view text);

// `text` with its control characters shown as escapes (\n, \r, \t, else \xHH), for
// messages; every other byte as it is.
std::string shown_with_escapes(std::string_view text);

}  // namespace stepco
