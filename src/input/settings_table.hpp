// SPDX-License-Identifier: GPL-2.0-or-later
// The settings of the parameter file, one row each: what the reader, its warnings and
// default messages, the settings echo, the summary's reader of the echo and --help know
// of a setting. A new setting is a row here (and the code that uses its value).
#pragma once

#include <climits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "input/input.hpp"

namespace stepco {

// How a value is written in the parameter file, and the checks made as it is read.
enum class SettingKind {
  kFileName,  // a word: up to white space or "(", not empty
  kInt,       // a whole decimal number in the int range
  kSwitch,    // 0 (off) or 1 (on)
  kReal,      // a number, read through single precision
  kStep,      // a number greater than 0, read through single precision
  kPrior,     // uniform, gamma(shape,rate) or lognormal(mean,sd)
  kWord,      // a word: up to white space or "(", not empty
  kText,      // a word with its bracketed arguments, as "dirichlet(2)": up to white space outside brackets
  kProbabilityPrior,  // a prior of a probability: uniform(0,B) (0 < B < 1) or beta(a,b)
};

// When the settings echo writes a setting.
enum class EchoWhen {
  kAlways,
  kIfNonZero,       // only when its value is not 0
  kWithMixingKeys,  // only when a mixing key (below) was given
  kIfGiven,         // only when the parameter file sets it
};

using SettingField = std::variant<std::string RunParams::*, int RunParams::*, double RunParams::*, Prior RunParams::*>;
using SettingDefault = std::variant<std::string_view, int, double, Prior>;

struct Setting {
  std::string_view key;
  SettingField field;  // the field of RunParams the reader sets
  SettingKind kind;
  SettingDefault default_value;  // of the same type as the field
  // Sent for standard output when the key is missing, "%s" standing for the parameter
  // file's name; null when a missing key is silent (the newer settings, so that files
  // without them print as before). Some end without a newline, as they always have.
  const char* missing_message;
  EchoWhen echo;
  // Place in the echo: the data file in its first block, the priors in the last, the
  // rest in between in rank order.
  int echo_rank;
  const char* meaning;  // for --help
  bool echo_trailing_blank = false;  // the line ends in a blank before its newline
  // Giving any of the mixing keys (the ridge and joint node moves) echoes them all.
  bool mixing_key = false;
  // The least value a count may hold, checked once every setting is read.
  int least = INT_MIN;
  // Checks the value just read and ends the run on a bad one; null: none.
  void (*check)(const RunParams& params) = nullptr;
  // The value the echo writes, when it is not the field's; null: the field.
  double (*echoed_value)(const RunParams& params) = nullptr;
  // The default as --help states it, when it is not the default value itself.
  const char* default_text = nullptr;
  // The echo's name of the setting, when it is not the key.
  std::string_view echo_label = {};
  // Read with the data file's name, before the data, whose reading depends on it (these
  // rows follow the data file's row).
  bool with_data = false;
};

// Every setting in the order the reader takes them (the order of their default
// messages); the data file comes first, as the data is read as soon as it is named.
std::span<const Setting> settings_table();
// The row of `key`, or null.
const Setting* find_setting(std::string_view key);
// The rows in the order of the echo.
std::span<const Setting* const> settings_in_echo_order();

std::string_view echo_label(const Setting& row);
// The default as --help states it ("1000", "indat", "uniform", "3/sqrt(haplotypes)").
std::string default_text(const Setting& row);
// The message for a missing key in the parameter file `name`; empty when silent.
std::string missing_message(const Setting& row, const std::string& name);
// The kind as --help names it ("integer", "0 or 1", ...).
std::string_view kind_name(SettingKind kind);

}  // namespace stepco
