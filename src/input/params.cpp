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

namespace stepco {

const std::vector<std::string_view>& known_keys() {
  static const std::vector<std::string_view> keys = {
      "datafile", "samples", "warmup", "Nbetsamp", "treebetN", "seed",
      "tuneN",    "tunemu",  "badness", "picgap",  "muprior",  "Nprior",
      "treegap",  "rescale", "adapt",   "tunescale", "tuneridge", "checkpoint",
      "jointnode",
  };
  return keys;
}

namespace {

enum class KeyLookup { kMissing, kNoColon, kFound };

// A key counts only as a whole token: at the start of the file or after white space,
// and followed by white space, ':' or the end of the file. The first such occurrence
// whose next character other than white space is ':' is used; `value` then stands just
// after that colon. Matching parts of other words (a data file named seedlings.txt)
// must not be taken for a key.
KeyLookup find_key(std::string_view text, std::string_view key, ByteStream& value) {
  // A key read but missing from the table would never get its near-miss warnings.
  STEPCO_ASSERT(std::find(known_keys().begin(), known_keys().end(), key) != known_keys().end());
  bool seen = false;
  for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p + 1)) {
    const std::size_t end = p + key.size();
    const bool starts = p == 0 || is_white(static_cast<unsigned char>(text[p - 1]));
    const bool ends = end == text.size() || is_white(static_cast<unsigned char>(text[end])) || text[end] == ':';
    if (!starts || !ends) continue;
    seen = true;
    ByteStream in{text, end};
    if (skip_blanks(in) == ':') {
      value = in;
      return KeyLookup::kFound;
    }
  }
  return seen ? KeyLookup::kNoColon : KeyLookup::kMissing;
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

// Each setting reader returns false when the key is missing; the caller then keeps the
// default and sends its message.
// `read` takes the stream standing after the key and returns the value.
template <class T, class Reader>
bool setting(std::string_view text, const char* key, T& field, const char* colon_error, Reader read) {
  ByteStream in;
  switch (find_key(text, key, in)) {
    case KeyLookup::kFound: field = read(in); return true;
    case KeyLookup::kNoColon: fatal_error(colon_error);
    case KeyLookup::kMissing: break;
  }
  return false;
}

bool int_setting(std::string_view text, const char* key, int& field) {
  return setting(text, key, field, "error integer should be preceded by a colon",
                 [key](ByteStream& in) { return read_int_value(in, key); });
}

bool real_setting(std::string_view text, const char* key, double& field) {
  return setting(text, key, field, "should be a colon before value ",
                 [key](ByteStream& in) { return read_real(in, key, true); });
}

bool prior_setting(std::string_view text, const char* key, Prior& field, MessageSink& messages) {
  return setting(text, key, field, "we need a prior type",
                 [key, &messages](ByteStream& in) { return read_prior(in, key, messages); });
}

// Counts that make no run: negative phase lengths, and iterations without a cycle (every
// sample line would repeat the starting state and every proportion would be 0/0).
void refuse_meaningless_schedule(const RunParams& params) {
  const struct {
    const char* key;
    int value;
    int least;
  } counts[] = {{"samples", params.samples, 0},
                {"warmup", params.warmup, 0},
                {"Nbetsamp", params.Nbetsamp, 1},
                {"treebetN", params.treebetN, 0}};
  for (const auto& c : counts) {
    if (c.value < c.least) {
      fatal_error(std::string(c.key) + ": the value " + std::to_string(c.value) + " is not allowed; it must be at least " +
                  std::to_string(c.least));
    }
  }
}

// rescale, adapt, jointnode, tunescale and tuneridge: silent when absent, so that files without them
// print as before.
void read_mixing_settings(std::string_view text, RunParams& params) {
  bool given = false;
  const auto on_off = [&](const char* key, int& field) {
    if (!int_setting(text, key, field)) return;
    given = true;
    if (field != 0 && field != 1) {
      fatal_error(std::string(key) + ": expected 0 (off) or 1 (on), found " + std::to_string(field));
    }
  };
  const auto step = [&](const char* key, double& field) {
    if (!real_setting(text, key, field)) return;
    given = true;
    if (!(field > 0.0)) fatal_error(std::string(key) + ": the step must be greater than 0");
  };
  on_off("rescale", params.rescale);
  on_off("adapt", params.adapt);
  on_off("jointnode", params.jointnode);
  step("tunescale", params.tunescale);
  step("tuneridge", params.tuneridge);
  params.mixing_keys = given;
}

// The near-miss warnings and the data file's name: what comes before the data is read.
void read_datafile_setting(std::string_view text, const std::string& name, RunParams& params,
                           MessageSink& messages) {
  // A misspelt key would silently leave its default; the run still goes on.
  for (const std::string& warning : near_miss_warnings(text, name, known_keys())) messages.err(warning + "\n");

  ByteStream in;
  switch (find_key(text, "datafile", in)) {
    case KeyLookup::kFound: {
      const std::string_view word = read_word(in);
      // An empty name, or one with a NUL byte (which would name another file), is unusable.
      if (word.empty() || word.find('\0') != std::string_view::npos) fatal_error("error reading datafile name");
      params.datafile = std::string(word);
      break;
    }
    case KeyLookup::kNoColon: fatal_error("error reading datafile name");
    case KeyLookup::kMissing:
      messages.out("unable to find filename: using default indat");
      params.datafile = "indat";
      break;
  }
}

// Every setting after the data file's name.
void read_other_settings(std::string_view text, const std::string& name, RunParams& params,
                         MessageSink& messages) {
  const auto not_found = [&](const char* label, const char* default_text) {
    messages.out(std::string(label) + " not found in parameter file " + name + ", using " + default_text + "\n");
  };
  if (!int_setting(text, "samples", params.samples)) not_found("reps", "1000");
  if (!int_setting(text, "warmup", params.warmup)) not_found("warmup", "1000");
  if (!int_setting(text, "Nbetsamp", params.Nbetsamp)) not_found("Nbetsamp", "10");
  if (!int_setting(text, "treebetN", params.treebetN)) not_found("treebetN", "10");
  if (!int_setting(text, "seed", params.seed)) not_found("seed", "1");
  if (!real_setting(text, "tuneN", params.tuneN)) not_found("tuneN", "2000");
  if (!real_setting(text, "tunemu", params.tunemu)) not_found("tunemu", "0.001");
  if (!real_setting(text, "badness", params.badness)) not_found("badness", "0.01");
  if (!int_setting(text, "picgap", params.picgap)) messages.out("no picgap in file, using default of 500");
  int_setting(text, "treegap", params.treegap);
  read_mixing_settings(text, params);
  if (int_setting(text, "checkpoint", params.checkpoint) && params.checkpoint < 0) {
    fatal_error("checkpoint: " + std::to_string(params.checkpoint) +
                " is negative; give 0 (no checkpoints) or the number of iterations between checkpoints");
  }
  if (!prior_setting(text, "muprior", params.muprior, messages)) messages.out("using default (non-informative) prior for mu");
  if (!prior_setting(text, "Nprior", params.Nprior, messages)) messages.out("using default (non-informative) prior for N");
  refuse_meaningless_schedule(params);
}

}  // namespace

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
  params.data = readintegermatrix(params.datafile, params.nhap, params.nloci, messages);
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
  return params;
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
