#pragma once

#include <cstddef>

namespace quorvane::base {

// Where the members of every list and map come from and go back to: the calling thread's value
// arena while it uses one (value_arena.h), the ordinary allocator otherwise or for a large block.
// Freeing finds the owner by address, so any thread may free any block.
void* allocate_tree_memory(std::size_t bytes);
void free_tree_memory(void* p, std::size_t bytes) noexcept;

}  // namespace quorvane::base
