// Counts heap allocations of the test program so a test can show that the moves
// allocate nothing. Kept apart from the tests so no container code is inlined next to
// the replaced operators.
#include <atomic>
#include <cstdlib>
#include <new>

#include "fixtures.hpp"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

long stepco::testing::allocation_count() { return g_allocations.load(); }
