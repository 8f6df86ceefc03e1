// Output streams whose write errors end the run instead of passing silently.
#include <cstdarg>

#include "driver/driver.hpp"

namespace stepco {

OutFile::OutFile(const std::string& name, const char* mode, const std::string& open_failure_message)
    : file_(std::fopen(name.c_str(), mode)), name_(name), owned_(true) {
  if (file_ == nullptr) fatal_error(open_failure_message);
}

OutFile OutFile::standard_output() { return OutFile(stdout, "standard output", false); }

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
  std::vfprintf(file_, format, args);
  va_end(args);
}

void OutFile::check(int result) {
  if (result != 0 || (file_ != nullptr && std::ferror(file_) != 0)) {
    fatal_error("error writing file " + name_);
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
  file_ = nullptr;
  if (had_error || result != 0) fatal_error("error writing file " + name_);
}

}  // namespace stepco
