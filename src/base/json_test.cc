/*
 * Exercises the JSON reader, the event reader and the three writers. Table cases give each text
 * with its expected value or exact error message, and the same valid texts are also run through
 * the exact reader to check the two paths agree. Further tests cover the depth and duplicate-key
 * options, event order and stopping, compact, pretty, canonical and piecewise layouts, float and
 * integer texts that read back bit for bit, string escaping, and trees too deep to recurse over.
 * The helpers build deep lists by moves, bracket-only texts and objects with chosen repeated keys.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quorvane::base {
namespace {

// The loop starts at 1 so that depth counts the innermost list too: depth 1 gives [] and depth 3
// gives [[[]]], which matches nested_text(depth).
Value nested_lists(std::size_t depth) {
  // Built by moves: copying or comparing a very deep tree recurses once per level.
  Value v = List{};
  for (std::size_t i = 1; i < depth; ++i) {
    List outer;
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// The compact text of nested_lists(depth), 2 * depth bytes long; nested_text(3) is "[[[]]]".
std::string nested_text(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// object_with_keys(3, {1}) gives {"k0":0,"k1":1,"k2":2,"k1":0}. Every member ends in a comma, so
// the last comma is overwritten with the closing brace.
std::string object_with_keys(int count, const std::vector<int>& repeats) {
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  for (int r : repeats) text += "\"k" + std::to_string(r) + "\":0,";
  text.back() = '}';
  return text;
}

// A valid case leaves error empty and gives the expected value; an error case leaves expected as a
// default Value and gives the exact message the reader must return.
struct ReadCase {
  std::string name;
  std::string text;
  Value expected;  // when `error` is empty
  std::string error = {};
};

std::vector<ReadCase> read_cases() {
  const auto int_max = std::numeric_limits<std::int64_t>::max();
  const auto int_min = std::numeric_limits<std::int64_t>::min();
  return {
      {"empty object", "{}", Map{}},
      {"empty list", "[]", List{}},
      {"white space around", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n ", Map{{"a", List{1, 2}}}},
      {"scalars", "[null,true,false,\"x\"]", List{nullptr, true, false, "x"}},
      {"zero", "0", 0},
      {"minus zero integer", "-0", 0},
      {"whole float stays float", "10.0", 10.0},
      {"exponent is float", "1e3", 1000.0},
      {"capital exponent", "2E-2", 0.02},
      {"int64 max", "9223372036854775807", int_max},
      {"int64 min", "-9223372036854775808", Value(static_cast<long long>(int_min))},
      {"2^63 stays exact", "9223372036854775808", Value(9223372036854775808ULL)},
      {"uint64 max stays exact", "18446744073709551615", Value(18446744073709551615ULL)},
      {"2^64 is float", "18446744073709551616", 18446744073709551616.0},
      {"above uint64 is float", "100000000000000000000000000000", 1e29},
      {"below int64 is float", "-9223372036854775809", -9223372036854775809.0},
      {"underflow is zero", "1e-400", 0.0},
      {"underflow beside a big integer", "[1e-400,18446744073709551616]",
       List{0.0, 18446744073709551616.0}},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")",
       "\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"escaped nul", R"("a\u0000b")", std::string("a\0b", 3)},
      {"raw utf-8 and DEL", "\"zelv\xC3\xADk \x7F\"", "zelv\xC3\xADk \x7F"},
      {"depth at the limit", nested_text(128), nested_lists(128)},
      {"nested objects", R"({"a":{"b":{"c":[{}]}}})",
       Map{{"a", Map{{"b", Map{{"c", List{Map{}}}}}}}}},

      {"duplicate key", R"({"a":1,"a":2})", {}, "duplicate field `a`"},
      {"duplicate key named",
       R"({"shareSightings":true,"x":1,"shareSightings":false})",
       {},
       "duplicate field `shareSightings`"},
      {"duplicate in nested object", R"([{"b":1,"c":{"d":1,"d":1}}])", {}, "duplicate field `d`"},
      {"duplicate key with a line break",
       R"({"a\nb\\":1,"a\nb\\":2})",
       {},
       "duplicate field `a\\x0ab\\x5c`"},
      {"duplicate in large object names the first repeat",
       object_with_keys(20, {7, 3, 7}),
       {},
       "duplicate field `k7`"},
      {"duplicate beside a big integer",
       R"([18446744073709551616,{"z":1,"z":2}])",
       {},
       "duplicate field `z`"},
      {"trailing text", "{} x", {}, "trailing characters after the JSON value"},
      {"two values", "1 2", {}, "trailing characters after the JSON value"},
      {"extra bracket", "[1]]", {}, "trailing characters after the JSON value"},
      {"extra brace", "{\"a\":1}}", {}, "trailing characters after the JSON value"},
      {"depth over the limit", nested_text(129), {}, "nesting deeper than 128 levels"},
      {"far over the limit", nested_text(5000), {}, "nesting deeper than 128 levels"},
      {"empty input", "", {}, "expected value at line 1 column 1"},
      {"white space only", " \n ", {}, "expected value at line 2 column 2"},
      {"trailing comma", "[1,]", {}, "expected value at line 1 column 4"},
      {"missing element", "[1,", {}, "expected value at line 1 column 4"},
      {"unclosed list", "[1", {}, "unexpected end of input at line 1 column 3"},
      {"unclosed string", "\"abc", {}, "unexpected end of input at line 1 column 5"},
      {"missing comma", "[1 2]", {}, "expected `,` or `]` at line 1 column 4"},
      {"missing member comma", R"({"a":1 "b":2})", {}, "expected `,` or `}` at line 1 column 8"},
      {"missing colon", R"({"a" 1})", {}, "expected `:` at line 1 column 6"},
      {"key not a string", "{,}", {}, "expected string key at line 1 column 2"},
      {"bare word on line 3", "[\n 1,\n  @]", {}, "expected value at line 3 column 3"},
      {"leading zero", "01", {}, "invalid number at line 1 column 1"},
      {"no fraction digits", "[1.]", {}, "invalid number at line 1 column 2"},
      {"lone minus", "-", {}, "invalid number at line 1 column 1"},
      {"no exponent digits", "1e+", {}, "invalid number at line 1 column 1"},
      {"leading point", ".5", {}, "expected value at line 1 column 1"},
      {"leading plus", "+1", {}, "expected value at line 1 column 1"},
      {"infinite number", "[1e400]", {}, "number out of range at line 1 column 2"},
      {"short literal", "tru", {}, "invalid literal at line 1 column 1"},
      {"long literal", "nulls", {}, "invalid literal at line 1 column 1"},
      {"raw control character", "\"a\x01\"", {}, "control character in string at line 1 column 3"},
      {"raw line break in string",
       "\"a\nb\"",
       {},
       "control character in string at line 1 column 3"},
      {"invalid utf-8", "\"\xFF\"", {}, "invalid utf-8 at line 1 column 2"},
      {"overlong utf-8", "\"\xC0\xAF\"", {}, "invalid utf-8 at line 1 column 2"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", {}, "invalid utf-8 at line 1 column 2"},
      {"cut utf-8", "\"\xE2\x82\"", {}, "invalid utf-8 at line 1 column 2"},
      {"unknown escape", R"("\q")", {}, "invalid escape at line 1 column 2"},
      {"short unicode escape", R"("\u12")", {}, "invalid escape at line 1 column 2"},
      {"lone high surrogate", R"("\ud800")", {}, "lone surrogate in escape at line 1 column 2"},
      {"lone low surrogate", R"("x\udc00")", {}, "lone surrogate in escape at line 1 column 3"},
      {"high surrogate then letter",
       R"("\ud800\u0041")",
       {},
       "lone surrogate in escape at line 1 column 2"},
  };
}

TEST(JsonReader, Cases) {
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    auto result = parse_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // On a mismatch, print the value that was read as compact text.
      EXPECT_EQ(*result, c.expected) << to_json(*result);
      // Equality of variants also compares kinds, but say it plainly for numbers.
      EXPECT_EQ(result->kind(), c.expected.kind());
    } else {
      // The message dereferences result only when this assertion fails, which is when the reader
      // accepted a text it should have refused.
      ASSERT_FALSE(result.has_value()) << to_json(*result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// The simdjson path and the exact reader must read every valid text alike. A 21-digit integer
// sends the whole text down the exact reader.
TEST(JsonReader, BothReadersAgree) {
  for (const ReadCase& c : read_cases()) {
    // Error cases are skipped, and so are the depth cases, because wrapping the 128-level text in
    // one more list would pass the default limit and fail.
    if (!c.error.empty() || c.name.starts_with("depth")) continue;
    SCOPED_TRACE(c.name);
    auto fast = parse_json(c.text);
    // The wrapped text is element 0. The added integer lies above uint64 max, so it reads as a
    // double and leaves element 0 untouched.
    auto exact = parse_json("[" + c.text + ",100000000000000000000]");
    ASSERT_TRUE(fast.has_value() && exact.has_value());
    EXPECT_EQ(exact->as_list()[0], *fast);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so for floats the sign bit is compared on its own.
    if (fast->is_double()) {
      EXPECT_EQ(std::signbit(exact->as_list()[0].as_double()), std::signbit(fast->as_double()));
    }
  }
}

TEST(JsonReader, KeepsSignOfNegativeZeroFloat) {
  // Three ways to reach negative zero: the fast path, the exact path forced by the big integer,
  // and a negative number whose exponent underflows.
  for (const char* text : {"-0.0", "[-0.0,100000000000000000000]", "-1e-400"}) {
    auto v = parse_json(text);
    ASSERT_TRUE(v.has_value()) << text;
    // For the wrapped text, the zero is element 0.
    const Value& zero = v->is_list() ? v->as_list()[0] : *v;
    ASSERT_TRUE(zero.is_double()) << text;
    EXPECT_TRUE(std::signbit(zero.as_double())) << text;
  }
}

TEST(JsonReader, KeepsDocumentOrderOfMembers) {
  auto v = parse_json(R"({"zeta":1,"alpha":{"y":2,"b":3},"mid":[]})");
  ASSERT_TRUE(v.has_value());
  // Members are written back in the order they were read, not sorted, and get finds a member of a
  // nested object by key.
  EXPECT_EQ(to_json(*v), R"({"zeta":1,"alpha":{"y":2,"b":3},"mid":[]})");
  EXPECT_EQ(v->get("alpha")->get("b")->as_int(), 3);
}

// max_depth counts container levels. [{}] has two and passes at 2; [{"a":[]}] has three and fails.
// At 0 only a bare scalar passes. A 20000-level text, far past the default, reads and writes back
// unchanged once the limit allows it.
TEST(JsonReader, OwnDepthLimit) {
  JsonReadOptions options;
  options.max_depth = 2;
  EXPECT_TRUE(parse_json("[{}]", options).has_value());
  EXPECT_EQ(parse_json("[{\"a\":[]}]", options).error(), "nesting deeper than 2 levels");
  EXPECT_TRUE(parse_json("5", JsonReadOptions{.max_depth = 0}).has_value());
  EXPECT_EQ(parse_json("[]", JsonReadOptions{.max_depth = 0}).error(),
            "nesting deeper than 0 levels");

  options.max_depth = 20000;
  auto deep = parse_json(nested_text(20000), options);
  ASSERT_TRUE(deep.has_value()) << deep.error();
  EXPECT_EQ(to_json(*deep), nested_text(20000));
}

// With keep_duplicate_keys, every repeated member stays as a separate entry in its place. get
// returns the first match, so "a" gives 1, not 4.
TEST(JsonReader, KeptDuplicatesStayAsWritten) {
  JsonReadOptions keep;
  keep.keep_duplicate_keys = true;
  auto v = parse_json(R"({"a":1,"b":{"c":2,"c":3},"a":4})", keep);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_json(*v), R"({"a":1,"b":{"c":2,"c":3},"a":4})");
  EXPECT_EQ(v->get("a")->as_int(), 1);
}

// With last-wins, the later value replaces the earlier one in the first key's slot.
// {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
TEST(JsonReader, LenientDuplicatesKeepFirstPlaceAndLastValue) {
  JsonReadOptions lenient;
  lenient.duplicate_keys_last_wins = true;
  auto small = parse_json(R"({"a":1,"b":2,"a":3})", lenient);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(to_json(*small), R"({"a":3,"b":2})");

  // Twelve distinct keys plus three repeats, each with value 0. The size stays 12, k0 keeps first
  // place, k4 turns from 4 to 0, and k11 keeps 11.
  auto large = parse_json(object_with_keys(12, {4, 0, 4}), lenient);
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->as_map().size(), 12u);
  EXPECT_EQ(large->as_map().entries()[0].first, "k0");
  EXPECT_EQ(large->get("k0")->as_int(), 0);
  EXPECT_EQ(large->get("k4")->as_int(), 0);
  EXPECT_EQ(large->get("k11")->as_int(), 11);
}

// A mixed map of string, null, empty map, list, and a list holding a nested map, shared by the
// compact and pretty writer tests; append keeps the insertion order.
Value settings_like() {
  Map m;
  m.append("hotkey", "F9");
  m.append("wowPath", nullptr);
  m.append("models", Map{});
  m.append("addons", List{"zelvik", "quorvane"});
  m.append("nested", List{Map{{"z", 1}, {"a", List{}}}, 2.5});
  return m;
}

// Writes the parts it is given as a text of its own, so a test sees their order; stops at the
// key "stop".
class EventLog final : public JsonEvents {
 public:
  bool begin_list() override { return add("["); }
  bool begin_map() override { return add("{"); }
  // Returning false from a callback ends the read; read_json_events then reports error() as its
  // own error.
  bool key(std::string_view k) override {
    if (k == "stop") {
      error_ = "stopped at `stop`";
      return false;
    }
    return add("k:" + std::string(k));
  }
  bool scalar(Value v) override { return add(to_json(v)); }
  bool end() override { return add("end"); }
  std::string error() const override { return error_; }
  std::string text;

 private:
  // Joins parts with single spaces and never fails.
  bool add(const std::string& part) {
    text += text.empty() ? part : " " + part;
    return true;
  }
  std::string error_;
};

TEST(JsonEvents, GivesThePartsInDocumentOrder) {
  EventLog log;
  ASSERT_TRUE(read_json_events(R"( {"b":[1,2.5,"x\u00e9"],"a":{"c":null,"d":true}} )", log));
  // Each container opens with its bracket and closes with "end"; each key appears as k:name, and
  // each scalar as its compact text.
  EXPECT_EQ(log.text, "{ k:b [ 1 2.5 \"x\u00e9\" end k:a { k:c null k:d true end end");
}

// For every text in this list, read_json_events must fail with the very message that parse_json
// gives.
TEST(JsonEvents, RefusesWhatTheTreeReaderRefuses) {
  std::string many_keys = "{";
  // Keys run from k20 down to k1, each followed by a comma, so appending "k7" makes a repeat among
  // twenty members.
  for (int i = 20; i > 0; --i) many_keys += "\"k" + std::to_string(i) + "\":1,";
  const std::string cases[] = {
      "",
      "{} x",
      "[1,]",
      R"({"a":1,"b":2,"a":3})",
      many_keys + R"("k7":2})",
      R"({"a":1,"b":{"c":1,"c":1}})",
      "[\"\xff\"]",
      "[01]",
      std::string(129, '[') + std::string(129, ']'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto tree = parse_json(text);
    ASSERT_FALSE(tree);
    EventLog log;
    auto events = read_json_events(text, log);
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error(), tree.error());
  }
  // Exactly at the bound, and keys that only look alike, are fine.
  EventLog log;
  EXPECT_TRUE(read_json_events(std::string(128, '[') + std::string(128, ']'), log));
  // k0 is new, and K1 differs from k1 only in case, so neither counts as a repeat.
  EXPECT_TRUE(read_json_events(many_keys + R"("k0":2,"K1":3})", log));
}

TEST(JsonEvents, TheReaderMayStopIt) {
  EventLog log;
  auto read = read_json_events(R"({"a":1,"stop":2,"b":3})", log);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "stopped at `stop`");
  // Events before the refusing key are kept, and nothing after it is delivered.
  EXPECT_EQ(log.text, "{ k:a 1");
}

TEST(JsonWriter, Compact) {
  EXPECT_EQ(to_json(settings_like()),
            R"({"hotkey":"F9","wowPath":null,"models":{},"addons":["zelvik","quorvane"],)"
            R"("nested":[{"z":1,"a":[]},2.5]})");
  EXPECT_EQ(to_json(Value(true)), "true");
  EXPECT_EQ(to_json(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  // Integer extremes are written in full, with no float form.
  EXPECT_EQ(to_json(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");

  std::string out = "x=";
  // append_json adds to the text already in out rather than replacing it.
  append_json(out, List{1, "a"});
  EXPECT_EQ(out, R"(x=[1,"a"])");
}

// The edges of the two integer kinds: the kind each text reads as, and the text every writer gives
// back for it, alone and inside a list and an object.
TEST(JsonIntegers, BoundariesReadAndWriteBackExactly) {
  struct Case {
    const char* text;
    Value::Kind kind;
    const char* written;
  };
  // 2^64 is too large for either integer kind. It becomes a Double and is written in its shortest
  // round-trip form, 1.8446744073709552e19.
  const Case cases[] = {
      {"9223372036854775807", Value::Kind::Int, "9223372036854775807"},
      {"9223372036854775808", Value::Kind::UInt, "9223372036854775808"},
      {"18446744073709551615", Value::Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::Double, "1.8446744073709552e19"},
      {"-9223372036854775808", Value::Kind::Int, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_json(c.text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->kind(), c.kind);
    const std::string written = c.written;
    EXPECT_EQ(to_json(*read), written);
    EXPECT_EQ(to_json_pretty(*read), written);
    EXPECT_EQ(to_json_canonical(*read), written);

    // The value appears both as a member and as a list element. Canonical output sorts "list"
    // before "n", and pretty output indents two spaces per level.
    const Value record = Map{{"n", *read}, {"list", List{*read}}};
    EXPECT_EQ(to_json(record), R"({"n":)" + written + R"(,"list":[)" + written + "]}");
    EXPECT_EQ(to_json_canonical(record), R"({"list":[)" + written + R"(],"n":)" + written + "}");
    EXPECT_EQ(to_json_pretty(record),
              "{\n  \"n\": " + written + ",\n  \"list\": [\n    " + written + "\n  ]\n}");
    // Reading the compact text back gives an equal record, with the same integer kinds.
    auto back = parse_json(to_json(record));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, record);
  }
}

TEST(JsonWriter, Pretty) {
  Map m;
  m.append("hotkey", "F9");
  m.append("models", Map{});
  m.append("addons", List{"zelvik"});
  // Keys are followed by ": ", each member sits on its own line, and an empty container stays on
  // one line as {}.
  EXPECT_EQ(to_json_pretty(m),
            "{\n  \"hotkey\": \"F9\",\n  \"models\": {},\n  \"addons\": [\n    \"zelvik\"\n  ]\n}");
  EXPECT_EQ(to_json_pretty(settings_like()),
            "{\n"
            "  \"hotkey\": \"F9\",\n"
            "  \"wowPath\": null,\n"
            "  \"models\": {},\n"
            "  \"addons\": [\n"
            "    \"zelvik\",\n"
            "    \"quorvane\"\n"
            "  ],\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"z\": 1,\n"
            "      \"a\": []\n"
            "    },\n"
            "    2.5\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_json_pretty(Map{}), "{}");
  EXPECT_EQ(to_json_pretty(List{}), "[]");
  EXPECT_EQ(to_json_pretty(Value("a\nb")), "\"a\\nb\"");
}

TEST(JsonWriter, CanonicalSortsEveryObject) {
  Map inner;
  inner.append("b", 1);
  inner.append("B", 2);
  inner.append("a", List{Map{{"y", 1}, {"x", 2}}});
  inner.append("\xC3\xA9", 3);  // non-ASCII sorts by its bytes, after ASCII
  inner.append("b", 4);         // a repeated key: the last one is written
  Map outer;
  outer.append("z", std::move(inner));
  outer.append("", nullptr);
  // Keys sort by their bytes: "" first, then "B" (0x42) before "a" (0x61), then "b", and the
  // two-byte key last. Objects nested inside lists are sorted as well. For the repeated "b", the
  // last value, 4, is written in its sorted place.
  EXPECT_EQ(to_json_canonical(outer),
            "{\"\":null,\"z\":{\"B\":2,\"a\":[{\"x\":2,\"y\":1}],\"b\":4,\"\xC3\xA9\":3}}");
  // A map already in key order is written as it is.
  EXPECT_EQ(to_json_canonical(Map{{"a", 1}, {"b", List{}}}), R"({"a":1,"b":[]})");
}

TEST(JsonWriter, CanonicalInPiecesJoinsToTheWholeText) {
  Map member;
  member.append("b", List{1, 2.5, "x\ny", nullptr, true});
  member.append("a", Map{{"k", "v"}});
  member.append("b", 7);  // repeated: the last one is written
  List rows;
  // Fifty copies of the same member, so the output is long enough to need many pieces of 37 bytes.
  for (int i = 0; i < 50; ++i) rows.push_back(member);
  const std::vector<Value> values = {Value(), Value("text"),          Map{},
                                     List{},  Value(std::move(rows)), nested_lists(3000)};
  for (const Value& v : values) {
    const std::string whole = to_json_canonical(v);
    for (const std::size_t piece_size :
         {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{1} << 20}) {
      std::vector<std::string> pieces;
      // Pieces arrive in order through the callback. Each is non-empty, and every piece but the
      // last holds at least piece_size bytes. With 1 << 20, larger than any of these texts, that
      // rule leaves exactly one piece.
      write_json_canonical(v, piece_size, [&](std::string_view p) { pieces.emplace_back(p); });
      std::string joined;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_FALSE(pieces[i].empty());
        if (i + 1 < pieces.size()) {
          EXPECT_GE(pieces[i].size(), piece_size);
        }
        joined += pieces[i];
      }
      EXPECT_EQ(joined, whole) << "piece size " << piece_size;
    }
  }
}

TEST(JsonWriter, NonFiniteIsNull) {
  const List numbers{std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()};
  // Infinities and NaN have no JSON number form, so each is written as null.
  EXPECT_EQ(to_json(numbers), "[null,null,null]");
  EXPECT_EQ(format_json_number(std::nan("")), "null");
}

TEST(JsonWriter, FloatLayout) {
  struct Case {
    double d;
    const char* text;
  };
  // Shortest digits that read back exactly, so 0.1 + 0.2 needs 17 of them. Whole floats keep ".0".
  // k is the position of the point after the first digit: 0.00001 has k = -4, and 1e15 has k = 16.
  // Values from k = -4 to k = 16 are written as decimals; outside that range they switch to
  // scientific form with a lowercase e, no "+" sign and no ".0", as in 1e16.
  const Case cases[] = {
      {0.1, "0.1"},
      {0.5, "0.5"},
      {5.0, "5.0"},
      {415.0, "415.0"},
      {1500.0, "1500.0"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},      // point 3 places before the digits
      {0.00001, "0.00001"},    // k = -4: still decimal
      {0.000012, "0.000012"},  // k = -4
      {0.000001, "1e-6"},      // k = -5: scientific
      {1e-7, "1e-7"},
      {1.5e-9, "1.5e-9"},
      {-1.5e-9, "-1.5e-9"},
      {1e15, "1000000000000000.0"},  // k = 16
      {1234567890123456.8, "1234567890123456.8"},
      {1e16, "1e16"},  // k = 17
      {123456789012345680.0, "1.2345678901234568e17"},
      {9.223372036854776e18, "9.223372036854776e18"},
      {1e21, "1e21"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_json_number(c.d), c.text);
    EXPECT_EQ(to_json(Value(c.d)), c.text);
  }
}

// Every float text reads back as a float with the very same bits.
TEST(JsonWriter, FloatTextReadsBackExactly) {
  // A 64-bit linear congruential sequence, so every run tests the same 20000 values.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Odd iterations take the raw bits as a double, which covers every magnitude. Non-finite bit
    // patterns are skipped before the even-iteration replacement, so some even iterations are
    // skipped too.
    double d = std::bit_cast<double>(state);
    if (!std::isfinite(d)) continue;
    // The top 24 bits, 0 to 16777215, divided by 64 give values from 0 to just under 262144 in
    // steps of 1/64. Whole numbers and short binary fractions are the cases most likely to print
    // with a wrong ".0" or trailing digits.
    if (i % 2 == 0) d = static_cast<double>(static_cast<std::int32_t>(state >> 40)) / 64.0;
    const std::string text = format_json_number(d);
    auto back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(back->is_double()) << text;
    // Comparing bits rather than values also separates -0.0 from 0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(d))
        << text;
  }
}

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"zelv\xC3\xADk \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"zelv\xC3\xADk \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
    auto back = parse_json(out);
    ASSERT_TRUE(back.has_value()) << out;
    EXPECT_EQ(back->as_string(), c.in);
  }
  // Keys are escaped the same way.
  EXPECT_EQ(to_json(Map{{"a\"\n", 1}}), R"({"a\"\n":1})");
}

TEST(JsonRoundTrip, EveryWriterReadsBackEqual) {
  Map record;
  record.append("id", std::numeric_limits<std::int64_t>::max());
  record.append("size", std::numeric_limits<std::uint64_t>::max());
  record.append("neg", -42);
  record.append("ratio", 0.30000000000000004);
  record.append("whole", 415.0);
  record.append("tiny", 1.5e-9);
  // The explicit length of 12 keeps the NUL and the bytes after it, which a plain char pointer
  // would cut off at the NUL.
  record.append("text", std::string("tab\t nul\0 \xC3\xA9", 12));
  record.append("list", List{nullptr, true, false, List{}, Map{}, List{List{1}}});
  record.append("map", Map{{"b", 1}, {"a", Map{{"c", "d"}}}});
  const Value v = std::move(record);
  // Compact and pretty texts must both read back equal to v and rewrite to the same compact text.
  for (const std::string& text : {to_json(v), to_json_pretty(v)}) {
    auto back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, v);
    EXPECT_EQ(to_json(*back), to_json(v));
  }
  // The canonical text reorders members, so its read-back is compared by canonical text rather
  // than to v.
  auto canonical = parse_json(to_json_canonical(v));
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(to_json_canonical(*canonical), to_json_canonical(v));
}

TEST(JsonWriter, DeepTreeDoesNotRecurse) {
  const std::size_t depth = 200000;
  // 200000 levels; each level gives one "[" and one "]", so the canonical text is 2 * depth bytes
  // long.
  EXPECT_EQ(to_json(nested_lists(depth)), nested_text(depth));
  EXPECT_EQ(to_json_canonical(nested_lists(depth)).size(), 2 * depth);
}

}  // namespace
}  // namespace quorvane::base
