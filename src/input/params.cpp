// SPDX-License-Identifier: GPL-2.0-or-later
// The parameter file reader. Settings are found by searching the whole file for their
// keys; a missing key gives its default and a message for standard output.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "input/input.hpp"
#include "input/settings_table.hpp"

namespace stepco {

const std::vector<std::string_view>& known_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const Setting& row : settings_table()) out.push_back(row.key);
    return out;
  }();
  return keys;
}

namespace {

// Where a key is set. A key counts only as a whole token: at the start of the file or
// after white space, and followed by white space, ':' or the end of the file; it sets
// its value when its next character other than white space is ':'. Matching parts of
// other words (a data file named seedlings.txt) must not be taken for a key.
struct KeyPlaces {
  std::vector<std::size_t> keys;    // where each setting of the key starts, in file order
  std::vector<std::size_t> values;  // just after the colon of each
  bool seen = false;                // the key stands as a token somewhere, colon or not
};

KeyPlaces find_key(std::string_view text, std::string_view key) {
  KeyPlaces places;
  for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p + 1)) {
    const std::size_t end = p + key.size();
    const bool starts = p == 0 || is_white(static_cast<unsigned char>(text[p - 1]));
    const bool ends = end == text.size() || is_white(static_cast<unsigned char>(text[end])) || text[end] == ':';
    if (!starts || !ends) continue;
    places.seen = true;
    ByteStream in{text, end};
    if (skip_blanks(in) == ':') {
      places.keys.push_back(p);
      places.values.push_back(in.pos);
    }
  }
  return places;
}

// Skips white space like a formatted read; returns the position of the value's first byte.
std::size_t start_of_value(ByteStream& in) {
  const int c = skip_blanks(in);
  if (c != kEof) in.unget();
  return in.pos;
}

// A whole decimal integer with an optional sign, fitting in an int and followed by
// white space or the end of the file.
int read_int_value(ByteStream& in, const std::string& key) {
  const std::size_t start = start_of_value(in);
  const auto not_an_int = [&] {
    fatal_error(key + ": expected a whole number after the colon, found " + describe_token(in.bytes, start));
  };
  bool negative = false;
  if (in.peek() == '+' || in.peek() == '-') negative = in.get() == '-';
  if (!is_digit(in.peek())) not_an_int();
  long long value = 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  while (is_digit(in.peek())) {
    value = value * 10 + (in.get() - '0');
    if (value > limit) {
      fatal_error(key + ": the value " + describe_token(in.bytes, start) + " does not fit in an int");
    }
  }
  if (in.peek() != kEof && !is_white(in.peek())) not_an_int();
  return static_cast<int>(negative ? -value : value);
}

// A real in the form of a "%f" conversion (optional sign, digits with an optional
// decimal point, optional exponent), rounded to the nearest single-precision value and
// widened. Setting values must end at white space or the end of the file; numbers in a
// prior's brackets end wherever the number does.
double read_real(ByteStream& in, const std::string& key, bool whole_token) {
  const std::size_t start = start_of_value(in);
  const auto not_a_real = [&] {
    fatal_error(key + ": expected a number, found " + describe_token(in.bytes, start));
  };
  if (in.peek() == '+' || in.peek() == '-') in.get();
  bool digits = false;
  const auto take_digits = [&] {
    for (; is_digit(in.peek()); in.get()) digits = true;
  };
  take_digits();
  if (in.peek() == '.') {
    in.get();
    take_digits();
  }
  if (!digits) not_a_real();
  if (in.peek() == 'e' || in.peek() == 'E') {
    // An exponent mark without digits after it is not part of the number.
    const std::size_t mark = in.pos;
    in.get();
    if (in.peek() == '+' || in.peek() == '-') in.get();
    if (is_digit(in.peek())) {
      while (is_digit(in.peek())) in.get();
    } else {
      in.pos = mark;
    }
  }
  if (whole_token && in.peek() != kEof && !is_white(in.peek())) not_a_real();

  const std::string number(in.bytes.substr(start, in.pos - start));
  const float value = std::strtof(number.c_str(), nullptr);
  if (!std::isfinite(value)) {
    fatal_error(key + ": the value " + quote_bytes(number) + " is not finite in single precision");
  }
  return static_cast<double>(value);
}

// The bytes from the first one other than white space up to white space, "(" or the
// end of the file.
std::string_view read_word(ByteStream& in) {
  const std::size_t start = start_of_value(in);
  while (in.peek() != kEof && !is_white(in.peek()) && in.peek() != '(') in.get();
  return in.bytes.substr(start, in.pos - start);
}

