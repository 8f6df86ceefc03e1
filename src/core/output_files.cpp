// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace stepco {

namespace {

// Where a path leads: an existing file by device and inode (links followed); a file not
// there yet by its folder's device and inode and its own name.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for an existing file
  bool operator==(const FileKey&) const = default;
};

// `path` with a link as its last part replaced by what the link names, until it is no
// link: a file is written through its links, as when it is opened for writing.
std::string through_links(std::string path) {
  namespace fs = std::filesystem;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    const fs::path p(path);
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    path = (target.is_absolute() ? target : p.parent_path() / target).string();
  }
  return path;
}

std::optional<FileKey> key_of(const std::string& named) {
  struct stat st {};
  if (::stat(named.c_str(), &st) == 0) return FileKey{st.st_dev, st.st_ino, ""};
  const std::filesystem::path p(through_links(named));  // a link to a file not there yet
  std::string folder = p.parent_path().string();
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;  // it cannot be written anyway
  return FileKey{st.st_dev, st.st_ino, p.filename().string()};
}

std::string describe(const NamedFile& f) { return f.what + " " + f.path; }

std::string system_reason() { return std::strerror(errno); }

OutputFileError cannot_write(const NamedFile& file, const std::string& reason) {
  return OutputFileError(file.path + ": cannot write " + file.what + " (" + reason + ")");
}

}  // namespace

std::optional<FileClash> find_clashing_files(const std::vector<NamedFile>& inputs,
                                            const std::vector<NamedFile>& outputs) {
  std::vector<std::pair<const NamedFile*, std::optional<FileKey>>> seen;
  for (const NamedFile& in : inputs) seen.emplace_back(&in, key_of(in.path));
  for (const NamedFile& out : outputs) {
    const std::optional<FileKey> key = key_of(out.path);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const auto& [other, other_key] = seen[i];
      if ((key && other_key && *key == *other_key) || out.path == other->path) {
        return FileClash{out, *other, i < inputs.size()};
      }
    }
    seen.emplace_back(&out, key);
  }
  return std::nullopt;
}

void refuse_clashing_files(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
  if (const std::optional<FileClash> clash = find_clashing_files(inputs, outputs)) {
    throw OutputFileError(describe(clash->output) + " is the same file as " + describe(clash->other) +
                          "; give it another name");
  }
}

StagedFiles::~StagedFiles() {
  for (const Staged& s : staged_)
    if (!s.temp.empty()) std::remove(s.temp.c_str());
}

void StagedFiles::write(const NamedFile& file, const std::function<void(std::ostream&)>& write) {
  const std::string target = through_links(file.path);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    std::ostringstream text;
    write(text);
    staged_.push_back({file, target, "", std::move(text).str()});
    return;
  }
  // A name of our own beside the file, created exclusively (0666 less the umask, as for
  // any new file).
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(staged_.size()) + "-" +
           std::to_string(attempt);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST || attempt > 100) throw cannot_write(file, system_reason());
  }
  staged_.push_back({file, target, temp, ""});
  errno = 0;
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (out) {
    write(out);
    out.flush();
  }
  if (out) out.close();
  if (!out) throw cannot_write(file, errno != 0 ? system_reason() : "a write failed");
}

void StagedFiles::write(const NamedFile& file, std::string_view text) {
  write(file, [text](std::ostream& out) { out.write(text.data(), static_cast<std::streamsize>(text.size())); });
}

void StagedFiles::commit() {
  while (!staged_.empty()) {
    const Staged& s = staged_.front();
    if (s.temp.empty()) {
      errno = 0;
      std::ofstream out(s.target, std::ios::binary);
      if (out) out.write(s.text.data(), static_cast<std::streamsize>(s.text.size()));
      if (out) out.close();
      if (!out) throw cannot_write(s.file, errno != 0 ? system_reason() : "a write failed");
    } else if (std::rename(s.temp.c_str(), s.target.c_str()) != 0) {
      throw cannot_write(s.file, system_reason());
    }
    staged_.erase(staged_.begin());
  }
}

void write_file_atomically(const NamedFile& file, const std::function<void(std::ostream&)>& write) {
  StagedFiles files;
  files.write(file, write);
  files.commit();
}

}  // namespace stepco
