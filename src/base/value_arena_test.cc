#include "base/value_arena.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/value.h"
#include "base/warm_memory.h"

namespace quorvane::base {
namespace {

// A tree of `n` maps, each with a list and a long string, as a reader would build it.
Value build_tree(int n) {
  List rows;
  for (int i = 0; i < n; ++i) {
    Map row;
    row.append("id", Value(i));
    row.append("items", Value(List{Value(i), Value(i + 1), Value("a text longer than sixteen")}));
    rows.push_back(Value(std::move(row)));
  }
  Map top;
  top.append("rows", Value(std::move(rows)));
  return Value(std::move(top));
}

void expect_row(const Value& row, int i) {
  ASSERT_TRUE(row.is_map());
  ASSERT_NE(row.get("id"), nullptr);
  EXPECT_EQ(row.get("id")->as_int(), i);
  const List* items = row.get_list("items");
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[1].as_int(), i + 1);
  EXPECT_EQ((*items)[2].as_string(), "a text longer than sixteen");
}

// Lists and maps made under an arena come from its chunks, and the chunks go back to the system
// when the last of them is freed, on whichever thread and in whichever order; a part moved out of
// the tree keeps its memory and stays valid after the rest of the tree and the arena are gone.
TEST(ValueArenaTest, ATreeHandsItsChunksBackAndAMovedPartOutlivesIt) {
  const std::size_t before = ValueArena::chunks_mapped();
  Value tree;
  {
    ValueArena arena(std::size_t{4} << 20);
    ValueArena::Use use(arena);
    tree = build_tree(40000);  // several chunks' worth
  }
  EXPECT_GE(ValueArena::chunks_mapped(), before + 2);

  Value kept = std::move(tree.get("rows")->as_list()[12345]);
  Value copied = tree.get("rows")->as_list()[777];  // made here, with no arena in use
  // Grown after the arena is gone: the list's new memory is the ordinary kind.
  List& last = tree.get("rows")->as_list().back().get("items")->as_list();
  for (int i = 0; i < 100; ++i) last.push_back(Value(i));
  std::thread([moved = std::move(tree)]() mutable { moved = Value(); }).join();
  EXPECT_LE(ValueArena::chunks_mapped(), before + 2) << "only the moved part's chunks are held";

  expect_row(kept, 12345);
  expect_row(copied, 777);
  kept = Value();
  EXPECT_EQ(ValueArena::chunks_mapped(), before);
}

// Each thread fills an arena of its own; a tree built on a worker and freed on another thread, and
// trees mixing blocks of several arenas with ordinary ones, free cleanly.
TEST(ValueArenaTest, TreesFromSeveralThreadsMixAndFreeAnywhere) {
  const std::size_t before = ValueArena::chunks_mapped();
  Value from_worker;
  std::thread([&] {
    ValueArena arena(1);
    ValueArena::Use use(arena);
    from_worker = build_tree(3000);
  }).join();
  Value mixed;
  {
    ValueArena arena(1);
    ValueArena::Use use(arena);
    mixed = build_tree(10);
    // Nested use: the inner arena serves while it is in use, the outer one again afterwards.
    ValueArena inner(1);
    {
      ValueArena::Use inner_use(inner);
      mixed.get("rows")->as_list().push_back(std::move(from_worker.get("rows")->as_list()[5]));
    }
    mixed.get("rows")->as_list().push_back(build_tree(2));
  }
  EXPECT_GT(ValueArena::chunks_mapped(), before);
  expect_row(mixed.get("rows")->as_list()[10], 5);
  from_worker = Value();
  expect_row(mixed.get("rows")->as_list()[10], 5);
  EXPECT_EQ(mixed.get("rows")->as_list()[11].get("rows")->as_list().size(), 2u);
  mixed = Value();
  EXPECT_EQ(ValueArena::chunks_mapped(), before);
}

// Arenas that share chunks carve their slabs from the same huge pages, tree after tree and thread
// beside thread: six threads' small trees and thirty more made one after another share one chunk
// (a tree that ends in a slab gives the slab's unused end back for the next). The chunk being
// filled is kept between trees; once let go, it goes back when every tree in it is freed, in any
// order and on any thread.
TEST(ValueArenaTest, SharedChunksServeTreeAfterTreeAndGoBackWhenLetGo) {
  give_back_warm_memory();
  const std::size_t before = ValueArena::chunks_mapped();
  constexpr int THREADS = 6;
  std::vector<Value> trees(THREADS);
  trees.reserve(THREADS + 30);  // made here: growing it where an arena is in use would take room
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      ValueArena arena(ValueArena::SharedChunks{});
      ValueArena::Use use(arena);
      trees[static_cast<std::size_t>(t)] = build_tree(200 + t);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 30; ++i) {
    ValueArena arena(ValueArena::SharedChunks{});
    ValueArena::Use use(arena);
    trees.push_back(build_tree(10));
  }
  EXPECT_EQ(ValueArena::chunks_mapped(), before + 1) << "one chunk for all the trees";
  for (std::size_t t : {3u, 0u, 5u}) trees[t] = Value();
  for (std::size_t t : {1u, 2u, 4u}) {
    std::thread([moved = std::move(trees[t])]() mutable { moved = Value(); }).join();
  }
  trees.resize(THREADS);
  EXPECT_EQ(ValueArena::chunks_mapped(), before + 1) << "kept for the next tree";
  {
    ValueArena arena(ValueArena::SharedChunks{});
    ValueArena::Use use(arena);
    trees[0] = build_tree(3);
  }
  give_back_warm_memory();
  EXPECT_EQ(ValueArena::chunks_mapped(), before + 1) << "the last tree holds the chunk";
  expect_row(trees[0].get("rows")->as_list()[2], 2);
  trees[0] = Value();
  EXPECT_EQ(ValueArena::chunks_mapped(), before);
}

