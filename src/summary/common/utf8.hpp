// SPDX-License-Identifier: GPL-2.0-or-later
// Text from the file system made fit for a page or a JSON report.
#pragma once

#include <string>

namespace stepco::summary {

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so names taken
// from the file system can go into a page or a JSON report.
std::string valid_utf8(const std::string& text);

}  // namespace stepco::summary