// A word with its bracketed part: up to white space outside brackets or the end of the
// file ("dirichlet( 2 )" whole).
std::string_view read_text(ByteStream& in) {
  const std::size_t start = start_of_value(in);
  int depth = 0;
  for (int c = in.peek(); c != kEof && (depth > 0 || !is_white(c)); c = in.peek()) {
    if (c == '\n') break;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    in.get();
  }
  return in.bytes.substr(start, in.pos - start);
}

// Bracketed values after a prior's name: "(p1)" or "(p1,p2)". Returns how many were
// stored. Anything but ")" after the second value is reported and the two are kept.
int read_prior_args(ByteStream& in, Prior& prior, const std::string& key, MessageSink& messages) {
  if (skip_blanks(in) != '(') return 0;
  prior.p1 = read_real(in, key, false);
  if (skip_blanks(in) != ',') return 1;
  prior.p2 = read_real(in, key, false);
  if (skip_blanks(in) != ')') messages.out("only two parameters so far");
  return 2;
}

// uniform(0,B) with 0 < B < 1, or beta(a,b) with a, b > 0, and nothing more inside the
// brackets: the priors of a probability.
Prior read_probability_prior(ByteStream& in, const std::string& key) {
  const std::string_view name = read_word(in);
  const auto refuse = [&](const std::string& why) {
    fatal_error(key + ": " + why + "; give uniform(0,B) with 0 < B < 1 or beta(a,b) with a, b > 0");
  };
  if (name != "uniform" && name != "beta") refuse("unknown prior " + quote_bytes(name));
  Prior prior;
  prior.type = name == "beta" ? kBeta : kUniformRange;
  if (skip_blanks(in) != '(') refuse(std::string(name) + " needs two numbers in brackets");
  prior.p1 = read_real(in, key, false);
  if (skip_blanks(in) != ',') refuse(std::string(name) + " needs two numbers in brackets");
  prior.p2 = read_real(in, key, false);
  if (skip_blanks(in) != ')') refuse(std::string(name) + " needs two numbers in brackets");
  char values[128];
  std::snprintf(values, sizeof values, "%s(%g,%g)", std::string(name).c_str(), prior.p1, prior.p2);
  if (prior.type == kUniformRange && !(prior.p1 == 0.0 && prior.p2 > 0.0 && prior.p2 < 1.0)) {
    refuse(std::string(values) + " is not of the form uniform(0,B) with 0 < B < 1");
  }
  if (prior.type == kBeta && !(prior.p1 > 0.0 && prior.p2 > 0.0)) refuse(std::string(values) + " needs a, b > 0");
  return prior;
}

Prior read_prior(ByteStream& in, const std::string& key, MessageSink& messages) {
  const std::string_view name = read_word(in);
  Prior prior;
  if (name == "uniform") {
    prior.type = kUniform;
  } else if (name == "gamma") {
    prior.type = kGamma;
  } else if (name == "lognormal") {
    prior.type = kLognormal;
  } else {
    fatal_error(key + ": unknown prior " + quote_bytes(name) +
                "; known priors are uniform, gamma(shape,rate) and lognormal(mean,sd)");
  }
  const int given = read_prior_args(in, prior, key, messages);

  // Without these checks the densities come out as NaN and the chain never moves.
  char values[128];
  std::snprintf(values, sizeof values, "(%g,%g)", prior.p1, prior.p2);
  if (prior.type == kGamma) {
    if (given < 2) fatal_error(key + ": gamma needs two numbers, as in gamma(shape,rate)");
    if (!(prior.p1 > 0.0 && prior.p2 > 0.0)) {
      fatal_error(key + ": gamma" + values + " needs a shape and a rate greater than 0");
    }
  } else if (prior.type == kLognormal) {
    if (given < 2) fatal_error(key + ": lognormal needs two numbers, as in lognormal(mean,sd)");
    if (!(prior.p2 > 0.0)) fatal_error(key + ": lognormal" + values + " needs an sd greater than 0");
  }
  return prior;
}

// The error for a key that stands in the file without a colon after it.
const char* colon_error(SettingKind kind) {
  switch (kind) {
    case SettingKind::kFileName: return "error reading datafile name";
    case SettingKind::kInt:
    case SettingKind::kSwitch: return "error integer should be preceded by a colon";
    case SettingKind::kReal:
    case SettingKind::kStep: return "should be a colon before value ";
    case SettingKind::kPrior: return "we need a prior type";
    case SettingKind::kWord: return "a word should follow the colon";
    case SettingKind::kText: return "a value should follow the colon";
    case SettingKind::kProbabilityPrior: return "expected uniform(0,B) or beta(a,b) after the colon";
  }
  return "";
}

