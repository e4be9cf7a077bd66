#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "base/aligned_map.h"
#include "luasv/plain_allocator.h"

// The reader's waiting room: a stack of elements kept in blocks that never move, so that pushing
// never relocates what is already there (the fields of a table with a million entries are not
// copied again and again as the stack grows), and a reference to an element stays good while
// elements are pushed above it. Blocks double in size: the first ones are small pieces of the heap,
// which a small file's read reuses from the last one, and the large ones lie in huge pages of their
// own, which go back to the system as a large table's elements are taken out, so that a table and
// the value built from it are not both held at full size. Internal to the reader.
namespace quorvane::luasv::detail {

template <class T>
class Stack {
 public:
  Stack() = default;
  Stack(Stack&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        size_(std::exchange(other.size_, 0)),
        dirty_(std::exchange(other.dirty_, 0)) {
    other.forget_top();
  }
  Stack& operator=(Stack&& other) noexcept {
    if (this != &other) {
      Stack old(std::move(*this));
      blocks_ = std::move(other.blocks_);
      size_ = std::exchange(other.size_, 0);
      dirty_ = std::exchange(other.dirty_, 0);
      forget_top();
      other.forget_top();
    }
    return *this;
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() {
    truncate(0);
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      if (mapped(b)) {
        munmap(blocks_[b], mapped_bytes(b));
      } else {
        std::free(blocks_[b]);
      }
    }
  }

  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) {
    const std::size_t b = block_of(i);
    return blocks_[b][i - first_of(b)];
  }
  T& back() { return (*this)[size_ - 1]; }
  // The `n` elements from `from` on, when they lie in one block; nullptr otherwise.
  T* contiguous(std::size_t from, std::size_t n) {
    const std::size_t b = block_of(from);
    if (n == 0 || block_of(from + n - 1) != b) return nullptr;
    return blocks_[b] + (from - first_of(b));
  }

  // Every field of a file passes through here: while the block the stack ends in has room, a push
  // is a placement and two increments.
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (top_ != top_end_) [[likely]] {
      T* at = top_++;
      ::new (static_cast<void*>(at)) T(std::forward<Args>(args)...);
      ++size_;
      return *at;
    }
    return emplace_in_next_block(std::forward<Args>(args)...);
  }

  void pop_back() {
    --size_;
    (*this)[size_].~T();
    forget_top();
  }

  // Destroys the elements from `n` on, the last first, a block at a time.
  void truncate(std::size_t n) {
    while (size_ > n) {
      const std::size_t b = block_of(size_ - 1);
      const std::size_t first = std::max(n, first_of(b));
      for (std::size_t i = size_ - first_of(b); i-- > first - first_of(b);) blocks_[b][i].~T();
      size_ = first;
    }
    forget_top();
    trim();
  }

  // Takes the elements from `from` on out in order, each destroyed once the next is asked for;
  // the large blocks passed go back to the system as the drain leaves them. Afterwards the stack
  // ends at `from`.
  class Drain {
   public:
    Drain(Stack& stack, std::size_t from) : stack_(stack), from_(from), next_(from) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() {
      if (next_ > from_) stack_[next_ - 1].~T();
      // Whatever was not taken is destroyed too.
      while (next_ < stack_.size_) stack_[next_++].~T();
      stack_.size_ = from_;
      stack_.forget_top();
      stack_.trim();
    }

    // Within a block and between two looks at what can go back, the next element is the one after
    // the last, and only the last needs destroying.
    T& next() {
      if (at_ != at_end_ && plain_ != 0) [[likely]] {
        at_[-1].~T();
        --plain_;
        ++next_;
        return *at_++;
      }
      return next_with_look();
    }

   private:
    T& next_with_look() {
      if (next_ > from_) {
        stack_[next_ - 1].~T();
        // A huge page's worth passed: what was passed of the block goes back, whole huge pages
        // of it, unless the stack keeps the block anyway.
        if ((next_ - from_) % PER_HUGE_PAGE == 0) {
          const std::size_t b = block_of(next_ - 1);
          if (b > block_of(from_) + 1) stack_.give_back(b, next_ - first_of(b));
        }
        const std::size_t b = block_of(next_);
        if (next_ == first_of(b) && b - 1 > block_of(from_) + 1) {
          stack_.give_back(b - 1, capacity_of(b - 1));
        }
      }
      const std::size_t b = block_of(next_);
      T& element = stack_.blocks_[b][next_ - first_of(b)];
      at_ = &element + 1;
      at_end_ = stack_.blocks_[b] + capacity_of(b);
      ++next_;
      const std::size_t into_page = (next_ - from_) % PER_HUGE_PAGE;
      plain_ = into_page == 0 ? 0 : PER_HUGE_PAGE - into_page;
      return element;
    }

