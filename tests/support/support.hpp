// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the tests: temporary folders, files, and running the program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace stepco::testing {

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Path of the stepco executable under test.
std::string stepco_binary();
// Runs the stepco executable with `args` in folder `cwd`, standard input empty.
RunResult run_stepco_binary(const std::vector<std::string>& args, const std::filesystem::path& cwd);
// The same for any executable (a companion tool).
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);
// The same without waiting: standard output and error go to the two files. The exit
// status from wait_for_status is 128 + the signal for a run ended by a signal.
pid_t start_stepco_binary(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::string& out_path, const std::string& err_path);
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const std::string& out_path, const std::string& err_path);
int wait_for_status(pid_t pid);

// Path of a file in the source tree, and of the shared folder beside the project (the
// golden cases; STEPCO_SHARED_DIR names another place). A clone on its own has no such
// folder: the tests that need it skip, saying so.
std::string source_path(const std::string& relative);
std::filesystem::path shared_dir();

}  // namespace stepco::testing
