// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/common/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace stepco::summary {

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t max_workers) {
  std::size_t workers = std::min<std::size_t>(count, std::thread::hardware_concurrency());
  if (max_workers > 0) workers = std::min(workers, max_workers);
  workers = std::max<std::size_t>(1, workers);
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(count);
  auto work = [&] {
    for (std::size_t k; (k = next++) < count;) {
      try {
        task(k);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace stepco::summary
