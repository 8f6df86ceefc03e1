// SPDX-License-Identifier: GPL-2.0-or-later
// Writing a tool's own files safely: never over one of its inputs or over another of its
// outputs, and never leaving part of them behind when the tool fails.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace stepco {

// A refused or failed output; the message names the file (and the other file of a clash).
class OutputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file a tool reads or writes, and what it is, for messages: {"the table", "t.csv"}.
struct NamedFile {
  std::string what;
  std::string path;
};

// Throws OutputFileError, naming both, when an output is the same file as an input or as
// an earlier output. Two existing files are the same when they have the same device and
// inode, so links and every spelling of a path (`./t.csv`, `a/../t.csv`) count; an output
// not there yet is the same as another when both name one entry of the same folder.
// Meant to be called before anything is written.
void refuse_clashing_files(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);
// The first such clash, for a caller that words its own message: the output, and the
// input or earlier output it is the same file as.
struct FileClash {
  NamedFile output;
  NamedFile other;
  bool other_is_input = false;
};
std::optional<FileClash> find_clashing_files(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

// Files written under temporary names beside their own (so a rename never crosses file
// systems; beside the file a link names, for a link) and renamed into place together by commit(). Destroyed without commit() (an
// error, an exception), it removes every temporary file: a failed run leaves the files it
// would have written as they were. A file already renamed stays when a later rename of
// the same commit fails (the system gives no way to put several renames back).
// An existing output that is no regular file nor a folder (/dev/null, a named pipe, a
// terminal) is written into at commit(), from text held until then: a rename would put
// a plain file in the place of the device.
class StagedFiles {
 public:
  StagedFiles() = default;
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Writes the temporary file of `file` through `write`. OutputFileError names the file,
  // what it is and the system's reason: "d.txt: cannot write the data file (...)".
  void write(const NamedFile& file, const std::function<void(std::ostream&)>& write);
  void write(const NamedFile& file, std::string_view text);
  // Renames every staged file into place, in the order they were written.
  void commit();

 private:
  struct Staged {
    NamedFile file;
    std::string target;  // the file's path, through its links
    std::string temp;    // empty for a target written into directly
    std::string text;    // what is written into such a target
  };
  std::vector<Staged> staged_;
};

// One file written as StagedFiles writes it, and committed.
void write_file_atomically(const NamedFile& file, const std::function<void(std::ostream&)>& write);

}  // namespace stepco
