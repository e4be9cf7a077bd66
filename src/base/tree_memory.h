#pragma once

#include <cstddef>

namespace quorvane::base {

// Where the members of every list and map, and the bytes of every string too long to sit inside
// its value, come from and go back to: the calling thread's value arena while it uses one
// (value_arena.h; a large block in memory of its own), the ordinary allocator otherwise.
// Freeing finds the owner by address, so any thread may free any block.
void* allocate_tree_memory(std::size_t bytes);
void free_tree_memory(void* p, std::size_t bytes) noexcept;

}  // namespace quorvane::base