    Stack& stack_;
    std::size_t from_;
    std::size_t next_;
    T* at_ = nullptr;        // the element after the last taken, within its block
    T* at_end_ = nullptr;    // the end of that block
    std::size_t plain_ = 0;  // elements that may still be taken before the next look
  };

 private:
  // The first two blocks hold FIRST elements each, and each one after holds as many as all
  // before it.
  static constexpr std::size_t FIRST_SHIFT = 8;
  static constexpr std::size_t FIRST = std::size_t{1} << FIRST_SHIFT;
  static constexpr std::size_t PER_HUGE_PAGE = base::HUGE_PAGE_BYTES / sizeof(T);

  static std::size_t block_of(std::size_t i) {
    return static_cast<std::size_t>(std::bit_width(i >> FIRST_SHIFT));
  }
  static std::size_t first_of(std::size_t b) { return b == 0 ? 0 : FIRST << (b - 1); }
  static std::size_t capacity_of(std::size_t b) { return b == 0 ? FIRST : FIRST << (b - 1); }
  static std::size_t bytes_of(std::size_t b) { return capacity_of(b) * sizeof(T); }
  // Blocks of most of a huge page or more are mapped on their own, in huge pages.
  static bool mapped(std::size_t b) { return bytes_of(b) >= base::HUGE_PAGE_BYTES / 4 * 3; }
  static std::size_t mapped_bytes(std::size_t b) {
    return (bytes_of(b) + base::HUGE_PAGE_BYTES - 1) / base::HUGE_PAGE_BYTES *
           base::HUGE_PAGE_BYTES;
  }

  template <class... Args>
  [[gnu::noinline]] T& emplace_in_next_block(Args&&... args) {
    const std::size_t b = block_of(size_);
    if (b == blocks_.size()) add_block();
    if (b >= dirty_) dirty_ = b + 1;
    T* at = &blocks_[b][size_ - first_of(b)];
    ::new (static_cast<void*>(at)) T(std::forward<Args>(args)...);
    ++size_;
    top_ = at + 1;
    top_end_ = blocks_[b] + capacity_of(b);
    return *at;
  }

  // The end moved some other way than by a push: the next push finds its place again.
  void forget_top() { top_ = top_end_ = nullptr; }

  void add_block() {
    const std::size_t b = blocks_.size();
    void* p = nullptr;
    if (mapped(b)) {
      p = base::map_huge_aligned(mapped_bytes(b));
      if (p != nullptr) madvise(p, mapped_bytes(b), MADV_HUGEPAGE);
    } else {
      p = std::malloc(bytes_of(b));
    }
    if (p == nullptr) throw std::bad_alloc();
    try {
      blocks_.push_back(static_cast<T*>(p));
    } catch (...) {
      if (mapped(b)) {
        munmap(p, mapped_bytes(b));
      } else {
        std::free(p);
      }
      throw;
    }
  }

  // Gives back the large blocks that were written and lie beyond the end, keeping the one after
  // the block the stack ends in, so that a stack that moves back and forth across a block's edge
  // does not give memory back and take it again each time.
  void trim() {
    const std::size_t keep = block_of(size_) + 2;
    while (dirty_ > keep) give_back(--dirty_);
  }

  void give_back(std::size_t b) { give_back(b, capacity_of(b)); }

  // Gives back the whole huge pages among the first `n` elements of block `b`.
  void give_back(std::size_t b, std::size_t n) {
    if (!mapped(b)) return;
    const std::size_t bytes = n == capacity_of(b)
                                  ? mapped_bytes(b)
                                  : n * sizeof(T) / base::HUGE_PAGE_BYTES * base::HUGE_PAGE_BYTES;
    if (bytes > 0) madvise(blocks_[b], bytes, MADV_DONTNEED);
  }

  std::vector<T*, PlainAllocator<T*>> blocks_;
  std::size_t size_ = 0;
  std::size_t dirty_ = 0;  // blocks from this one on hold no memory
  T* top_ = nullptr;       // where the next push goes, while its block has room
  T* top_end_ = nullptr;   // the end of that block
};

}  // namespace quorvane::luasv::detail
