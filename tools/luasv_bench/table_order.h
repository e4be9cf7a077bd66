#pragma once

// The order in which the game writes a table's fields. The game saves a table by walking it with
// `pairs`, so the fields come out in the order of its Lua 5.1 table layout: the array part
// (integer keys 1..n, ascending) and then the hash part, slot by slot. That order decides how much
// sorting a reader of the file does, so the generated files follow it rather than a shuffle.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvane::bench {

struct TableKey {
  bool is_int = false;
  std::int64_t i = 0;
  std::string s;
};

// The positions in `keys` in the order `pairs` visits a table built by assigning the keys one by
// one, in the order given, to an empty table (each key given once).
std::vector<std::uint32_t> lua51_pairs_order(std::span<const TableKey> keys);

}  // namespace quorvane::bench
