// Input and storage: the fatal-error exit, 1-based storage, the character scanners,
// the data matrix reader and the parameter file reader.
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

// Ends the program with an exit status but without the fatal-error banner (used where
// the message has already been printed in its own place, e.g. an undefined prior code).
struct ExitRequest {
  int status;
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
// Character scanning over an in-memory copy of a file
// ---------------------------------------------------------------------------

constexpr int kEof = -1;

// A read cursor over the bytes of a file, with one character of push-back.
struct ByteStream {
  std::string_view bytes;
  std::size_t pos = 0;

  int get() { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos++]) : kEof; }
  void unget() { if (pos > 0) --pos; }
  int peek() const { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos]) : kEof; }
  void rewind() { pos = 0; }
};

// White space of the "C" locale: blank, tab, newline, vertical tab, form feed, return.
bool is_white(int c);
bool is_digit(int c);

// First character that is not white space (consumed), or kEof.
int skip_blanks(ByteStream& in);
// First character that is a newline or not white space (consumed), or kEof.
int skip_blanks_in_line(ByteStream& in);

// Reads a whole file into memory; false when it cannot be opened or read.
bool read_file_bytes(const std::string& name, std::string& bytes);
// Ends the run when `name` exists but is not a regular file: a device or a pipe
// (/dev/zero, a FIFO) would be read without end or block forever, a folder cannot be read.
// `description` names the file in the message ("the data file").
void refuse_non_regular_file(const std::string& name, const std::string& description);

// Bytes for messages: in double quotes, unprintable bytes as \xNN, cut short with "..."
// after 40 bytes.
std::string quote_bytes(std::string_view bytes);
// Text of a byte for messages: 'x' when printable, '\xNN' otherwise, or
// "the end of the file" for kEof.
std::string describe_char(int c);
// The text at `pos` up to the next white space, quoted as by quote_bytes; "the end of
// the file" when nothing is left.
std::string describe_token(std::string_view text, std::size_t pos);
// Line number (from 1) of byte `pos`.
int line_of(std::string_view text, std::size_t pos);
// Column number (from 1, in bytes) of byte `pos` within its line.
int column_of(std::string_view text, std::size_t pos);

// ---------------------------------------------------------------------------
// Data matrix
// ---------------------------------------------------------------------------

// Reads the data matrix file `name`; sets rows and columns. Messages go to standard
// output, errors end the run through fatal_error.
IntMatrix readintegermatrix(const std::string& name, int& rows, int& columns);
// The same on the file's contents (used by readintegermatrix, tests and fuzzers).
IntMatrix parse_integer_matrix(std::string_view text, int& rows, int& columns);

// ---------------------------------------------------------------------------
// Parameter file
// ---------------------------------------------------------------------------

enum PriorType : int { kUniform = 0, kGamma = 1, kLognormal = 2, kNormal = 3, kDirichlet = 4 };

// The prior of one parameter: a type code and two parameters.
struct Prior {
  int type = kUniform;
  double p1 = 0.0;
  double p2 = 0.0;
};

struct RunParams {
  int samples = 1000;
  int warmup = 1000;
  int Nbetsamp = 10;
  int treebetN = 10;
  int seed = 1;
  Prior Nprior;
  Prior muprior;
  double tuneN = 2000;
  double tunemu = 0.001;
  double badness = 0.01;
  IntMatrix data;
  int nloci = 0;
  int nhap = 0;
  int picgap = 500;
  std::string datafile = "indat";
};

// Reads the parameter file and the data matrix it names. Default messages go to
// standard output; errors end the run through fatal_error.
RunParams read_params(const std::string& name);
// The same on the parameter file's contents; `name` is used in the messages.
RunParams parse_params(std::string_view text, const std::string& name);

}  // namespace stepco
