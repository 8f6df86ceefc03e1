// SPDX-License-Identifier: GPL-2.0-or-later
// Output streams whose write errors end the run instead of passing silently.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "driver/outputs.hpp"

namespace stepco {

namespace {

// The open-failure message keeps its own first line; the second names the file and the
// system's reason.
std::string open_failure(const std::string& message, const std::string& name, int error) {
  std::string first = message;
  while (!first.empty() && first.back() == '\n') first.pop_back();
  return first + "\n" + name + ": " + std::strerror(error);
}

}  // namespace

OutFile::OutFile(const std::string& name, const char* mode, const std::string& open_failure_message)
    : file_(std::fopen(name.c_str(), mode)), name_(name), owned_(true) {
  if (file_ == nullptr) fatal_error(open_failure(open_failure_message, name, errno));
}

OutFile OutFile::standard_output() { return OutFile(stdout, "standard output", false); }

OutFile OutFile::adopt(std::FILE* file, const std::string& name) { return OutFile(file, name, true); }

OutFile::OutFile(OutFile&& other) noexcept
    : file_(other.file_), name_(std::move(other.name_)), owned_(other.owned_) {
  other.file_ = nullptr;
  other.owned_ = false;
}

OutFile::~OutFile() {
  // Reached with the file still open only while a fatal error unwinds: close quietly so
  // what was written stays in the file.
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void OutFile::print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = std::vfprintf(file_, format, args);
  va_end(args);
  if (result < 0) check(result);
}

void OutFile::write_whole(std::string_view text) {
  // The stream's buffer is empty here (every call ends with a flush), so a line shorter
  // than the buffer reaches the system in one write.
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file_);
  check(written == text.size() ? 0 : -1);
  flush();
}

void OutFile::check(int result) {
  const int error = errno;
  if (result != 0 || (file_ != nullptr && std::ferror(file_) != 0)) {
    fatal_error("error writing file " + name_ + ": " + std::strerror(error));
  }
}

void OutFile::flush() { check(std::fflush(file_)); }

void OutFile::close() {
  if (file_ == nullptr) return;
  if (!owned_) {
    flush();
    return;
  }
  const bool had_error = std::ferror(file_) != 0;
  const int result = std::fclose(file_);
  const int error = errno;
  file_ = nullptr;
  if (result != 0) fatal_error("error writing file " + name_ + ": " + std::strerror(error));
  if (had_error) fatal_error("error writing file " + name_ + ": an earlier write failed");
}

}  // namespace stepco
