#include "base/value_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "base/aligned_map.h"
#include "base/warm_memory.h"

// Under the address sanitizer every block `new` makes keeps coming from its allocator, which checks
// it; the arenas then hold only values' own lists, maps and long strings.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_ARENA_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ARENA_NEW 0
#endif
#endif
#ifndef QUORVANE_ARENA_NEW
#define QUORVANE_ARENA_NEW 1
#endif

namespace quorvane::base {

namespace {

// Chunks start on a huge page and are whole huge pages, so that a chunk is found from any address
// inside it through one byte per huge page of the address space.
constexpr std::size_t GRANULE = HUGE_PAGE_BYTES;
constexpr int GRANULE_SHIFT = 21;
constexpr std::size_t MAX_GRANULES = 32;                           // the largest chunk: 64 MiB
constexpr std::uintptr_t ADDRESS_LIMIT = std::uintptr_t{1} << 47;  // user space without hints
// Blocks above this get a chunk of their own: a few large lists do not waste a chunk's tail.
// Lists and maps hold values and pairs of a string and a value, all of this alignment.
constexpr std::size_t ALIGN = 8;
constexpr std::size_t LARGE_BLOCK = std::size_t{256} << 10;
// What an arena takes from its chunks at a time (more when a block needs it). Threads building one
// tree carve their slabs from the same chunks, so the memory touched beyond what the tree uses is a
// slab's tail per thread: with eight threads and a tree in each of a folder's files, larger slabs
// left megabytes unused in every document.
constexpr std::size_t SLAB = std::size_t{64} << 10;
static_assert(SLAB <= LARGE_BLOCK && LARGE_BLOCK <= GRANULE - 64);
// What an arena adds to its chunk's count while it still hands out memory from it, so that frees
// on other threads can never bring the count to zero before the arena has said how many it made.
constexpr long HELD = std::numeric_limits<long>::max() / 2;
// The same for each slab an arena fills, above the number of blocks a slab can hold: a chunk has at
// most MAX_GRANULES * GRANULE / SLAB of them, far fewer than HELD / SLAB_HELD, and a slab holds at
// most LARGE_BLOCK / ALIGN blocks.
constexpr long SLAB_HELD = long{1} << 32;
// Memory handed over and not yet carved that the arenas keep at most, in pieces.
constexpr std::size_t MAX_SPARES = 1;
static_assert(LARGE_BLOCK / ALIGN < SLAB_HELD);

constexpr std::size_t round_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

// For each huge page of the address space, 0 when no chunk lies there, otherwise one more than
// the number of huge pages between it and its chunk's start. Reserved once, touched only where
// chunks lie; unread entries read as zero.
std::atomic<std::uint8_t*> granule_table{nullptr};
std::once_flag granule_table_once;

std::uint8_t* table() {
  std::call_once(granule_table_once, [] {
    void* p = mmap(nullptr, ADDRESS_LIMIT >> GRANULE_SHIFT, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED)
      granule_table.store(static_cast<std::uint8_t*>(p), std::memory_order_release);
  });
  return granule_table.load(std::memory_order_acquire);
}

std::atomic<std::size_t> mapped_chunks{0};
std::atomic<std::size_t> used_bytes{0};

thread_local ValueArena* current = nullptr;

constexpr bool ARENA_NEW = QUORVANE_ARENA_NEW != 0;

// Where a block comes from when no arena serves it. With `new` routed through the arenas, that is
// `malloc` itself, as the standard `new` does.
void* ordinary_allocate(std::size_t bytes) {
  if constexpr (!ARENA_NEW) return ::operator new(bytes);
  for (;;) {
    if (void* p = std::malloc(std::max<std::size_t>(bytes, 1))) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void ordinary_free(void* p, std::size_t bytes) noexcept {
  if constexpr (ARENA_NEW) {
    std::free(p);
  } else {
    ::operator delete(p, bytes);
  }
}

}  // namespace

struct Chunk {
  // Blocks not yet freed, plus HELD while slabs are still carved from the chunk and SLAB_HELD for
  // each slab an arena still fills.
  std::atomic<long> live;
  std::size_t bytes;
  std::atomic<std::size_t> used = 0;  // bytes handed out of the slabs arenas have finished with
};

namespace {

constexpr std::size_t HEADER = round_up(sizeof(Chunk), 16);

void mark(const Chunk* chunk, bool present) {
  std::uint8_t* entries = table();
  const auto first = reinterpret_cast<std::uintptr_t>(chunk) >> GRANULE_SHIFT;
  const std::size_t n = chunk->bytes / GRANULE;
  for (std::size_t i = 0; i < n; ++i) {
    std::atomic_ref<std::uint8_t>(entries[first + i])
        .store(present ? static_cast<std::uint8_t>(i + 1) : 0, std::memory_order_release);
  }
}

// A chunk in `bytes` of mapped memory at `start`, which starts on a huge page.
Chunk* make_chunk(char* start, std::size_t bytes) {
  auto* chunk = new (start) Chunk{HELD, bytes};
  mark(chunk, true);
  mapped_chunks.fetch_add(1, std::memory_order_relaxed);
  return chunk;
}

Chunk* map_chunk(std::size_t bytes, bool huge_pages) {
  if (table() == nullptr) return nullptr;
  char* start = map_huge_aligned(bytes);
  if (start == nullptr) return nullptr;
  const auto aligned = reinterpret_cast<std::uintptr_t>(start);
  if (aligned + bytes > ADDRESS_LIMIT) {
    munmap(reinterpret_cast<void*>(aligned), bytes);
    return nullptr;
  }
  if (huge_pages) madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return make_chunk(start, bytes);
}

// Memory handed over to the arenas and not yet a chunk: a list threaded through the memory itself,
// so that keeping it takes no allocation (which could come from the arena that is being given it).
struct Spare {
  Spare* next;
  std::size_t bytes;
};

void unmap_chunk(Chunk* chunk) {
  mark(chunk, false);
  used_bytes.fetch_sub(chunk->used.load(std::memory_order_relaxed), std::memory_order_relaxed);
  const std::size_t bytes = chunk->bytes;
  chunk->~Chunk();
  munmap(chunk, bytes);
  mapped_chunks.fetch_sub(1, std::memory_order_relaxed);
}

// The chunk holding `p`, or nullptr when `p` came from `operator new`.
Chunk* chunk_of(const void* p) {
  std::uint8_t* entries = granule_table.load(std::memory_order_acquire);
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  if (entries == nullptr || address >= ADDRESS_LIMIT) return nullptr;
  const std::size_t granule = address >> GRANULE_SHIFT;
  const std::uint8_t back =
      std::atomic_ref<std::uint8_t>(entries[granule]).load(std::memory_order_acquire);
  if (back == 0) return nullptr;
  return reinterpret_cast<Chunk*>((granule - (back - 1)) << GRANULE_SHIFT);
}

}  // namespace

// Where a source carves: a chunk it holds and the part of it not yet carved.
struct Room {
  Chunk* chunk = nullptr;
  char* next = nullptr;
  char* end = nullptr;

  std::size_t left() const { return static_cast<std::size_t>(end - next); }
};

// The chunks arenas carve their slabs from: the one being carved, and where, and the one
// before it while it has more room left: a block that does not fit what is left of a chunk starts
// the next one, and the slabs and blocks that follow still fill the rest of the previous, rather
// than a tree of long texts leaving a part of every chunk unused.
struct ValueArena::Source {
  Source(std::size_t chunk_bytes, bool huge_pages)
      : chunk_bytes(chunk_bytes), huge_pages(huge_pages) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    let_go();
    while (spares != nullptr) {
      Spare* spare = std::exchange(spares, spares->next);
      munmap(spare, spare->bytes);
    }
  }

  void adopt(char* memory, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    if (table() == nullptr || start % GRANULE != 0 || bytes % GRANULE != 0 || bytes == 0 ||
        start + bytes > ADDRESS_LIMIT) {
      munmap(memory, bytes);
      return;
    }
    std::lock_guard lock(mutex);
    // Room beyond what the tree is likely to take soon goes back to the system at once.
    if (spare_count == MAX_SPARES) {
      munmap(memory, bytes);
      return;
    }
    spares = ::new (memory) Spare{spares, bytes};
    ++spare_count;
  }

  // Gives `arena` a slab of at least `n` bytes (SLAB or `n`, whichever is larger, or what is left
  // of the chunk when less); false when no chunk could be had.
  bool carve(std::size_t n, ValueArena& arena) {
    std::lock_guard lock(mutex);
    used = std::chrono::steady_clock::now();
    Room* room = room_for(n);
    if (room == nullptr) return false;
    const std::size_t slab = std::min<std::size_t>(std::max(SLAB, n), room->left());
    room->chunk->live.fetch_add(SLAB_HELD, std::memory_order_relaxed);
    arena.chunk_ = room->chunk;
    arena.start_ = arena.next_ = room->next;
    arena.end_ = room->next + slab;
    room->next += slab;
    return true;
  }

  // One block of `n` bytes carved on its own from a chunk held (or a new one); nullptr when no
  // chunk could be had. Such blocks are carved from the end of the chunk down and slabs from its
  // start up, so that a block never lands between a slab and the rest after it: the slab's unused
  // end can still go back when its arena is done with it.
  void* carve_block(std::size_t n) {
    std::lock_guard lock(mutex);
    used = std::chrono::steady_clock::now();
    Room* room = room_for(n);
    if (room == nullptr) return nullptr;
    room->end -= n;
    void* p = room->end;
    room->chunk->live.fetch_add(1, std::memory_order_relaxed);
    room->chunk->used.fetch_add(n, std::memory_order_relaxed);
    used_bytes.fetch_add(n, std::memory_order_relaxed);
    return p;
  }

  // The unused end of a slab an arena is done with, [from, to), goes back to its chunk when it is
  // the last slab carved from it, for the next slab to start there: a tree that ends in a slab of
  // a shared chunk leaves none of it unused.
  void give_back_tail(const Chunk* of, char* from, char* to) {
    std::lock_guard lock(mutex);
    for (Room& room : rooms) {
      if (room.chunk == of && room.next == to) room.next = from;
    }
  }

  // Memory handed over and not carved yet goes back to the system.
  void drop_spares() {
    Spare* dropped = nullptr;
    {
      std::lock_guard lock(mutex);
      dropped = std::exchange(spares, nullptr);
      spare_count = 0;
    }
    while (dropped != nullptr) {
      Spare* spare = std::exchange(dropped, dropped->next);
      munmap(spare, spare->bytes);
    }
  }

  // What a source shared by many trees keeps between them: its chunks go (once their blocks are
  // freed) and its spares go back, unless a tree took memory since `unused_since`. Whether it
  // still keeps anything.
  bool let_go_unless_used(std::chrono::steady_clock::time_point unused_since) {
    {
      std::lock_guard lock(mutex);
      if (rooms[0].chunk == nullptr && rooms[1].chunk == nullptr && spares == nullptr) {
        return false;
      }
      if (used >= unused_since) return true;
      let_go();
    }
    drop_spares();
    return false;
  }

  // The room `n` bytes are carved from: the current chunk's, else the previous one's, else a new
  // chunk's (memory handed over first, else a new mapping), the fuller of the two held before it
  // let go. nullptr when no chunk could be had. Under the lock.
  Room* room_for(std::size_t n) {
    if (rooms[0].left() >= n) return &rooms[0];
    if (rooms[1].left() >= n) return &rooms[1];
    Chunk* chunk = nullptr;
    if (spares != nullptr) {
      Spare* spare = std::exchange(spares, spares->next);
      --spare_count;
      chunk = make_chunk(reinterpret_cast<char*>(spare), spare->bytes);
    } else {
      chunk = map_chunk(chunk_bytes, huge_pages);
    }
    if (chunk == nullptr) return nullptr;
    if (rooms[0].left() > rooms[1].left()) std::swap(rooms[0], rooms[1]);
    let_go(rooms[0]);
    rooms[0].chunk = chunk;
    rooms[0].next = reinterpret_cast<char*>(chunk) + HEADER;
    rooms[0].end = reinterpret_cast<char*>(chunk) + chunk->bytes;
    return &rooms[0];
  }

  // No more slabs from the chunks held: each goes once its slabs are done and their blocks freed.
  void let_go() {
    for (Room& room : rooms) let_go(room);
  }

  static void let_go(Room& room) {
    if (room.chunk == nullptr) return;
    if (room.chunk->live.fetch_sub(HELD, std::memory_order_acq_rel) == HELD) {
      unmap_chunk(room.chunk);
    }
    room = Room{};
  }

  const std::size_t chunk_bytes;
  const bool huge_pages;
  std::mutex mutex;
  Room rooms[2];  // the chunk being carved, and the one before it
  Spare* spares = nullptr;
  std::size_t spare_count = 0;
  std::chrono::steady_clock::time_point used;  // when a slab or block was last carved
};

namespace {

// The source the arenas for trees read from files share, made with the first of them; never
// destroyed, since the thread that lets its chunks go may outlive the static objects.
std::atomic<const ValueArena::Source*> shared_made{nullptr};

const std::shared_ptr<ValueArena::Source>& shared_source() {
  static const auto* const source = [] {
    auto* made = new std::shared_ptr<ValueArena::Source>(
        std::make_shared<ValueArena::Source>(GRANULE, true));
    shared_made.store(made->get(), std::memory_order_release);
    return made;
  }();
  return *source;
}

bool let_go_of_shared(std::chrono::steady_clock::time_point unused_since) {
  return shared_source()->let_go_unless_used(unused_since);
}

}  // namespace

ValueArena::ValueArena(std::size_t chunk_bytes)
    : source_(std::make_shared<Source>(
          std::clamp(round_up(chunk_bytes, GRANULE), GRANULE, MAX_GRANULES * GRANULE),
          chunk_bytes >= GRANULE)) {}

ValueArena::ValueArena(SharedChunks) : source_(shared_source()) {}

ValueArena::~ValueArena() {
  retire();
  // Compared with what was made rather than asked for: a destructor must not make it.
  if (source_.get() == shared_made.load(std::memory_order_acquire)) {
    // Text pages handed over and not needed by this tree would only raise the peak of the next.
    source_->drop_spares();
    keep_warm(let_go_of_shared);
  }
}

void ValueArena::retire() {
  if (chunk_ == nullptr) return;
  const auto used = static_cast<std::size_t>(next_ - start_);
  source_->give_back_tail(chunk_, next_, end_);
  chunk_->used.fetch_add(used, std::memory_order_relaxed);
  used_bytes.fetch_add(used, std::memory_order_relaxed);
  // Frees seen so far are already taken off; what is left is the blocks still alive.
  const long settle = handed_ - SLAB_HELD;
  if (chunk_->live.fetch_add(settle, std::memory_order_acq_rel) + settle == 0) unmap_chunk(chunk_);
  chunk_ = nullptr;
  start_ = next_ = end_ = nullptr;
  handed_ = 0;
}

void* ValueArena::take(std::size_t bytes) {
  const std::size_t n = round_up(std::max<std::size_t>(bytes, 1), ALIGN);
  if (static_cast<std::size_t>(end_ - next_) < n) {
    // A block of a good part of a slab that does not fit what is left of this one is carved on
    // its own, and the slab goes on serving small blocks: retiring it would leave its rest unused
    // for every such block (a file of long texts left megabytes so).
    if (n > SLAB / 4) {
      if (void* p = source_->carve_block(n)) return p;
      return ordinary_allocate(bytes);
    }
    retire();
    if (!source_->carve(n, *this)) return ordinary_allocate(bytes);
  }
  void* p = next_;
  next_ += n;
  ++handed_;
  return p;
}

void ValueArena::adopt(char* memory, std::size_t bytes) {
  source_->adopt(memory, bytes);
}

std::size_t ValueArena::chunks_mapped() {
  return mapped_chunks.load(std::memory_order_relaxed);
}

std::size_t ValueArena::bytes_in_chunks() {
  return used_bytes.load(std::memory_order_relaxed);
}

bool ValueArena::holds_strings() {
  return ARENA_NEW;
}

ValueArena::Use::Use(ValueArena& arena) : previous_(std::exchange(current, &arena)) {}

ValueArena::Use::~Use() {
  current = previous_;
}

ValueArena::Outside::Outside() : previous_(std::exchange(current, nullptr)) {}

ValueArena::Outside::~Outside() {
  current = previous_;
}

namespace {

// A block too large for a slab, made while a tree is built: on its own in a chunk of whole huge
// pages, the huge pages it fills advised as such (one fault each where small pages take 512) and
// the part of one at its end left in small pages, so nothing beyond the block is touched. It goes
// when the block is freed, like any chunk whose last block goes.
void* large_block(std::size_t bytes) {
  if (table() == nullptr || bytes > ADDRESS_LIMIT) return nullptr;
  const std::size_t total = round_up(HEADER + bytes, GRANULE);
  char* start = map_huge_aligned(total);
  if (start == nullptr) return nullptr;
  if (reinterpret_cast<std::uintptr_t>(start) + total > ADDRESS_LIMIT) {
    munmap(start, total);
    return nullptr;
  }
  const std::size_t whole = (HEADER + bytes) / GRANULE * GRANULE;
  if (whole > 0) madvise(start, whole, MADV_HUGEPAGE);
  auto* chunk = new (start) Chunk{1, total};
  chunk->used.store(bytes, std::memory_order_relaxed);
  used_bytes.fetch_add(bytes, std::memory_order_relaxed);
  mark(chunk, true);
  mapped_chunks.fetch_add(1, std::memory_order_relaxed);
  return start + HEADER;
}

}  // namespace

void* allocate_tree_memory(std::size_t bytes) {
  if (current != nullptr) {
    if (bytes <= LARGE_BLOCK) return current->take(bytes);
    if (void* p = large_block(bytes)) return p;
  }
  return ordinary_allocate(bytes);
}

void free_tree_memory(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (Chunk* chunk = chunk_of(p)) {
    if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1) unmap_chunk(chunk);
    return;
  }
  ordinary_free(p, bytes);
}

}  // namespace quorvane::base

// Every `new` of the program goes through the arenas, so that a string's text made while a tree is
// read lies in the tree's chunks beside its lists and maps. Arrays, the sized and the nothrow forms
// come here through the library's own definitions; aligned forms keep the library's.
#if QUORVANE_ARENA_NEW
void* operator new(std::size_t bytes) {
  return quorvane::base::allocate_tree_memory(bytes);
}
void operator delete(void* p) noexcept {
  quorvane::base::free_tree_memory(p, 0);
}
void operator delete(void* p, std::size_t bytes) noexcept {
  quorvane::base::free_tree_memory(p, bytes);
}
#endif