// A block that does not fit what is left of a shared chunk starts the next one, and the blocks
// after it still fill the rest of the previous: eighteen lists of 200 KB and one of 250 KB after
// the first nine take two chunks of 2 MB, where leaving each chunk's rest unused took three.
TEST(ValueArenaTest, ABlockThatDoesNotFitLeavesTheRestOfItsChunkForTheNext) {
  give_back_warm_memory();
  const std::size_t before = ValueArena::chunks_mapped();
  constexpr std::size_t ITEMS = (200 << 10) / sizeof(Value);
  std::vector<List> lists;
  lists.reserve(20);
  {
    ValueArena arena(ValueArena::SharedChunks{});
    ValueArena::Use use(arena);
    auto add = [&](std::size_t items) { lists.emplace_back().reserve(items); };
    for (int i = 0; i < 9; ++i) add(ITEMS);
    add(ITEMS * 5 / 4);
    for (int i = 0; i < 9; ++i) add(ITEMS);
  }
  EXPECT_EQ(ValueArena::chunks_mapped(), before + 2);
  lists.clear();
  give_back_warm_memory();
  EXPECT_EQ(ValueArena::chunks_mapped(), before);
}

// With nothing asking for memory, the shared chunks go back to the system by themselves.
TEST(ValueArenaTest, SharedChunksGoBackOnceIdle) {
  give_back_warm_memory();
  const std::size_t before = ValueArena::chunks_mapped();
  {
    ValueArena arena(ValueArena::SharedChunks{});
    ValueArena::Use use(arena);
    Value tree = build_tree(100);
  }
  EXPECT_EQ(ValueArena::chunks_mapped(), before + 1);
  const auto deadline = std::chrono::steady_clock::now() + 10 * KEEP_WARM_FOR;
  while (ValueArena::chunks_mapped() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(KEEP_WARM_FOR / 10);
  }
  EXPECT_EQ(ValueArena::chunks_mapped(), before);
}

// What is made while an arena is in use but outside it (a thread's kept queue, say) is ordinary
// memory and holds no chunk; the arena serves again once the scope ends.
TEST(ValueArenaTest, WhatIsMadeOutsideTheArenaInUseHoldsNoChunk) {
  const std::size_t before = ValueArena::chunks_mapped();
  List outside_list;
  List inside_list;
  {
    ValueArena arena(1);
    ValueArena::Use use(arena);
    {
      const ValueArena::Outside outside;
      outside_list.reserve(1000);
    }
    inside_list.reserve(1000);
  }
  EXPECT_EQ(ValueArena::chunks_mapped(), before + 1);
  inside_list = List();
  EXPECT_EQ(ValueArena::chunks_mapped(), before) << "the list made outside holds nothing";
}

// Destroying a tree gives back every block it owns, each once: long keys and long texts, the
// blocks of containers left empty, and containers nested deeper than the walk keeps frames for on
// its stack. A block missed would hold the chunk; one given back twice would unmap it too early.
TEST(ValueArenaTest, DestroyingATreeGivesBackEveryBlockOnce) {
  const std::string long_key(40, 'k');
  const std::string long_text(100, 't');
  const std::size_t before = ValueArena::chunks_mapped();
  Value tree;
  {
    ValueArena arena(1);
    ValueArena::Use use(arena);
    Value deep = Value(long_text);
    for (int level = 0; level < 100; ++level) {
      Map m;
      List empty_list;
      empty_list.reserve(8);
      Map empty_map;
      empty_map.reserve(4);
      m.append(long_key + "a", Value(std::move(empty_list)));
      m.append(long_key + "b", Value(std::move(empty_map)));
      m.append(long_key + "c", std::move(deep));
      m.append("short", Value(long_text));
      if (level % 2 == 0) {
        deep = Value(std::move(m));
      } else {
        deep = Value(List{Value(std::move(m)), Value(level), Value(long_text), Value(List{})});
      }
    }
    tree = std::move(deep);
  }
  EXPECT_EQ(ValueArena::chunks_mapped(), before + 1);
  EXPECT_EQ(tree, Value(tree)) << "a copy made with no arena in use is equal";
  tree = Value();
  EXPECT_EQ(ValueArena::chunks_mapped(), before);
}

// The text of a long string made under an arena lies in the arena's chunks beside the lists and
// maps, so a freed tree's strings go back to the system with them; a string moved out keeps its
// chunk, and text made where no arena is in use is the ordinary kind.
TEST(ValueArenaTest, LongStringsLieInTheChunksAndGoBackWithThem) {
  if (!ValueArena::holds_strings()) GTEST_SKIP() << "strings keep the sanitizer's allocator here";
  const std::size_t before = ValueArena::chunks_mapped();
  std::vector<std::string> texts;
  texts.reserve(20000);
  {
    ValueArena arena(1);
    ValueArena::Use use(arena);
    // 20000 texts of about 200 bytes: two chunks' worth.
    for (int i = 0; i < 20000; ++i) texts.push_back(std::string(190, 'x') + std::to_string(i));
  }
  EXPECT_GE(ValueArena::chunks_mapped(), before + 2);
  {
    const std::string kept = std::move(texts[12345]);
    const std::string plain(200, 'y');
    texts.clear();
    EXPECT_EQ(ValueArena::chunks_mapped(), before + 1) << "only the moved string's chunk is held";
    EXPECT_EQ(kept, std::string(190, 'x') + "12345");
    EXPECT_EQ(plain, std::string(200, 'y'));
  }
  EXPECT_EQ(ValueArena::chunks_mapped(), before);
}

}  // namespace
}  // namespace quorvane::base
