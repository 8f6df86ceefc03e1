// SPDX-License-Identifier: GPL-2.0-or-later
// Checkpoint files on disk: what a checkpoint belongs to, the atomic write, the checks on
// reading one back, and cutting a killed run's outputs back to the checkpoint.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "driver/checkpoint.hpp"

namespace stepco {

namespace {

std::string system_reason() { return std::strerror(errno); }

std::string fingerprint(const std::string& what, const std::string& bytes) {
  char text[96];
  std::snprintf(text, sizeof text, "%s:%zu:%016" PRIx64, what.c_str(), bytes.size(), fnv1a64(bytes));
  return text;
}

// For the kill-and-resume tests only: STEPCO_CHECKPOINT_TEST_DELAY_MS stretches every
// checkpoint write (halfway through the temporary file and before the rename), so that
// kills land inside writes often.
void test_delay() {
  static const long ms = [] {
    const char* value = std::getenv("STEPCO_CHECKPOINT_TEST_DELAY_MS");
    return value == nullptr ? 0L : std::strtol(value, nullptr, 10);
  }();
  if (ms <= 0) return;
  std::timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void write_all(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fatal_error("cannot write the checkpoint " + name + ": " + system_reason());
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void sync_folder_of(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  const std::string folder_name = folder.empty() ? "." : folder.string();
  const int fd = ::open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fatal_error("cannot open the folder " + folder_name + " to sync it: " + system_reason());
  const int result = ::fsync(fd);
  const std::string reason = system_reason();
  ::close(fd);
  if (result != 0) fatal_error("cannot sync the folder " + folder_name + ": " + reason);
}

void remove_if_present(const std::string& name) {
  if (std::remove(name.c_str()) != 0 && errno != ENOENT) {
    fatal_error("cannot remove " + name + " to resume the run: " + system_reason());
  }
}

}  // namespace

RunIdentity run_identity(const std::string& param_file, const RunParams& params) {
  std::string param_bytes;
  std::string data_bytes;
  if (!read_file_bytes(param_file, param_bytes)) fatal_error("cannot read the parameter file " + param_file);
  if (!read_file_bytes(params.datafile, data_bytes)) fatal_error("cannot read the data file " + params.datafile);
  std::string inputs = fingerprint("parameters", param_bytes) + " " + fingerprint("data", data_bytes);
  // The rates file's bytes too, when the run reads one: other rates make another chain.
  if (!params.locusrates.empty()) {
    std::string rate_bytes;
    if (!read_file_bytes(params.locusrates, rate_bytes)) fatal_error("cannot read the locus rates file " + params.locusrates);
    inputs += " " + fingerprint("rates", rate_bytes);
  }
  return {STEPCO_VERSION, inputs};
}

std::string checkpoint_name(const std::string& base_name) { return base_name + ".ckpt"; }

long long sync_output(OutFile& out) {
  out.flush();
  const int fd = ::fileno(out.get());
  if (::fsync(fd) != 0 && errno != EINVAL) fatal_error("cannot sync " + out.name() + ": " + system_reason());
  struct stat info;
  if (::fstat(fd, &info) != 0) fatal_error("cannot read the length of " + out.name() + ": " + system_reason());
  return static_cast<long long>(info.st_size);
}

void write_file_atomically(const std::string& name, const std::string& text) {
  const std::string temporary = name + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fatal_error("cannot create the checkpoint " + temporary + ": " + system_reason());
  const std::size_t half = text.size() / 2;
  write_all(fd, text.data(), half, temporary);
  test_delay();
  write_all(fd, text.data() + half, text.size() - half, temporary);
  if (::fsync(fd) != 0) {
    const std::string reason = system_reason();
    ::close(fd);
    fatal_error("cannot sync the checkpoint " + temporary + ": " + reason);
  }
  if (::close(fd) != 0) fatal_error("cannot write the checkpoint " + temporary + ": " + system_reason());
  test_delay();
  if (std::rename(temporary.c_str(), name.c_str()) != 0) {
    fatal_error("cannot rename the checkpoint " + temporary + " to " + name + ": " + system_reason());
  }
  sync_folder_of(name);
}

std::string checkpoint_text(const RunIdentity& identity, const RunProgress& progress, const Rng& rng,
                            const ChainState& chain, const std::vector<OutputMark>& outputs) {
  CheckpointRecord record;
  record.put("version", identity.version);
  record.put("inputs", identity.inputs);
  save_progress(record, progress);
  save_outputs(record, outputs);
  save_rng(record, rng);
  save_chain(record, chain);
  return record.text();
}

bool read_checkpoint(const std::string& base_name, const RunIdentity& identity, CheckpointRecord& record) {
  const std::string name = checkpoint_name(base_name);
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) return false;
  refuse_non_regular_file(name, "the checkpoint");
  std::string text;
  if (!read_file_bytes(name, text)) fatal_error("cannot read the checkpoint " + name);
  // The checksum comes first: a damaged file (cut short, or its line ends rewritten as
  // CR LF) must be called damaged, not taken at its damaged version line. Every version
  // writes the same framing (format line, fields, checksum line), so a whole file of
  // another version passes it and is then named by its version.
  record = CheckpointRecord::parse(text, name);
  if (record.get("version") != identity.version) {
    fatal_error("the checkpoint " + name + " was written by stepco " + record.get("version") + "; this is stepco " +
                identity.version + ", which cannot resume it (resume with that version, or remove " + name +
                " to start the run again)");
  }
  if (record.get("inputs") != identity.inputs) {
    fatal_error("the checkpoint " + name +
                " belongs to other inputs: the parameter file or the data file has changed since it was "
                "written (checkpoint: " +
                record.get("inputs") + "; now: " + identity.inputs + "); restore them, or remove " + name +
                " to start the run again");
  }
  return true;
}

void rewind_outputs(const std::string& base_name, const std::vector<OutputMark>& outputs,
                    const RunProgress& progress, const RunParams& params) {
  const std::string checkpoint = checkpoint_name(base_name);
  for (const OutputMark& mark : outputs) {
    struct stat info;
    if (::stat(mark.name.c_str(), &info) != 0) {
      fatal_error("cannot resume from " + checkpoint + ": the output " + mark.name + " is gone (" + system_reason() +
                  "); remove " + checkpoint + " to start the run again");
    }
    if (info.st_size < mark.bytes) {
      fatal_error("cannot resume from " + checkpoint + ": the output " + mark.name + " holds " +
                  std::to_string(info.st_size) + " bytes, fewer than the " + std::to_string(mark.bytes) +
                  " it held at the checkpoint; remove " + checkpoint + " to start the run again");
    }
    if (::truncate(mark.name.c_str(), static_cast<off_t>(mark.bytes)) != 0) {
      fatal_error("cannot cut " + mark.name + " back to its length at the checkpoint: " + system_reason());
    }
  }
  // The files written whole before the checkpoint are not written again: the starting
  // genealogy and the snapshots numbered below the checkpoint's counter must be there.
  std::vector<std::string> written = {base_name + ".iit"};
  for (int k = 1; k < progress.snapshot_counter; ++k) written.push_back(base_name + "." + std::to_string(k));
  for (const std::string& name : written) {
    struct stat info;
    if (::stat(name.c_str(), &info) != 0) {
      fatal_error("cannot resume from " + checkpoint + ": the output " + name + " is gone (" + system_reason() +
                  "); the run wrote it before the checkpoint and will not write it again: restore it, or remove " +
                  checkpoint + " to start the run again");
    }
  }
  // Snapshots numbered from the checkpoint's counter on were written after it.
  if (params.picgap > 0 && params.samples > 0) {
    for (int k = progress.snapshot_counter; k <= params.samples / params.picgap; ++k) {
      remove_if_present(base_name + "." + std::to_string(k));
    }
  }
  remove_if_present(base_name + ".end");
  remove_if_present(checkpoint + ".tmp");
}

void finish_checkpoints(const std::string& base_name, const std::vector<OutputMark>& outputs) {
  std::vector<std::string> names = {base_name + ".end"};
  for (const OutputMark& mark : outputs) names.push_back(mark.name);
  for (const std::string& name : names) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const int result = ::fsync(fd);
    const std::string reason = system_reason();
    ::close(fd);
    if (result != 0) fatal_error("cannot sync " + name + ": " + reason);
  }
  const std::string checkpoint = checkpoint_name(base_name);
  remove_if_present(checkpoint);
  remove_if_present(checkpoint + ".tmp");
}

}  // namespace stepco
