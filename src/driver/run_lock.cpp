// SPDX-License-Identifier: GPL-2.0-or-later
// The run lock: the settings file of an output base is held under an exclusive flock for
// the whole run. The system drops the lock when the file is closed or the process dies,
// however it dies, so there is no stale lock file to clean up, and the lock needs no file
// of its own beside the outputs.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/outputs.hpp"

namespace stepco {

OutFile open_locked_settings_file(const std::string& par_name, const std::string& base_name, bool truncate,
                                  const std::string& open_failure_message) {
  // Opened without O_TRUNC: a run that finds the lock taken must leave the other run's
  // file as it is.
  const int fd = ::open(par_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? 0 : O_APPEND), 0666);
  if (fd < 0) fatal_error(open_failure_message + "\n" + par_name + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      fatal_error("another run is writing to the output base " + base_name + " (its settings file " + par_name +
                  " is locked); choose another output name or wait for that run to end");
    }
    fatal_error("cannot lock the settings file " + par_name + ": " + std::strerror(error));
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    fatal_error(open_failure_message + "\n" + par_name + ": " + std::strerror(error));
  }
  std::FILE* file = ::fdopen(fd, truncate ? "w" : "a");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    fatal_error(open_failure_message + "\n" + par_name + ": " + std::strerror(error));
  }
  return OutFile::adopt(file, par_name);
}

}  // namespace stepco
