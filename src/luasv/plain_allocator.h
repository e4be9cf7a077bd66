#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#include "base/aligned_map.h"

// The allocator of the reader's own working memory (the fields of open tables, the order of a
// table's keys): never the document's chunks, which the thread that reads may be filling meanwhile
// (see base::ValueArena), and large blocks straight from the system, in huge pages, so that they
// go back to it the moment they are freed. Internal to the reader.
namespace quorvane::luasv::detail {

template <class T>
struct PlainAllocator {
  using value_type = T;

  // From this size on a block is mapped on its own rather than taken from the heap.
  static constexpr std::size_t MAPPED_FROM = std::size_t{1} << 20;

  PlainAllocator() = default;
  template <class U>
  PlainAllocator(const PlainAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (bytes >= MAPPED_FROM) {
      // In whole huge pages: one page fault each instead of 512.
      p = base::map_huge_aligned(mapped_bytes(bytes));
      if (p != nullptr) madvise(p, mapped_bytes(bytes), MADV_HUGEPAGE);
    } else {
      p = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= MAPPED_FROM) {
      munmap(p, mapped_bytes(n * sizeof(T)));
    } else {
      std::free(p);
    }
  }

  friend bool operator==(const PlainAllocator&, const PlainAllocator&) { return true; }

 private:
  static std::size_t mapped_bytes(std::size_t bytes) {
    return (bytes + base::HUGE_PAGE_BYTES - 1) / base::HUGE_PAGE_BYTES * base::HUGE_PAGE_BYTES;
  }
};

}  // namespace quorvane::luasv::detail
