// SPDX-License-Identifier: GPL-2.0-or-later
// The "label value" lines of the settings file and standard output after the settings
// echo: the tuned steps and the acceptance proportions.
#include <cstdio>
#include <string>

#include "driver/outputs.hpp"

namespace stepco {

std::string par_line(std::string_view label, double value) {
  char number[64];
  std::snprintf(number, sizeof number, "%g", value);
  return std::string(label) + " " + number + "\n";
}

}  // namespace stepco
