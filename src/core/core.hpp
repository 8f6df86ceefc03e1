// SPDX-License-Identifier: GPL-2.0-or-later
// Base records every module may use: the fatal-error exit, the internal-fault check,
// the message sink, typed 1-based storage and the prior record.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace stepco {

// ---------------------------------------------------------------------------
// Fatal errors
// ---------------------------------------------------------------------------

// Every unrecoverable error is thrown as a FatalError; main() catches it, prints
// "error in stepco\n<message>\nreturning\n" to standard error and exits with status 1.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fatal_error(const std::string& message);

// A broken internal invariant: a fault of the program, not of its input. It is a
// FatalError so a run still ends through the usual banner and status.
class InternalError : public FatalError {
 public:
  using FatalError::FatalError;
};

// Throws InternalError naming the failed condition and where it sits in the sources.
[[noreturn]] void internal_error(const char* condition, const char* file, int line);

// For conditions that cannot fail unless the program itself is wrong. Always checked:
// the conditions guarded are cheap and a wrong result must never pass silently.
#define STEPCO_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::stepco::internal_error(#condition, __FILE__, __LINE__))

// Ends the program with an exit status but without the fatal-error banner (used where
// the message has already been printed in its own place, e.g. an undefined prior code).
struct ExitRequest {
  int status;
};

// The memory this process may use: physical memory, lowered by an address-space limit.
unsigned long long available_memory_bytes();

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

// Where library code sends what the user is to see: text for standard output or for
// standard error, exactly as it is to appear (each message carries its own newline, if
// any). A program's main hands over a StdioSink, which prints every message at once so
// messages keep their place among everything else printed; tests collect them.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
  // Hands what was written on to the streams now (a terminal shows it at once).
  virtual void flush() {}
};

// Prints to standard output and standard error as the messages come.
class StdioSink final : public MessageSink {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
  void flush() override;
};

// Keeps the messages, each stream's text in order.
class CollectedMessages final : public MessageSink {
 public:
  void out(std::string_view text) override { out_text += text; }
  void err(std::string_view text) override { err_text += text; }
  std::string out_text;
  std::string err_text;
};

// ---------------------------------------------------------------------------
// 1-based storage
// ---------------------------------------------------------------------------

// A vector addressed lo..hi. Like the classic layout it keeps one spare element in
// front of entry lo, so base() is a valid pointer with base()[i] addressing entry i
// (for lo of 0 or 1, the only ones used).
template <class T>
class Vec1 {
 public:
  Vec1() = default;
  Vec1(int lo, int hi) : lo_(lo), hi_(hi), data_(static_cast<std::size_t>(hi - lo + 2)) {}

  T& operator[](int i) { return data_[static_cast<std::size_t>(i - lo_ + 1)]; }
  const T& operator[](int i) const { return data_[static_cast<std::size_t>(i - lo_ + 1)]; }
  T* base() { return data_.data() + (1 - lo_); }
  const T* base() const { return data_.data() + (1 - lo_); }
  int lo() const { return lo_; }
  int hi() const { return hi_; }

 private:
  int lo_ = 1;
  int hi_ = 0;
  std::vector<T> data_ = std::vector<T>(1);
};

using IVector = Vec1<int>;
using DVector = Vec1<double>;

// An int matrix addressed [1..rows][1..cols]: one contiguous block of rows*cols + 1
// ints, the rows one after another. row(r) is a 1-based pointer: row(r)[c] is cell (r, c).
class IntMatrix {
 public:
  IntMatrix() = default;
  IntMatrix(int rows, int cols, int fill = 0)
      : rows_(rows), cols_(cols),
        block_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) + 1, fill) {}

  int* row(int r) { return block_.data() + static_cast<std::size_t>(r - 1) * cols_; }
  const int* row(int r) const { return block_.data() + static_cast<std::size_t>(r - 1) * cols_; }
  int* operator[](int r) { return row(r); }
  const int* operator[](int r) const { return row(r); }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_ = 0;
  int cols_ = 0;
  std::vector<int> block_ = std::vector<int>(1);
};

// ---------------------------------------------------------------------------
// Priors
// ---------------------------------------------------------------------------

enum PriorType : int { kUniform = 0, kGamma = 1, kLognormal = 2, kNormal = 3, kDirichlet = 4,
                       // Proper priors of a probability (the multi-step model's P):
                       // beta(p1, p2), and uniform on (p1, p2).
                       kBeta = 5, kUniformRange = 6 };

// The prior of one parameter: a type code and two parameters.
struct Prior {
  int type = kUniform;
  double p1 = 0.0;
  double p2 = 0.0;
};

}  // namespace stepco
