// Heap allocations of the whole test program, counted by the replaced operator new of
// alloc_counter.cpp (linked into the suites that show a hot path allocates nothing).
#pragma once
#include <cstddef>

std::size_t allocation_count();
