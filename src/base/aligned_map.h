#pragma once

#include <cstddef>

namespace quorvane::base {

// The size of a huge page, which the kernel can only use for memory aligned to it.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// A private anonymous read-write mapping of `length` bytes (a multiple of the page size) that
// starts on a huge-page boundary, or nullptr. Released with munmap(p, length).
char* map_huge_aligned(std::size_t length);

}  // namespace quorvane::base
