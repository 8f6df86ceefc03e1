// SPDX-License-Identifier: GPL-2.0-or-later
// The memory a process may count on, for refusing sizes that cannot fit before they are
// allocated.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "core/core.hpp"

namespace stepco {

unsigned long long available_memory_bytes() {
  unsigned long long bytes = std::numeric_limits<unsigned long long>::max();
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    bytes = std::min<unsigned long long>(bytes, limit.rlim_cur);
  }
  return bytes;
}

}  // namespace stepco
