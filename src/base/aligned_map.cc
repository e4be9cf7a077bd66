#include "base/aligned_map.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorvane::base {

char* map_huge_aligned(std::size_t length) {
  // One huge page more than asked, then the unaligned head and the tail are given back.
  void* p = mmap(nullptr, length + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const auto aligned = (start + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (aligned > start) munmap(p, aligned - start);
  const std::size_t tail = start + length + HUGE_PAGE_BYTES - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace quorvane::base