// Reads the value of `row` from `in`, standing after the key's colon, into its field.
void read_value(const Setting& row, ByteStream& in, RunParams& params, MessageSink& messages) {
  const std::string key(row.key);
  switch (row.kind) {
    case SettingKind::kFileName: {
      const std::string_view word = read_word(in);
      // An empty name, or one with a NUL byte (which would name another file), is unusable.
      if (word.empty() || word.find('\0') != std::string_view::npos) {
        if (&row != &settings_table().front()) fatal_error(key + ": expected a file name after the colon");
        fatal_error(colon_error(row.kind));
      }
      params.*std::get<std::string RunParams::*>(row.field) = std::string(word);
      break;
    }
    case SettingKind::kInt: params.*std::get<int RunParams::*>(row.field) = read_int_value(in, key); break;
    case SettingKind::kSwitch: {
      const int value = read_int_value(in, key);
      if (value != 0 && value != 1) fatal_error(key + ": expected 0 (off) or 1 (on), found " + std::to_string(value));
      params.*std::get<int RunParams::*>(row.field) = value;
      break;
    }
    case SettingKind::kReal: params.*std::get<double RunParams::*>(row.field) = read_real(in, key, true); break;
    case SettingKind::kStep: {
      const double value = read_real(in, key, true);
      if (!(value > 0.0)) fatal_error(key + ": the step must be greater than 0");
      params.*std::get<double RunParams::*>(row.field) = value;
      break;
    }
    case SettingKind::kPrior: params.*std::get<Prior RunParams::*>(row.field) = read_prior(in, key, messages); break;
    case SettingKind::kProbabilityPrior:
      params.*std::get<Prior RunParams::*>(row.field) = read_probability_prior(in, key);
      break;
    case SettingKind::kWord: {
      const std::string_view word = read_word(in);
      if (word.empty() || word.find('\0') != std::string_view::npos) fatal_error(key + ": " + colon_error(row.kind));
      params.*std::get<std::string RunParams::*>(row.field) = std::string(word);
      break;
    }
    case SettingKind::kText: {
      const std::string_view text = read_text(in);
      if (text.empty() || text.find('\0') != std::string_view::npos) fatal_error(key + ": " + colon_error(row.kind));
      params.*std::get<std::string RunParams::*>(row.field) = std::string(text);
      break;
    }
  }
}

// One setting: its value from the first place that sets it, or its default (already in
// `params`) and its message.
void read_setting(std::string_view text, const std::string& name, const Setting& row, RunParams& params,
                  MessageSink& messages) {
  const KeyPlaces places = find_key(text, row.key);
  if (places.values.empty()) {
    if (places.seen && row.kind == SettingKind::kFileName && &row != &settings_table().front()) {
      fatal_error(std::string(row.key) + ": expected a colon and a file name after the key");
    }
    if (places.seen) fatal_error(colon_error(row.kind));
    if (row.missing_message != nullptr) messages.out(missing_message(row, name));
    return;
  }
  ByteStream in{text, places.values.front()};
  read_value(row, in, params, messages);
  params.given_keys.push_back(row.key);
  if (row.mixing_key) params.mixing_keys = true;
  if (row.check != nullptr) row.check(params);
}

// Counts that make no run: negative phase lengths, and iterations without a cycle (every
// sample line would repeat the starting state and every proportion would be 0/0).
void refuse_meaningless_schedule(const RunParams& params) {
  for (const Setting& row : settings_table()) {
    if (row.least == INT_MIN) continue;
    const int value = params.*std::get<int RunParams::*>(row.field);
    if (value < row.least) {
      fatal_error(std::string(row.key) + ": the value " + std::to_string(value) +
                  " is not allowed; it must be at least " + std::to_string(row.least));
    }
  }
}

// What is wrong with the file as a whole, before any setting is read: a table of
// haplotypes given in its place; misspelt keys (an error when the key itself is not
// set, since the run would silently take its default; a warning otherwise); keys set
// more than once, where the first setting is used, as it always was.
void check_whole_file(std::string_view text, const std::string& name, MessageSink& messages) {
  std::vector<std::string_view> set_keys;
  for (const Setting& row : settings_table()) {
    const KeyPlaces places = find_key(text, row.key);
    if (!places.values.empty()) set_keys.push_back(row.key);
  }
  if (set_keys.empty() && looks_like_table(text)) {
    fatal_error("the parameter file " + name +
                " looks like a table of haplotypes, not a parameter file ('datafile: haps.txt', 'samples: "
                "2000', ...).\nMake a data file and a parameter file from the table with\n  stepco-convert " +
                name + " haps.txt --params run.param\nand run stepco run.param OUTFILE");
  }

  const NearMiss* unset = nullptr;
  const std::vector<NearMiss> misses = near_misses(text, known_keys());
  for (const NearMiss& miss : misses) {
    if (std::find(set_keys.begin(), set_keys.end(), miss.key) != set_keys.end()) {
      messages.err(near_miss_warning(miss, name) + "\n");
    } else if (unset == nullptr) {
      unset = &miss;
    }
  }
  if (unset != nullptr) fatal_error(near_miss_error(*unset, name));

  for (const Setting& row : settings_table()) {
    const KeyPlaces places = find_key(text, row.key);
    for (std::size_t k = 1; k < places.keys.size(); ++k) {
      messages.err("warning: line " + std::to_string(line_of(text, places.keys[k])) + " of the parameter file " +
                   name + ": \"" + std::string(row.key) + "\" was already set on line " +
                   std::to_string(line_of(text, places.keys[0])) + "; this setting is ignored\n");
    }
  }
}

