// SPDX-License-Identifier: GPL-2.0-or-later
#include "sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace stepco::fuzz {

namespace {

std::filesystem::path g_sandbox;

void remove_sandbox() {
  std::error_code ec;
  if (!g_sandbox.empty()) std::filesystem::remove_all(g_sandbox, ec);
}

void put(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) fail("cannot write " + path.string());
}

}  // namespace

void enter_sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "stepco-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp failed");
  g_sandbox = tmpl;
  std::atexit(remove_sandbox);

  // Names the dictionary offers; together they reach every branch of the data reader
  // that a parameter file can trigger.
  put(g_sandbox / "indat", "26 14 19 14 24\n26 14 20 15 23\n26 16 17 14 24\n27 14 20 14 24\n");
  put(g_sandbox / "twohaps", "9 26 13\n14 23 11\n");
  put(g_sandbox / "partial", "1 2 3\n4 5 6\n7\n");
  put(g_sandbox / "one", "1 2 3\n");
  put(g_sandbox / "empty", "");
  put(g_sandbox / "letters", "1 2 x\n3 4 5\n");
  put(g_sandbox / "huge", "99999999999 1\n2 3\n");
  put(g_sandbox / "crlf", "1 2\r\n3 4\r\n");
  put(g_sandbox / "stops", "1 2\n3 4 -5 6\n");
  std::filesystem::create_directory(g_sandbox / "folder");
  std::error_code ec;
  std::filesystem::copy_file(std::filesystem::path(STEPCO_SOURCE_DIR) / "examples" / "ystr_danes_185x10.txt",
                             g_sandbox / "ystr_danes_185x10.txt", ec);
  if (ec) fail("cannot copy the example data: " + ec.message());

  if (chdir(g_sandbox.c_str()) != 0) fail("cannot enter " + g_sandbox.string());
}

void quiet_stdout() {
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) fail("cannot redirect standard output");
  close(null);
}

bool leaves_sandbox(std::string_view text) { return text.find('/') != std::string_view::npos; }

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace stepco::fuzz
