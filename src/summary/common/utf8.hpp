// SPDX-License-Identifier: GPL-2.0-or-later
// Writing the tool's own files safely: never over one of its inputs, and never leaving a
// truncated file behind when a write fails.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace stepco::summary {

// Throws SummaryError when `output` is the same file as one of `inputs` (device and
// inode, so links count); an output that does not exist yet is no input.
void refuse_output_over_inputs(const std::string& output, const std::vector<std::string>& inputs);

// Writes `path` through `write` into a temporary file beside it, then renames it into
// place; on any failure the temporary file is removed, `path` is left as it was, and
// SummaryError names `what` (e.g. "the page"), the file and the system's reason.
void write_file_atomically(const std::string& path, const std::string& what,
                           const std::function<void(std::ostream&)>& write);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so names taken
// from the file system can go into a page or a JSON report.
std::string valid_utf8(const std::string& text);

}  // namespace stepco::summary
