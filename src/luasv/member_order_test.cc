#include "luasv/member_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::luasv::detail {
namespace {

using Members = std::vector<std::pair<std::string, std::int64_t>>;

// The keys as a map's members in the order given, each member's value its place in that order.
base::Map read_in(const std::vector<std::string>& keys) {
  base::Map entries;
  entries.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    entries.emplace_member(std::string_view(keys[i]), base::Value(static_cast<std::int64_t>(i)));
  }
  return entries;
}

Members members_of(const base::Map& entries) {
  Members out;
  for (const auto& [key, value] : entries)
    out.emplace_back(std::string(key.view()), value.as_int());
  return out;
}

// What ordering must give, found the plain way: a stable sort by the keys' bytes, then the last
// of each run of equal keys.
Members expected_order(const std::vector<std::string>& keys) {
  Members all;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    all.emplace_back(keys[i], static_cast<std::int64_t>(i));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Members kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i + 1 < all.size() && all[i + 1].first == all[i].first) continue;
    kept.push_back(all[i]);
  }
  return kept;
}

std::vector<std::string> shuffled(std::vector<std::string> keys, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

// `count` keys, `pattern` with the number i written into it at each '#' from the right.
std::vector<std::string> numbered(std::size_t count, const std::string& pattern) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::string key = pattern;
    std::size_t n = i;
    for (std::size_t at = key.size(); at-- > 0;) {
      if (key[at] != '#') continue;
      key[at] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string what;
  std::vector<std::string> keys;
  Members expected;  // empty: what expected_order gives
};

// Below 256 members the first eight bytes are compared by a sort, from 256 on they are counted
// byte by byte; each shape of key is tried on both sides of that edge.
TEST(LuasvMemberOrder, PutsMembersInKeyOrderKeepingTheLastOfEqualKeys) {
  const std::string NUL(1, '\0');
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one member", {"b"}, {{"b", 0}}},
      {"already ascending", {"a", "b", "c"}, {{"a", 0}, {"b", 1}, {"c", 2}}},
      {"descending", {"c", "b", "a"}, {{"a", 2}, {"b", 1}, {"c", 0}}},
      {"two equal keys, the later kept", {"a", "a"}, {{"a", 1}}},
      {"repeats far apart", {"b", "a", "b", "c", "a", "b"}, {{"a", 4}, {"b", 5}, {"c", 3}}},
      {"equal in their first eight bytes",
       {"abcdefgh2", "abcdefgh10", "abcdefgh", "abcdefgh1"},
       {{"abcdefgh", 2}, {"abcdefgh1", 3}, {"abcdefgh10", 1}, {"abcdefgh2", 0}}},
      {"differing only by NUL bytes at the end",
       {"ab" + NUL + NUL, "ab", "ab" + NUL, "ab"},
       {{"ab", 3}, {"ab" + NUL, 2}, {"ab" + NUL + NUL, 0}}},
      {"a NUL inside the first eight bytes",
       {"a" + NUL + "b", "a", "a" + NUL + "a", "a" + NUL},
       {{"a", 1}, {"a" + NUL, 3}, {"a" + NUL + "a", 2}, {"a" + NUL + "b", 0}}},
      {"differing by length", {"abc", "ab", "", "abcdefghijklmnopq", "a", "abcdefghijklmnop"}, {}},
      {"bytes from 0x80 on above ASCII", {"\xFF", "z", "\x80", "~", "\xC3\xA9"}, {}},
      {"integers written out, the int64 ends among them",
       {"9223372036854775807", "-9223372036854775808", "10", "-1", "2", "0", "-12345678",
        "9223372036854775806"},
       {}},
      {"255 members", shuffled(numbered(255, "k###"), 1), {}},
      {"256 members", shuffled(numbered(256, "k###"), 2), {}},
      {"300 members", shuffled(numbered(300, "#####"), 3), {}},
      {"a thousand sharing every byte of their first eight",
       shuffled(numbered(1000, "prefix__###"), 4),
       {}},
      {"a hundred sharing every byte of their first eight",
       shuffled(numbered(100, "prefix__###"), 5),
       {}},
      {"a thousand differing in one byte of their first eight, repeated",
       shuffled(joined(numbered(10, "ab#defgh"), numbered(990, "ab#defgh")), 6),
       {}},
      {"short keys padded with zeros, NUL bytes and lengths mixed",
       shuffled(joined(joined(numbered(400, "###"), numbered(400, "##")),
                       {"1", "1" + NUL, "1" + NUL + NUL, "12" + NUL, "", NUL}),
                7),
       {}},
      {"repeats among many",
       shuffled(joined(joined(numbered(300, "item:##"), numbered(300, "item:##")),
                       numbered(300, "item:##")),
                8),
       {}},
      {"300,000 members in order but the last", joined(numbered(300'000, "key######"), {"a"}), {}},
  };
  for (const Case& c : cases) {
    base::Map entries = read_in(c.keys);
    OrderRoom room;
    order_members(entries, room);
    const Members expected = c.expected.empty() ? expected_order(c.keys) : c.expected;
    EXPECT_EQ(members_of(entries), expected) << c.what;
    // A very large map's working lists are not kept for the maps after it.
    if (c.keys.size() >= 300'000) {
      EXPECT_EQ(room.prefixes.capacity() + room.order.capacity() + room.from.capacity(), 0u)
          << c.what;
    }
  }
}

// The room is kept from one map to the next: what a larger map left in it does not leak into a
// smaller one's order.
TEST(LuasvMemberOrder, ReusesItsRoomFromMapToMap) {
  OrderRoom room;
  for (const std::size_t n : {3000, 20, 700, 2, 5000}) {
    const std::vector<std::string> keys =
        shuffled(numbered(n, "k#####"), static_cast<std::uint32_t>(n));
    base::Map entries = read_in(keys);
    order_members(entries, room);
    EXPECT_EQ(members_of(entries), expected_order(keys)) << n << " members";
  }
}

}  // namespace
}  // namespace quorvane::luasv::detail
