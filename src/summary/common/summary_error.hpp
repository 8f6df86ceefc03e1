// SPDX-License-Identifier: GPL-2.0-or-later
// The one error type of stepco-summary: input it cannot read or output it cannot write.
// Its message names the file (and the line, where there is one); main() prints it and
// ends with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace stepco::summary {

class SummaryError : public std::runtime_error {
 public:
  explicit SummaryError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace stepco::summary