// The checks of the whole file and the data file's name: what comes before the data is
// read. The data file is the first row of the table.
void read_datafile_setting(std::string_view text, const std::string& name, RunParams& params,
                           MessageSink& messages) {
  check_whole_file(text, name, messages);
  read_setting(text, name, settings_table().front(), params, messages);
  for (const Setting& row : settings_table().subspan(1)) {
    if (row.with_data) read_setting(text, name, row, params, messages);
  }
}

// Every setting after the data file's name.
void read_other_settings(std::string_view text, const std::string& name, RunParams& params,
                         MessageSink& messages) {
  for (const Setting& row : settings_table().subspan(1)) {
    if (!row.with_data) read_setting(text, name, row, params, messages);
  }
  refuse_meaningless_schedule(params);
}

}  // namespace

bool RunParams::given(std::string_view key) const {
  return std::find(given_keys.begin(), given_keys.end(), key) != given_keys.end();
}

double tree_scale_step(const RunParams& params) {
  if (params.tunescale > 0.0) return params.tunescale;
  return 3.0 / std::sqrt(static_cast<double>(params.nhap));
}

RunParams parse_settings(std::string_view text, const std::string& name, MessageSink& messages) {
  RunParams params;
  read_datafile_setting(text, name, params, messages);
  read_other_settings(text, name, params, messages);
  return params;
}

void load_data(RunParams& params, MessageSink& messages) {
  params.data = readintegermatrix(params.datafile, params.nhap, params.nloci, messages, params.missing == 1);
  // A genealogy needs at least one coalescence.
  if (params.nhap < 2) {
    fatal_error("the data file " + params.datafile + " holds only " + std::to_string(params.nhap) +
                " haplotype; at least two are needed");
  }
}

RunParams parse_params(std::string_view text, const std::string& name, MessageSink& messages) {
  // The data file is read as soon as its name is known: its messages come before those
  // of the other settings, and its errors are the ones reported.
  RunParams params;
  read_datafile_setting(text, name, params, messages);
  load_data(params, messages);
  read_other_settings(text, name, params, messages);
  load_locus_rates(params);
  return params;
}

double rate_prior_concentration(std::string_view text) {
  const std::string form = "locusrateprior: expected dirichlet(A) with a number A > 0, found " + quote_bytes(text);
  constexpr std::string_view kName = "dirichlet(";
  if (!text.starts_with(kName) || !text.ends_with(")")) fatal_error(form);
  std::string number(text.substr(kName.size(), text.size() - kName.size() - 1));
  const std::size_t first = number.find_first_not_of(" \t");
  const std::size_t last = number.find_last_not_of(" \t");
  if (first == std::string::npos) fatal_error(form);
  number = number.substr(first, last - first + 1);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(number.c_str(), &end);
  if (*end != '\0') fatal_error(form);
  if (!std::isfinite(value) || errno == ERANGE || !(value > 0.0)) {
    fatal_error("locusrateprior: the concentration A of dirichlet(A) must be a finite number above 0, found " + number);
  }
  return value;
}

Prior parse_probability_prior(std::string_view text, const std::string& key) {
  ByteStream in{text};
  const Prior prior = read_probability_prior(in, key);
  if (skip_blanks(in) != kEof) {
    fatal_error(key + ": unexpected text after the prior: " + describe_token(in.bytes, in.pos - 1));
  }
  return prior;
}

Prior parse_prior(std::string_view text, const std::string& key, MessageSink& messages) {
  ByteStream in{text};
  const Prior prior = read_prior(in, key, messages);
  if (skip_blanks(in) != kEof) {
    fatal_error(key + ": unexpected text after the prior: " + describe_token(in.bytes, in.pos - 1));
  }
  return prior;
}

std::string read_params_text(const std::string& name) {
  refuse_non_regular_file(name, "the parameter file");
  std::string text;
  if (!read_file_bytes(name, text)) fatal_error("unable to open input file\n" + name + ": " + std::strerror(errno));
  return text;
}

RunParams read_params(const std::string& name, MessageSink& messages) {
  return parse_params(read_params_text(name), name, messages);
}

}  // namespace stepco
