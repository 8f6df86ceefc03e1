// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace stepco::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "stepco-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string stepco_binary() { return STEPCO_BINARY; }

RunResult run_stepco_binary(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return run_program(STEPCO_BINARY, args, cwd);
}

pid_t start_program(const std::string& program_path, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const std::string& out_path, const std::string& err_path) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string program = program_path;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

pid_t start_stepco_binary(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::string& out_path, const std::string& err_path) {
  return start_program(STEPCO_BINARY, args, cwd, out_path, err_path);
}

int wait_for_status(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

RunResult run_program(const std::string& program_path, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  const pid_t pid = start_program(program_path, args, cwd, out_path, err_path);
  RunResult r;
  r.status = wait_for_status(pid);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

std::string source_path(const std::string& relative) {
  return (std::filesystem::path(STEPCO_SOURCE_DIR) / relative).string();
}

std::filesystem::path shared_dir() {
  if (const char* dir = std::getenv("STEPCO_SHARED_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(STEPCO_SOURCE_DIR).parent_path() / "shared";
}

}  // namespace stepco::testing
