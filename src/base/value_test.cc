#include "base/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::base {
namespace {

constexpr std::uint64_t INT64_TOP = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t UINT64_TOP = std::numeric_limits<std::uint64_t>::max();

// An integer that fits int64 is Int however it was built, so equality between values never
// depends on how a number was made.
TEST(ValueIntegers, EveryIntegerHasOneRepresentation) {
  struct Case {
    Value built;
    Value::Kind kind;
  };
  const Case cases[] = {
      {Value(std::uint64_t{0}), Value::Kind::Int},
      {Value(std::uint64_t{5}), Value::Kind::Int},
      {Value(5ULL), Value::Kind::Int},
      {Value(INT64_TOP), Value::Kind::Int},
      {Value(INT64_TOP + 1), Value::Kind::UInt},
      {Value(UINT64_TOP), Value::Kind::UInt},
      {Value(static_cast<unsigned long long>(UINT64_TOP)), Value::Kind::UInt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.built.is_int() ? std::to_string(c.built.as_int())
                                  : std::to_string(c.built.as_uint()));
    EXPECT_EQ(c.built.kind(), c.kind);
  }
  EXPECT_EQ(Value(std::uint64_t{5}), Value(5));
  EXPECT_EQ(Value(INT64_TOP), Value(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(Value(INT64_TOP + 1).as_uint(), INT64_TOP + 1);
  EXPECT_EQ(Value(UINT64_TOP), Value(18446744073709551615ULL));
  // Neither the double nearest 2^63 nor an int64 with the same bits is the same value.
  EXPECT_NE(Value(INT64_TOP + 1), Value(9223372036854775808.0));
  EXPECT_NE(Value(UINT64_TOP), Value(-1));
}

TEST(ValueIntegers, UnsignedIntegerOfEitherKind) {
  struct Case {
    Value value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {Value(0), 0},
      {Value(42), 42},
      {Value(std::numeric_limits<std::int64_t>::max()), INT64_TOP},
      {Value(INT64_TOP + 1), INT64_TOP + 1},
      {Value(UINT64_TOP), UINT64_TOP},
      {Value(-1), std::nullopt},
      {Value(std::numeric_limits<std::int64_t>::min()), std::nullopt},
      {Value(5.0), std::nullopt},
      {Value(18446744073709551616.0), std::nullopt},
      {Value("5"), std::nullopt},
      {Value(true), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.unsigned_integer(), c.expected) << kind_name(c.value.kind());
  }
}

TEST(ValueIntegers, UnsignedIsANumberAndAnInteger) {
  const Value top(UINT64_TOP);
  EXPECT_TRUE(top.is_uint());
  EXPECT_TRUE(top.is_integer());
  EXPECT_TRUE(top.is_number());
  EXPECT_FALSE(top.is_int());
  EXPECT_FALSE(top.is_double());
  EXPECT_EQ(top.as_number(), 18446744073709551616.0);
  EXPECT_EQ(Value(INT64_TOP + 1).as_number(), 9223372036854775808.0);
  EXPECT_STREQ(kind_name(Value::Kind::UInt), "integer");
}

// Strings up to the inline limit lie inside their value, longer ones in a block of their own; the
// bytes, the length and the order must not depend on which, nor on a NUL among the bytes.
TEST(ValueStrings, KeepEveryByteOnBothSidesOfTheInlineLimit) {
  const std::string texts[] = {
      "",
      "a",
      std::string(String::INLINE - 1, 'x'),
      std::string(String::INLINE, 'x'),
      std::string(String::INLINE + 1, 'x'),
      std::string(100, 'y'),
      std::string("\0", 1),
      std::string("ab\0cd", 5),
      std::string(String::INLINE, '\0'),
      std::string("fifteen bytes\0!", 15),
      std::string("sixteen bytes\0!!", 16),
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
      "\xFF\x80 high bytes sort after every ASCII byte",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const String s(text);
    EXPECT_EQ(s.size(), text.size());
    EXPECT_EQ(s.empty(), text.empty());
    EXPECT_EQ(s.view(), text);
    EXPECT_EQ(std::string(s), text);
    EXPECT_EQ(s.c_str()[text.size()], '\0') << "a C interface finds the end after the bytes";
    String copy = s;
    EXPECT_EQ(copy, s);
    String moved = std::move(copy);
    EXPECT_EQ(moved, s);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from string is empty
    const Value v(s);
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(v.as_string(), text);
    EXPECT_EQ(Value(text), v);
  }
  // Equality and order are those of std::string, byte by byte, across lengths and both forms.
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
      EXPECT_EQ(String(a) == String(b), a == b);
      EXPECT_EQ(String(a) < String(b), a < b);
      EXPECT_EQ(String(a) < b, a < b);
      EXPECT_EQ(b == String(a), a == b);
      EXPECT_EQ(Value(a) == Value(b), a == b);
    }
  }
}

// A string made from a text that may be read sixteen bytes ahead is the string made from it the
// usual way, whatever bytes follow it: at every length around the inline limit, with bytes
// after it that are not zero.
TEST(ValueStrings, MadeFromATextReadAheadAtEveryLength) {
  std::string buffer(64, '\xAB');
  for (std::size_t i = 0; i < buffer.size(); i += 3) buffer[i] = static_cast<char>('a' + i % 26);
  for (std::size_t size = 0; size <= 2 * String::INLINE + 2; ++size) {
    SCOPED_TRACE(size);
    const std::string_view text(buffer.data() + 1, size);
    const String ahead(text, String::ReadableAhead{});
    EXPECT_EQ(ahead, String(text));
    EXPECT_EQ(ahead.view(), text);
    EXPECT_EQ(ahead.c_str()[size], '\0');
    EXPECT_EQ(Value(text, String::ReadableAhead{}), Value(text));
  }
}

TEST(ValueStrings, AssignmentReplacesTheTextInEitherForm) {
  const std::string long_text(40, 'L');
  String s = "short";
  s = String(long_text);
  EXPECT_EQ(s, long_text);
  s = s;  // NOLINT: self-assignment keeps the text
  EXPECT_EQ(s, long_text);
  s = String("tiny");
  EXPECT_EQ(s, "tiny");
  Value v(long_text);
  v = Value("other");
  EXPECT_EQ(v.as_string(), "other");
  v.as_string() = String(long_text + "!");
  EXPECT_EQ(v, Value(long_text + "!"));
}

// A list grows by moving its values' bytes: a long string, a nested list and an unsigned integer
// come through growing, inserting and erasing unchanged, and a value of the list itself may be
// what is appended.
TEST(ValueLists, GrowInsertAndEraseKeepTheValues) {
  const std::string long_text = "a text well past the inline limit";
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  List list;
  for (int i = 0; i < 100; ++i) {
    list.push_back(i % 3 == 0   ? Value(long_text + std::to_string(i))
                   : i % 3 == 1 ? Value(List{Value(i), Value(top)})
                                : Value(i));
  }
  // Copies of its first value, across a growth of its block.
  while (list.size() < 130) list.push_back(list[0]);
  list.shrink_to_fit();
  list.push_back(std::move(list[1]));  // moved from the block that growing gives up
  EXPECT_EQ(list.back(), Value(List{Value(1), Value(top)}));
  EXPECT_TRUE(list[1].is_null());
  ASSERT_EQ(list.size(), 131u);
  for (std::size_t i = 100; i < 130; ++i) EXPECT_EQ(list[i].as_string(), long_text + "0");
  list.insert(list.begin() + 2, Value("inserted"));
  list.erase(list.begin(), list.begin() + 2);
  EXPECT_EQ(list[0].as_string(), "inserted");
  EXPECT_EQ(list[1].as_int(), 2);
  EXPECT_EQ(list[2].as_string(), long_text + "3");
  EXPECT_EQ(list[3].as_list()[1].as_uint(), top);
  list.resize(3);
  EXPECT_EQ(list, (List{Value("inserted"), Value(2), Value(long_text + "3")}));
  const List copy = list;
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(List(2), (List{Value(), Value()}));
}

// Keys keep byte order whatever their length, so lookups (a binary search once a sorted map has
// more than a few members) find keys that differ only past the inline limit or after a NUL, and
// sorting keeps the last of equal keys.
TEST(ValueMaps, KeysOfEveryLengthSortAndAreFound) {
  const std::string prefix(String::INLINE, 'k');
  const std::vector<std::string> keys = {
      "",
      "a",
      std::string("a\0", 2),
      std::string("a\0b", 3),
      prefix,
      prefix + "a",
      prefix + "b",
      prefix + std::string("\0", 1),
      prefix + "aa",
      "b",
      "\xC3\xA9",
      std::string(String::INLINE - 1, 'k'),
  };
  Map map;
  for (std::size_t i = keys.size(); i-- > 0;) map.append(keys[i], Value(static_cast<int>(i)));
  map.append("a", Value("last"));  // a repeat: the later one wins
  EXPECT_FALSE(map.sorted());
  map.sort_by_key();
  EXPECT_TRUE(map.sorted());
  std::vector<std::string> sorted_keys = keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
  ASSERT_EQ(map.size(), sorted_keys.size());
  for (std::size_t i = 0; i < sorted_keys.size(); ++i) {
    EXPECT_EQ(map.entries()[i].first, sorted_keys[i]) << i;
    ASSERT_NE(map.find(sorted_keys[i]), nullptr) << i;
  }
  EXPECT_EQ(*map.find("a"), Value("last"));
  EXPECT_EQ(*map.find(prefix + "b"), Value(6));
  EXPECT_EQ(map.find(prefix + "c"), nullptr);
  EXPECT_EQ(map.find(std::string("a\0c", 3)), nullptr);
  map.set(prefix + "a", Value(true));
  EXPECT_EQ(*map.find(prefix + "a"), Value(true));
  EXPECT_TRUE(map.erase(prefix + "aa"));
  EXPECT_FALSE(map.erase(prefix + "aa"));
  EXPECT_TRUE(map.sorted());
  EXPECT_EQ(map.size(), sorted_keys.size() - 1);
}

// A tree nested far deeper than any stack could recurse is destroyed without recursion; a member
// moved up into the tree that holds it replaces the tree safely.
TEST(ValueTrees, DeepTreesAreDestroyedWithoutRecursionAndMoveUpSafely) {
  constexpr int DEPTH = 200000;
  Value tree;
  for (int i = 0; i < DEPTH; ++i) {
    if (i % 2 == 0) {
      List level;
      level.push_back(std::move(tree));
      level.push_back(Value("a long string at every level"));
      tree = Value(std::move(level));
    } else {
      Map level;
      level.append("n", Value(i));
      level.append("next", std::move(tree));
      tree = Value(std::move(level));
    }
  }
  Value& grandchild = tree.get("next")->as_list()[0];
  ASSERT_TRUE(grandchild.is_map());
  tree = std::move(grandchild);
  ASSERT_TRUE(tree.is_map());
  EXPECT_EQ(*tree.get("n"), Value(DEPTH - 3));
  Value other = Value(List{Value(1)});
  other = std::move(other.as_list()[0]);
  EXPECT_EQ(other, Value(1));
  tree = Value();
  EXPECT_TRUE(tree.is_null());
}

}  // namespace
}  // namespace quorvane::base
