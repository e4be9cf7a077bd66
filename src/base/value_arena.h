#pragma once

#include <cstddef>
#include <memory>

#include "base/tree_memory.h"

// Memory for a value tree built in one go (a large file read into values). While a thread uses an
// arena, every block it gets from `new` (the members of lists and maps, the text of strings too
// long to sit inside their string) comes from large chunks taken from the system for arenas alone
// (that one's own, or those the arenas share), by bumping a pointer, instead of one `malloc` each
// (a block of more than 256 KB in a chunk of its own, in huge pages as far as it fills them). A
// chunk goes back to the system as soon as the last block in it is freed, whichever thread frees
// it: dropping the tree hands its memory back, and a value moved out of the tree keeps the chunks
// it lies in (the rule for values that leave their tree: they take their memory with them).
// Everything else about values is unchanged: freeing, growing and copying work as for any list, map
// or string, and what a thread makes while it uses no arena comes from `malloc`. A thread keeps an
// arena in use only while it builds the tree: anything else it allocates meanwhile should be gone
// by the end, or it holds a chunk. Under the address sanitizer `new` keeps the sanitizer's
// allocator and the arenas hold only what values allocate themselves: their lists, maps and long
// strings.
namespace quorvane::base {

class ValueArena {
 public:
  // Chunks of about `chunk_bytes` (rounded to whole huge pages), touched only as they fill; in
  // huge pages when `chunk_bytes` is at least one, in small ones otherwise, so that a small tree
  // is not given a huge page it would barely use.
  explicit ValueArena(std::size_t chunk_bytes);
  // For trees read from files: an arena that takes its slabs from chunks of one huge page which
  // every arena made so shares, tree after tree and thread beside thread. A folder of files read
  // one after another then fills huge pages already there, where chunks of each tree's own left
  // the end of a chunk unused per tree, or took small pages that fault in one at a time (in a
  // virtual machine tens of microseconds each). The chunks being filled are kept from one tree to
  // the next and let go once no tree has taken memory for a while (base/warm_memory.h); like any
  // chunk, one goes back to the system once the last block in it is freed, whichever tree that
  // block was part of.
  struct SharedChunks {};
  explicit ValueArena(SharedChunks);
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;
  // The arena lets go of its slab; what was made from it stays valid.
  ~ValueArena();

  // Makes the calling thread's new lists and maps come from `arena` until the scope ends.
  class Use {
   public:
    explicit Use(ValueArena& arena);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();

   private:
    ValueArena* previous_;
  };

  // Makes the calling thread's new lists and maps ordinary ones until the scope ends, whatever
  // arena is in use: for what outlives the tree being built (threads kept for the process, their
  // queues), which would otherwise hold one of its chunks for good.
  class Outside {
   public:
    Outside();
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;
    ~Outside();

   private:
    ValueArena* previous_;
  };

  // Takes memory that the caller mapped and has finished with (whole huge pages starting on one,
  // such as the pages of a file's text already read) as room for this arena and those sharing
  // its chunks,
  // used before any new chunk is mapped: the tree then fills pages already there instead of fresh
  // ones the system must find and clear. It is unmapped once no block in it lives. Any thread may
  // hand memory over.
  void adopt(char* memory, std::size_t bytes);

  // How many chunks are held from the system now, from every arena, and the bytes handed out of
  // those an arena has finished filling (for tests and benchmarks).
  static std::size_t chunks_mapped();
  static std::size_t bytes_in_chunks();
  // Whether the text of a `std::string` comes from the arenas in this build (not under the address
  // sanitizer; a value's own long strings always do).
  static bool holds_strings();

  struct Source;  // the chunks arenas carve their slabs from (internal)

 private:
  friend void* allocate_tree_memory(std::size_t bytes);

  void* take(std::size_t bytes);
  void retire();

  std::shared_ptr<Source> source_;  // the chunks, shared with other arenas or not
  struct Chunk* chunk_ = nullptr;   // the chunk of the current slab
  char* start_ = nullptr;           // the current slab
  char* next_ = nullptr;
  char* end_ = nullptr;
  long handed_ = 0;  // allocations made from the current slab
};

}  // namespace quorvane::base
