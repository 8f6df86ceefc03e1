// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the golden cases: every output stream, the exit status and every file
// the run creates must match byte for byte (with the relaxations a case's compare.conf allows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/support.hpp"

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::run_stepco_binary;
using stepco::testing::TempDir;

namespace {

fs::path golden_dir() { return stepco::testing::shared_dir() / "golden"; }

std::vector<std::string> golden_cases() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(golden_dir(), ec)) {
    if (entry.is_directory() && fs::exists(entry.path() / "expected")) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("none");  // keeps the suite visible when the folder is absent
  return names;
}

std::vector<std::string> split_blanks(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// stdout=mask:REGEX lets one block of lines differ, when every expected line of the block
// matches REGEX and both blocks have the same number of lines.
void expect_stdout_masked(const std::string& expected, const std::string& actual,
                          const std::string& pattern) {
  const std::regex re(pattern);
  auto e = lines_of(expected);
  auto a = lines_of(actual);
  ASSERT_EQ(e.size(), a.size()) << "stdout line count differs:\n" << actual;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i] == a[i]) continue;
    EXPECT_TRUE(std::regex_match(e[i], re)) << "stdout line " << i + 1 << " differs: " << a[i];
  }
  EXPECT_EQ(expected.back() == '\n', actual.empty() ? false : actual.back() == '\n');
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, MatchesExpectedOutputs) {
  const fs::path dir = golden_dir() / GetParam();
  if (!fs::exists(dir)) {
    if (std::getenv("CI") != nullptr) FAIL() << "golden cases missing at " << golden_dir();
    GTEST_SKIP() << "needs the golden cases of the shared folder beside the repository, absent at " << golden_dir();
  }

  TempDir work;
  std::set<std::string> inputs;
  for (const auto& entry : fs::directory_iterator(dir / "input")) {
    fs::copy_file(entry.path(), work.path() / entry.path().filename());
    fs::permissions(work.path() / entry.path().filename(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
    inputs.insert(entry.path().filename().string());
  }
  std::vector<std::string> args = {"param", "out"};
  if (fs::exists(dir / "args")) args = split_blanks(read_file((dir / "args").string()));

  std::string stdout_mask;
  bool stderr_presence_only = false;
  if (fs::exists(dir / "compare.conf")) {
    for (const auto& line : lines_of(read_file((dir / "compare.conf").string()))) {
      if (line == "stderr=presence") stderr_presence_only = true;
      if (line.rfind("stdout=mask:", 0) == 0) stdout_mask = line.substr(12);
    }
  }

  const auto result = run_stepco_binary(args, work.path());
  const fs::path expected = dir / "expected";

  EXPECT_EQ(std::stoi(read_file((expected / "status").string())), result.status);
  const std::string want_out = read_file((expected / "stdout").string());
  if (stdout_mask.empty()) {
    EXPECT_EQ(want_out, result.out);
  } else {
    expect_stdout_masked(want_out, result.out, stdout_mask);
  }
  const std::string want_err = read_file((expected / "stderr").string());
  if (stderr_presence_only) {
    EXPECT_EQ(want_err.empty(), result.err.empty()) << result.err;
  } else {
    EXPECT_EQ(want_err, result.err);
  }

  std::set<std::string> want_files;
  if (fs::exists(expected / "files")) {
    for (const auto& entry : fs::directory_iterator(expected / "files")) {
      want_files.insert(entry.path().filename().string());
    }
  }
  std::set<std::string> made_files;
  for (const auto& entry : fs::directory_iterator(work.path())) {
    const std::string name = entry.path().filename().string();
    if (!inputs.count(name)) made_files.insert(name);
  }
  EXPECT_EQ(want_files, made_files);
  for (const auto& name : want_files) {
    if (!made_files.count(name)) continue;
    EXPECT_EQ(read_file((expected / "files" / name).string()), read_file((work.path() / name).string()))
        << "file " << name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return info.param; });

}  // namespace
