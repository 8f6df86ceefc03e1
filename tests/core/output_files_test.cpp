// SPDX-License-Identifier: GPL-2.0-or-later
// The tools' output files: clashes with inputs and other outputs found by file identity,
// files written all together or not at all, and control characters in names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/control_characters.hpp"
#include "core/output_files.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;

// Runs `body` with the working folder set to `dir`, so that relative spellings are tested.
template <class F>
void in_folder(const TempDir& dir, F body) {
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  try {
    body();
  } catch (...) {
    fs::current_path(before);
    throw;
  }
  fs::current_path(before);
}

std::string clash(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
  try {
    refuse_clashing_files(inputs, outputs);
  } catch (const OutputFileError& e) {
    return e.what();
  }
  return "";
}

TEST(RefuseClashingFiles, FindsTheSameFileThroughEverySpellingAndLink) {
  TempDir dir;
  in_folder(dir, [&] {
    write_file("t.csv", "table");
    write_file("other.csv", "table");
    fs::create_directory("sub");
    fs::create_symlink("t.csv", "link.csv");
    fs::create_hard_link("t.csv", "hard.csv");
    fs::create_symlink("not-yet", "dangling");
    fs::create_directory_symlink(".", "here");
    const NamedFile table{"the table", "t.csv"};
    const struct {
      std::vector<NamedFile> outputs;
      std::string message;  // "" when nothing clashes
    } cases[] = {
        {{{"the data file", "t.csv"}}, "the data file t.csv is the same file as the table t.csv; give it another name"},
        {{{"the data file", "./t.csv"}}, "the data file ./t.csv is the same file as the table t.csv"},
        {{{"the data file", "sub/../t.csv"}}, "the data file sub/../t.csv is the same file as the table t.csv"},
        {{{"the data file", "here/t.csv"}}, "the data file here/t.csv is the same file as the table t.csv"},
        {{{"the data file", "link.csv"}}, "the data file link.csv is the same file as the table t.csv"},
        {{{"the data file", "hard.csv"}}, "the data file hard.csv is the same file as the table t.csv"},
        {{{"the data file", (dir.path() / "t.csv").string()}}, "is the same file as the table t.csv"},
        // Outputs among themselves, existing or not yet.
        {{{"the data file", "o"}, {"the ids file", "o.ids"}, {"the parameter file", "./o"}},
         "the parameter file ./o is the same file as the data file o"},
        {{{"the data file", "other.csv"}, {"the parameter file", "sub/../other.csv"}},
         "the parameter file sub/../other.csv is the same file as the data file other.csv"},
        {{{"the data file", "not-yet"}, {"the truth file", "dangling"}},
         "the truth file dangling is the same file as the data file not-yet"},
        {{{"the data file", "no/such/folder/o"}, {"the truth file", "no/such/folder/o"}}, "is the same file as"},
        // Different files, though equal in content or alike in name.
        {{{"the data file", "other.csv"}, {"the ids file", "other.csv.ids"}, {"the parameter file", "sub/o"}}, ""},
        {{{"the data file", "o"}, {"the truth file", "sub/o"}}, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.outputs.back().path);
      const std::string message = clash({table}, c.outputs);
      if (c.message.empty()) {
        EXPECT_EQ(message, "");
      } else {
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
      }
    }
    EXPECT_EQ(read_file("t.csv"), "table");
  });
}

TEST(StagedFiles, WritesAllTheFilesOrNone) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  write_file(dir.file("a"), "old a");
  {
    StagedFiles files;
    files.write({"the first file", dir.file("a")}, "new a");
    files.write({"the second file", dir.file("b")}, "new b");
    // Nothing is in place before the commit.
    EXPECT_EQ(read_file(dir.file("a")), "old a");
    EXPECT_FALSE(fs::exists(dir.file("b")));
    files.commit();
  }
  EXPECT_EQ(read_file(dir.file("a")), "new a");
  EXPECT_EQ(read_file(dir.file("b")), "new b");
  EXPECT_EQ(fs::status(dir.file("b")).permissions(), fs::perms(0644));  // as any new file

  // A failure on the way, or no commit, leaves the files as they were and no temporary one.
  try {
    StagedFiles files;
    files.write({"the first file", dir.file("a")}, "newer a");
    files.write({"the second file", dir.file("no/such/folder/c")}, "c");
    ADD_FAILURE() << "a file in a missing folder was written";
  } catch (const OutputFileError& e) {
    EXPECT_NE(std::string(e.what()).find("no/such/folder/c: cannot write the second file (No such file or directory)"),
              std::string::npos)
        << e.what();
  }
  {
    StagedFiles files;
    files.write({"the first file", dir.file("a")}, "newer a");
  }
  try {
    StagedFiles files;
    files.write({"the first file", dir.file("a")}, [](std::ostream& out) {
      out << "part of a";
      throw std::runtime_error("the writer failed");
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(read_file(dir.file("a")), "new a");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  // A file named through a link is written where the link leads, the link kept.
  fs::create_symlink("b", dir.file("to-b"));
  write_file_atomically({"the file", dir.file("to-b")}, [](std::ostream& out) { out << "through the link"; });
  EXPECT_TRUE(fs::is_symlink(dir.file("to-b")));
  EXPECT_EQ(read_file(dir.file("b")), "through the link");
  ::umask(mask);
}

TEST(StagedFiles, AnOutputThatIsNoRegularFileIsWrittenIntoNotReplaced) {
  // A named pipe stands for /dev/null and the other devices: a rename over it would put a
  // plain file in its place (as root, over /dev/null itself).
  TempDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // so the writer's open does not wait
  ASSERT_GE(reader, 0);
  {
    StagedFiles files;
    files.write({"the page", pipe}, "through the pipe");
    files.write({"the log", dir.file("log")}, "a plain file");
    files.commit();
  }
  EXPECT_TRUE(fs::is_fifo(pipe));
  char buffer[64] = {};
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "through the pipe");
  EXPECT_EQ(read_file(dir.file("log")), "a plain file");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"log", "pipe"}));  // no temporary file left
}

TEST(ControlCharacters, AreFoundAndShownAsEscapes) {
  EXPECT_EQ(find_control_character("sample 12-b"), std::string_view::npos);
  EXPECT_EQ(find_control_character("caf\xC3\xA9"), std::string_view::npos);  // UTF-8 is no control
  EXPECT_EQ(find_control_character("a\nb"), 1u);
  EXPECT_EQ(find_control_character("ab\t"), 2u);
  EXPECT_EQ(find_control_character(std::string_view("\0x", 2)), 0u);
  EXPECT_EQ(find_control_character("x\x7F"), 1u);
  EXPECT_EQ(shown_with_escapes("a\nb\tc\rd\x01" "e\x7F"), "a\\nb\\tc\\rd\\x01e\\x7f");
  EXPECT_EQ(shown_with_escapes("plain caf\xC3\xA9"), "plain caf\xC3\xA9");
}

}  // namespace
}  // namespace stepco
