// SPDX-License-Identifier: GPL-2.0-or-later
// Running independent tasks on the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace stepco::summary {

// Runs task(0..count-1) on up to hardware_concurrency threads (and at most max_workers,
// when given); the first exception thrown by a task (in task order) is rethrown here
// once all have ended.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t max_workers = 0);

}  // namespace stepco::summary
