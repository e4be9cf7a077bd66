#include "luasv/luasv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "base/value_arena.h"
#include "base/warm_memory.h"
#include "luasv/byte_scan.h"
#include "luasv/field_stack.h"
#include "luasv/table_finder.h"

namespace quorvane::luasv {
namespace {

using base::Value;

// Compact JSON-like text of a value. Strings are written raw between quotes so that tests can
// state bytes directly; floats always show a point or an exponent, so 5 and 5.0 differ.
void render(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Kind::Int:
      out += std::to_string(v.as_int());
      break;
    case Value::Kind::UInt:
      out += std::to_string(v.as_uint());
      break;
    case Value::Kind::Double: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_double());
      std::string text(buf, r.ptr);
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      out += text;
      break;
    }
    case Value::Kind::String:
      out += '"' + v.as_string() + '"';
      break;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& item : v.as_list()) {
        if (!first) out += ',';
        first = false;
        render(item, out);
      }
      out += ']';
      break;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out += ',';
        first = false;
        out += '"' + key + "\":";
        render(item, out);
      }
      out += '}';
      break;
    }
  }
}

// Read on one thread, and read with runs of fields and of globals of every size handed to other
// threads.
const std::vector<ReadOptions> EVERY_WAY = {
    {.threads = 1},
    {.parallel_from = 0, .chunk_min = 1, .chunk_max = 1, .threads = 3},
    {.parallel_from = 0, .chunk_min = 1, .chunk_max = 48, .threads = 4},
    {.parallel_from = 0, .chunk_min = 16, .chunk_max = std::size_t{1} << 30, .threads = 2},
    {.parallel_from = 0, .chunk_min = 8, .chunk_max = 24, .threads = 3},
    {.parallel_from = 0, .chunk_min = 30, .chunk_max = 90, .threads = 4},
    // The tables in chunks of the document's own, on one thread and on several.
    {.threads = 1, .arena_from = 0},
    {.parallel_from = 0, .chunk_min = 1, .chunk_max = 48, .threads = 4, .arena_from = 0},
};

std::string render_outcome(const std::expected<SavedVariablesDocument, std::string>& doc) {
  if (!doc) return doc.error();
  EXPECT_TRUE(doc->sorted());
  std::string out;
  render(Value(*doc), out);
  return out;
}

// The document rendered, or the error text; every way of reading must give the same.
std::string outcome(std::string_view input) {
  const std::string first = render_outcome(parse_saved_variables(input, EVERY_WAY[0]));
  for (std::size_t i = 1; i < EVERY_WAY.size(); ++i) {
    EXPECT_EQ(render_outcome(parse_saved_variables(input, EVERY_WAY[i])), first)
        << "way " << i << " on: " << input.substr(0, 200);
  }
  return first;
}

std::string err(int line, std::string detail) {
  return "SavedVariables parse error at line " + std::to_string(line) + ": " + detail;
}

struct Case {
  std::string input;
  std::string expected;
};

// The text read on one thread, then on three at every job size from 1 to 40 bytes (so cut at
// every place a job can start or end); with `consuming`, also while the text's pages go back as
// the jobs are read.
void expect_one_thread_answer_at_every_job_size(const Case& c, bool consuming) {
  ASSERT_EQ(render_outcome(parse_saved_variables(c.input, {.threads = 1})), c.expected) << c.input;
  for (std::size_t min = 1; min <= 40; ++min) {
    for (const std::size_t max : {min, 2 * min, min + 20, std::size_t{1} << 30}) {
      const ReadOptions how{.parallel_from = 0,
                            .chunk_min = min,
                            .chunk_max = max,
                            .threads = 3,
                            .arena_from = min % 2 == 0 ? 0 : ReadOptions{}.arena_from};
      EXPECT_EQ(render_outcome(parse_saved_variables(c.input, how)), c.expected)
          << c.input << " with jobs of " << min << " to " << max << " bytes";
      if (!consuming || max != 2 * min) continue;
      EXPECT_EQ(
          render_outcome(parse_saved_variables_consuming(base::FileBuffer::copy_of(c.input), 1,
                                                         {.parallel_from = 0,
                                                          .chunk_min = min,
                                                          .chunk_max = max,
                                                          .threads = 3,
                                                          .release_from = 0})),
          c.expected)
          << c.input << " consumed, with jobs of " << min << " to " << max << " bytes";
    }
  }
}

TEST(LuasvTest, ReadsDocumentsAsSpecifiedByTheFormat) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      // Documents and gaps.
      {"", "{}"},
      {" \t\f\r\n-- note\n--[==[ long\n]] still ]==] \n-- end", "{}"},
      {"\xEF\xBB\xBF", "{}"},
      {"\xEF\xBB\xBFX=1", "{\"X\":1}"},
      {"X = 1 X = 2", "{\"X\":2}"},
      {"b = 1 a = 2 _c9 = 3", "{\"_c9\":3,\"a\":2,\"b\":1}"},
      {"X = nil", "{\"X\":null}"},
      {"X = 1\n--[[ never closed\nY = 2", "{\"X\":1}"},
      {"X = --[[ inline ]] 1 --[==[ x", "{\"X\":1}"},
      // Tables.
      {"X = {}", "{\"X\":{}}"},
      {"X = {a = nil}", "{\"X\":{}}"},
      {"X = {'a', 'b'}", "{\"X\":[\"a\",\"b\"]}"},
      {"X = {[2] = 'b', [1] = 'a'}", "{\"X\":[\"a\",\"b\"]}"},
      {"X = {[1] = 'a', [3] = 'c'}", "{\"X\":{\"1\":\"a\",\"3\":\"c\"}}"},
      {"X = {1, 2, x = 3}", "{\"X\":{\"1\":1,\"2\":2,\"x\":3}}"},
      {"X = {[1] = 'a', 'b'}", "{\"X\":{\"1\":\"b\"}}"},
      {"X = {'a', nil, 'c'}", "{\"X\":{\"1\":\"a\",\"3\":\"c\"}}"},
      {"X = {['a'] = 1, a = 2}", "{\"X\":{\"a\":2}}"},
      {"X = {a = 1, ['a'] = 2}", "{\"X\":{\"a\":2}}"},
      {"X = {[1] = 'i', ['1'] = 's'}", "{\"X\":{\"1\":\"s\"}}"},
      {"X = {['1'] = 's', [1] = 'i'}", "{\"X\":{\"1\":\"i\"}}"},
      {"X = {[true] = 1, [1.5] = 2}", "{\"X\":{\"1.5\":2,\"true\":1}}"},
      {"X = {[false] = 1, [{}] = 2}", "{\"X\":{\"false\":1,\"null\":2}}"},
      {"X = {[2.0] = 1, [1500.0] = 2, [0.0001] = 3, [1e-7] = 4, [1e20] = 5, [-0.5] = 6}",
       "{\"X\":{\"-0.5\":6,\"0.0001\":3,\"1500.0\":2,\"1e-7\":4,\"1e20\":5,\"2.0\":1}}"},
      {"X = {[10] = 1, [2] = 2, [-3] = 3}", "{\"X\":{\"-3\":3,\"10\":1,\"2\":2}}"},
      {"X = {1 2 3}", "{\"X\":[1,2,3]}"},
      {"X = {1; 2, 3,}", "{\"X\":[1,2,3]}"},
      {"X = {{}, {{1}}}", "{\"X\":[{},[[1]]]}"},
      {"X = {a\t=\n1, b=2}", "{\"X\":{\"a\":1,\"b\":2}}"},
      {"X = {true, false, inf}", "{\"X\":[true,false]}"},
      {"X = {[[long]], \"q\"}", "{\"X\":[\"long\",\"q\"]}"},
      {"X = {[\"k\"] --[[c]] = --c\n 1}", "{\"X\":{\"k\":1}}"},
      // Numbers.
      {"X = 0x1F", "{\"X\":31}"},
      {"X = -0x10", "{\"X\":-16}"},
      {"X = +0Xff", "{\"X\":255}"},
      {"X = 0x", "{\"X\":null}"},
      {"X = 0x7FFFFFFFFFFFFFFF", "{\"X\":9223372036854775807}"},
      {"X = 0x8000000000000000", "{\"X\":null}"},
      {"X = 0x10000000000000000", "{\"X\":null}"},
      {"X = 0x00000000000000000000001", "{\"X\":1}"},
      {"X = 9223372036854775807", "{\"X\":9223372036854775807}"},
      {"X = -9223372036854775808", "{\"X\":-9223372036854775808}"},
      {"X = 9223372036854775808", "{\"X\":9223372036854775808.0}"},
      {"X = 12", "{\"X\":12}"},
      {"X = -7", "{\"X\":-7}"},
      {"X = +5", "{\"X\":5}"},
      {"X = 007", "{\"X\":7}"},
      {"X = 1e3", "{\"X\":1000.0}"},
      {"X = 1E+3", "{\"X\":1000.0}"},
      {"X = 5.", "{\"X\":5.0}"},
      {"X = .5", "{\"X\":0.5}"},
      {"X = 1.0", "{\"X\":1.0}"},
      {"X = -2.5e-3", "{\"X\":-0.0025}"},
      {"X = +1.5", "{\"X\":1.5}"},
      {"X = 1e-400", "{\"X\":0.0}"},
      {"X = -1e-400", "{\"X\":-0.0}"},
      {"X = 0.0000001e-320", "{\"X\":0.0}"},
      {"X = 1e999", "{\"X\":null}"},
      {"X = 0.001e312", "{\"X\":null}"},
      {"X = 1.#INF", "{\"X\":null}"},
      {"X = -1.#IND", "{\"X\":null}"},
      {"X = 1.#QNAN", "{\"X\":null}"},
      {"X = inf", "{\"X\":null}"},
      {"X = -inf", "{\"X\":null}"},
      {"X = nan", "{\"X\":null}"},
      {"X = -Infinity", "{\"X\":null}"},
      {"X = +NaN", "{\"X\":null}"},
      {"X = infinity", err(1, "unexpected word infinity")},
      {"X = 1.2.3", err(1, "bad number 1.2.3")},
      {"X = 5e", err(1, "bad number 5e")},
      {"X = 0b1", err(1, "bad number 0b1")},
      {"X = -", err(1, "bad number -")},
      {"X = +-5", err(1, "bad number +")},
      {"X = ..", err(1, "bad number ..")},
      {"X = 0x1p4", err(1, "expected = after p4")},
      // Words.
      {"X = true Y = false", "{\"X\":true,\"Y\":false}"},
      {"X = NaN", err(1, "unexpected word NaN")},
      {"X = True", err(1, "unexpected word True")},
      {"X = y", err(1, "unexpected word y")},
      // Strings.
      {"X = '\\65\\066\\x43'", "{\"X\":\"ABC\"}"},
      {"X = 'a\\z  \n\n\t b'", "{\"X\":\"ab\"}"},
      {"X = '\\300'", "{\"X\":\",\"}"},
      {"X = '\\255'", "{\"X\":\"" + R + "\"}"},
      {"X = '\\0659'", "{\"X\":\"A9\"}"},
      {"X = '\\195\\169'", "{\"X\":\"\xC3\xA9\"}"},
      {"X = '\\x+F'", "{\"X\":\"\x0F\"}"},
      {"X = '\\xfF'", "{\"X\":\"" + R + "\"}"},
      {"X = '\\n\\r\\t\\v\\a\\b\\f'", "{\"X\":\"\n\r\t\v\a\b\f\"}"},
      {"X = 'a\\\nb\\\r\nc\\\rd'", "{\"X\":\"a\nb\nc\nd\"}"},
      {"X = '\\\\\\\"\\'\\q\\u{41}'", "{\"X\":\"\\\"'qu{41}\"}"},
      {"X = \"it's\"", "{\"X\":\"it's\"}"},
      {"X = 'say \"hi\"'", "{\"X\":\"say \"hi\"\"}"},
      {"X = 'two\nlines'", "{\"X\":\"two\nlines\"}"},
      {"X = 'a\xFF"
       "b'",
       "{\"X\":\"a" + R + "b\"}"},
      {"X = 'bad \\xFF\\xFE'", "{\"X\":\"bad " + R + R + "\"}"},
      {"X = {['k\xC0'] = 1}", "{\"X\":{\"k" + R + "\":1}}"},
      {"X = [==[\na]]b]==]", "{\"X\":\"a]]b\"}"},
      {"X = [[\r\nx]]", "{\"X\":\"x\"}"},
      {"X = [[\rx]]", "{\"X\":\"x\"}"},
      {"X = [[\n\nx]]", "{\"X\":\"\nx\"}"},
      {"X = [=[a]]b]=]", "{\"X\":\"a]]b\"}"},
      {"X = [[\\n\xE9]]", "{\"X\":\"\\n" + R + "\"}"},
      // Errors and their lines.
      {"X = 'abc\n", err(2, "unterminated string")},
      {"X = 'abc\\", err(1, "unterminated string")},
      {"X = 'abc\\z  \n", err(2, "unterminated string")},
      {"X 1", err(1, "expected = after X")},
      {"X", err(1, "expected = after X")},
      {"X\n\n", err(3, "expected = after X")},
      {"local x = 1", err(1, "expected = after local")},
      {"a.b = 1", err(1, "expected = after a")},
      {"X = 1;", err(1, "unexpected character ';'")},
      {"X = 1\nY = @", err(2, "unexpected character '@'")},
      {"X =", err(1, "unexpected end of file")},
      {"X =\n\n", err(3, "unexpected end of file")},
      {"X = [=x", err(1, "unexpected [")},
      {"X = {\n1,\n", err(3, "unterminated table")},
      {"X = {['a' 1}", err(1, "expected ]")},
      {"X = {['a']\n1}", err(2, "expected =")},
      {"X = {['a'\n", err(2, "expected ]")},
      // Comments between a table's fields, line and long, the line ones as lists number their
      // values.
      {"X = {1, -- [1]\n2, --[[ a\n]] 3, --[==[\n]==] 4, -- [[ line\n5, --\n6, --[x\n7, -- a\n-- b\n8}",
       "{\"X\":[1,2,3,4,5,6,7,8]}"},
      {"X = {1, -- [1]\n-- [2]\n@}", err(3, "unexpected character '@'")},
      {"X = {1, -- [1]", err(1, "unterminated table")},
      {"X = {1, --", err(1, "unterminated table")},
      {"X = {1, -", err(1, "bad number -")},
      // A key's end, written in every way around the usual "] = ".
      {"X = {['a']=1, ['b'] =2, ['c']  = 3, ['d'] = --[[c]] 4, ['e'] =\n5}",
       "{\"X\":{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}}"},
      {"X = {['a'] == 1}", err(1, "unexpected character '='")},
      {"X = {['a'] = = 1}", err(1, "unexpected character '='")},
      {"X = {['a'] = ", err(1, "unexpected end of file")},
      {"X = {1,,2}", err(1, "unexpected character ','")},
      {"X = {a -- c\n= 1}", err(1, "unexpected word a")},
      {"X = {a == 1}", err(1, "unexpected word a")},
      {"X = {a", err(1, "unexpected word a")},
      {"X = {a=", err(1, "unexpected end of file")},
      {"X = {nil = 1}", err(1, "unexpected character '='")},
      {"X = [[abc\n", err(2, "unterminated long string")},
      {"X = [==[abc]=]", err(1, "unterminated long string")},
      {"X = 'a\\q\n\\xZZ'", err(2, "bad \\x escape")},
      {"X = '\\x4", err(1, "bad \\x escape")},
      {"X = '\\x-1'", err(1, "bad \\x escape")},
      {"X = '\\x 1'", err(1, "bad \\x escape")},
      {"X =\n\n1.2.3", err(3, "bad number 1.2.3")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(LuasvTest, ShowsUnexpectedBytesAsCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(1, '\0'), "'\\0'"},
      {"\\", "'\\\\'"},
      {"'", "'\\''"},
      {"\"", "'\"'"},
      {"}", "'}'"},
      {"\v", "'\\u{b}'"},
      {"\x01", "'\\u{1}'"},
      {"\x7F", "'\\u{7f}'"},
      {"\x85", "'\\u{85}'"},
      {"\xA0", "'\\u{a0}'"},
      {"\xAD", "'\\u{ad}'"},
      {"\xE9", "'\xC3\xA9'"},
      {"\xFF", "'\xC3\xBF'"},
  };
  for (const auto& [byte, shown] : cases) {
    // At the top level every byte that cannot start a name is refused as a character.
    EXPECT_EQ(outcome("X = 1\n" + byte), err(2, "unexpected character " + shown));
  }
  // Inside a value a NUL is just as unexpected.
  EXPECT_EQ(outcome(std::string("X = {\0}", 7)), err(1, "unexpected character '\\0'"));
}

TEST(LuasvTest, KeepsNulInsideStrings) {
  auto doc = parse_saved_variables(std::string("X = 'a\0b'", 9));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->find("X")->as_string(), std::string("a\0b", 3));
}

std::string nested(int depth, std::string_view between = "") {
  std::string s = "X = ";
  for (int i = 0; i < depth; ++i) {
    s += between;
    s += '{';
  }
  s.append(static_cast<std::size_t>(depth), '}');
  return s;
}

TEST(LuasvTest, BoundsNestingDepth) {
  ASSERT_TRUE(parse_saved_variables(nested(200)).has_value());
  EXPECT_EQ(outcome(nested(201)), err(1, "tables nested too deeply"));
  // The line is the one of the brace that went too deep.
  std::string s = nested(200);
  s.insert(4 + 200, "\n\n{");
  s += '}';
  EXPECT_EQ(outcome(s), err(3, "tables nested too deeply"));
  // Tables used as keys count as well.
  std::string keys = "X = ";
  for (int i = 0; i < 201; ++i) keys += "{[";
  EXPECT_EQ(outcome(keys), err(1, "tables nested too deeply"));
  // A hostile file far beyond the bound fails cleanly instead of exhausting the stack.
  EXPECT_EQ(outcome("X = " + std::string(1'000'000, '{')), err(1, "tables nested too deeply"));
}

TEST(LuasvTest, FreesVeryDeepTreesWithoutRecursion) {
  Value root = base::List{};
  Value* tip = &root;
  for (int i = 0; i < 100'000; ++i) {
    tip = &tip->as_list().emplace_back(base::List{});
  }
  tip->as_list().push_back(Value("leaf"));
  base::Map doc;
  doc.append("X", std::move(root));
  // Leaving scope destroys the 100,000 levels; a recursive destructor would overflow the stack.
}

TEST(LuasvTest, HandlesNumberTokensOfMegabytes) {
  const std::string digits(4'000'000, '1');
  EXPECT_EQ(outcome("X = " + digits), "{\"X\":null}");  // far beyond the largest double
  EXPECT_EQ(outcome("X = 0." + std::string(4'000'000, '0') + "1"), "{\"X\":0.0}");
  EXPECT_EQ(outcome("X = 0x" + std::string(4'000'000, '0') + "2a"), "{\"X\":42}");
  EXPECT_EQ(outcome("X = 1" + std::string(4'000'000, '0') + "e-4000000"), "{\"X\":1.0}");
  const auto bad = outcome("X = " + digits + "z");
  const auto prefix = err(1, "bad number 1111");
  EXPECT_EQ(bad.substr(0, prefix.size()), prefix);
  EXPECT_EQ(bad.size(), err(1, "bad number ").size() + digits.size() + 1);
}

TEST(LuasvTest, EveryTruncationFailsCleanlyOrParses) {
  const std::string full =
      "\xEF\xBB\xBFZelvikDB = {\n\t[\"a\\\"b\"] = {\n\t\t\"|cffa335ee|Hitem:19019|h[T]|h|r\", -- "
      "[1]\n"
      "\t\t0x1F, 1.5e3, -7, true, [[long]], [==[x]==],\n\t},\n\tname = 'caf\xC3\xA9\\z  \\65',\n}\n"
      "Other = nil\n--[[ tail ]]\n";
  ASSERT_TRUE(parse_saved_variables(full).has_value());
  for (std::size_t n = 0; n < full.size(); ++n) {
    const std::string result = outcome(std::string_view(full).substr(0, n));
    if (result[0] != '{') {
      EXPECT_EQ(result.rfind("SavedVariables parse error at line ", 0), 0u);
    }
  }
  // Cut inside the quoted key.
  EXPECT_EQ(outcome(full.substr(0, full.find("a\\\"b") + 3)), err(2, "unterminated string"));
}

TEST(LuasvTest, StringsAreAlwaysValidUtf8) {
  auto doc = parse_saved_variables(
      "X = {['\xF4\x90\x80\x80'] = '\xED\xA0\x80', [[\xC0\xAF]], 'ok \xE2\x82\xAC'}");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const std::string R = "\xEF\xBF\xBD";
  std::string rendered;
  render(Value(*doc), rendered);
  EXPECT_EQ(rendered, "{\"X\":{\"1\":\"" + R + R + "\",\"2\":\"ok \xE2\x82\xAC\",\"" + R + R + R +
                          R + "\":\"" + R + R + R + "\"}}");
  EXPECT_TRUE(base::is_valid_utf8(rendered));
}

// Strings and comments are scanned sixteen bytes at a time and their last bytes one by one: each
// byte that ends a plain run (a quote, a backslash, a byte from 0x80 on, a comment's line feed) is
// put at every place around the edges of the first two blocks, and the input ends at each of them
// too. Each input is read from a copy of exactly its size, so that a sanitizer sees a read past its
// end.
TEST(LuasvTest, ScansStringsAndCommentsAcrossEveryBlockEdge) {
  const std::string R = "\xEF\xBF\xBD";
  for (std::size_t n = 0; n <= 36; ++n) {
    // The short ones (read in the last bytes of the input), and those around 16 and 32.
    if ((n > 4 && n < 12) || (n > 20 && n < 28)) continue;
    const std::string a(n, 'a');
    const std::vector<Case> cases = {
        {"X = '" + a + "'", "{\"X\":\"" + a + "\"}"},
        {"X = '" + a + "' Y = '" + a + "'", "{\"X\":\"" + a + "\",\"Y\":\"" + a + "\"}"},
        {"X = \"" + a + "'\"", "{\"X\":\"" + a + "'\"}"},
        {"X = '" + a + "\\65b'", "{\"X\":\"" + a + "Ab\"}"},
        {"X = '\\65" + a + "\\66'", "{\"X\":\"A" + a + "B\"}"},
        {"X = '" + a + "\xC3\xA9'", "{\"X\":\"" + a + "\xC3\xA9\"}"},
        {"X = '" + a + "\xFF'", "{\"X\":\"" + a + R + "\"}"},
        {"X = '\xFF" + a + "'", "{\"X\":\"" + R + a + "\"}"},
        {"X = '" + a + "\xC3\\n'", "{\"X\":\"" + a + R + "\n\"}"},
        {"X = {['" + a + "'] = 1}", "{\"X\":{\"" + a + "\":1}}"},
        {"X = '" + a, err(1, "unterminated string")},
        {"X = '" + a + "\\", err(1, "unterminated string")},
        {"X = '" + a + "\xC3", err(1, "unterminated string")},
        {"X = 1 --" + a + "\nY = 2", "{\"X\":1,\"Y\":2}"},
        {"X = 1 --" + a, "{\"X\":1}"},
        {"X = 1 --" + a + "\n", "{\"X\":1}"},
        {"X = 1 --" + a + "\n@", err(2, "unexpected character '@'")},
    };
    for (const auto& c : cases) {
      const auto exact = std::make_unique<char[]>(c.input.size());
      std::copy(c.input.begin(), c.input.end(), exact.get());
      EXPECT_EQ(outcome(std::string_view(exact.get(), c.input.size())), c.expected)
          << "input: " << c.input;
    }
  }
}

// Line feeds are counted sixteen bytes at a time and summed per byte lane for up to 255 blocks at
// once: texts of nothing but line feeds (a lane's sum at its largest) and of a few, of lengths
// around those edges, give std::count's answer, read from copies of exactly their size.
TEST(LuasvTest, CountsLineFeedsAcrossBlocksAndLaneSums) {
  for (const std::size_t n : {0, 1, 15, 16, 17, 4079, 4080, 4081, 4096, 8161, 70001}) {
    for (const int every : {1, 7, 100}) {
      const auto exact = std::make_unique<char[]>(n);
      for (std::size_t i = 0; i < n; ++i) exact[i] = i % every == 0 ? '\n' : 'a';
      EXPECT_EQ(detail::count_line_feeds(exact.get(), exact.get() + n),
                static_cast<std::size_t>(std::count(exact.get(), exact.get() + n, '\n')))
          << n << " bytes, a line feed every " << every;
    }
  }
}

// Plain decimal integers are read apart from other number tokens; whatever follows their digits
// and turns them into another token is still read as that token.
TEST(LuasvTest, ReadsIntegersAsTheTokensTheyStartWhereTheyEnd) {
  const std::vector<Case> cases = {
      {"X = 0", "{\"X\":0}"},
      {"X = -0", "{\"X\":0}"},
      {"X = +12", "{\"X\":12}"},
      {"X = {12,-3}", "{\"X\":[12,-3]}"},
      {"X = 999999999999999999", "{\"X\":999999999999999999}"},
      {"X = -999999999999999999", "{\"X\":-999999999999999999}"},
      {"X = 1000000000000000000", "{\"X\":1000000000000000000}"},
      {"X = -9223372036854775808", "{\"X\":-9223372036854775808}"},
      {"X = 99999999999999999999", "{\"X\":1e+20}"},
      {"X = 12.5", "{\"X\":12.5}"},
      {"X = 12e1", "{\"X\":120.0}"},
      {"X = 12E-1", "{\"X\":1.2}"},
      {"X = 1#INF", "{\"X\":null}"},
      {"X = 12x", err(1, "bad number 12x")},
      {"X = 12_", err(1, "bad number 12_")},
      {"X = 0x10", "{\"X\":16}"},
      {"X = 12-3", err(1, "unexpected character '-'")},
      // As keys, the same tokens.
      {"X = {[+5] = 1}", "{\"X\":{\"5\":1}}"},
      {"X = {[-0] = 'a', [ 1 ] = 'b'}", "{\"X\":{\"0\":\"a\",\"1\":\"b\"}}"},
      {"X = {[2] = 'b', [1]= 'a'}", "{\"X\":[\"a\",\"b\"]}"},
      {"X = {[1000000000000000000] = 1}", "{\"X\":{\"1000000000000000000\":1}}"},
      {"X = {[0x10] = 1}", "{\"X\":{\"16\":1}}"},
      {"X = {[12.5] = 1}", "{\"X\":{\"12.5\":1}}"},
      {"X = {[12x] = 1}", err(1, "bad number 12x")},
      {"X = {[-] = 1}", err(1, "bad number -")},
      {"X = {[12", err(1, "expected ]")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
  }
}

// The runs the finder hands out, as the text each spans (a run of globals marked with "G:"), in
// the order they open.
std::vector<std::string> stretches(std::string_view text, std::size_t min, std::size_t max) {
  detail::TableFinder finder(text, min, max);
  finder.run();
  std::map<std::size_t, detail::Span> found;
  finder.take_new(found);
  std::vector<std::string> out;
  for (const auto& [open, span] : found) {
    out.emplace_back((span.globals ? "G:" : "") +
                     std::string(text.substr(open, span.close - open + 1)));
  }
  return out;
}

TEST(LuasvTableFinder, CutsRunsOfFieldsAndOfGlobals) {
  struct FinderCase {
    std::string text;
    std::size_t min;
    std::size_t max;
    std::vector<std::string> expected;
  };
  const std::vector<FinderCase> cases = {
      // Runs end at the first separator where they span the job size; a last short one, and one
      // with no separator after it, are left to the reader.
      {"X = { 1, 2, 3, 4, 5 }", 4, 100, {" 1, 2,", " 3, 4,"}},
      {"X = { 1; 2; 3; 4; 5 }", 4, 100, {" 1; 2;", " 3; 4;"}},
      // A run that meets something unfinished: what ended before it is still handed out.
      {"X = { 1, 2, 3, 4", 4, 100, {" 1, 2,"}},
      {"X = { 1, 2, 3, '4, 5, 6", 4, 100, {" 1, 2,"}},
      {"X = { 1, 2, 3, --[[ 4, 5, 6", 4, 100, {" 1, 2,"}},
      {"X = { 1, 2, 3, [==[ 4, 5, 6 ]=]", 4, 100, {" 1, 2,"}},
      // Tables among the fields are fields like any other.
      {"X = { {1}, {2}, {3} }", 8, 100, {" {1}, {2},"}},
      {"X = { [{1}] = 2, {3}, 4 }", 8, 100, {" [{1}] = 2,"}},
      // A run that would pass the largest job is left to the reader, which finds the runs inside
      // its large table; the next run starts after it.
      {"X = { 1, {2, 3, 4, 5, 6}, 7, 8, 9 }", 4, 10, {"2, 3,", " 4, 5,", " 7, 8,"}},
      // A run takes what was found inside it.
      {"X = { a = { 1, 2, 3 }, b = 4 }", 6, 100, {" a = { 1, 2, 3 },"}},
      // Globals: from after the first global's table, runs end at the closing brace of a global's
      // table, taking the globals that are no tables along.
      {"A = {1} B = {2} C = {3} D = 4 E = {5} F = 6",
       8,
       100,
       {"G: B = {2}", "G: C = {3}", "G: D = 4 E = {5}"}},
      {"A = {1} B = {2, 3, 4, 5} C = {6}", 8, 12, {"2, 3, 4,", "G: C = {6}"}},
      // Braces and separators in strings and comments are text.
      {"X = { '{,', 1, --[[ }, ]] 2, [[ ;} ]], \"\\\",\", 3 }",
       1,
       100,
       {" '{,',", " 1,", " --[[ }, ]] 2,", " [[ ;} ]],", " \"\\\",\","}},
      {"X = { 1, -- },\r\n 2, 3 }", 1, 100, {" 1,", " -- },\r\n 2,"}},
      // Unbalanced: nothing after the stray brace.
      {"X = { 1, 2 } } Y = { 3, 4 }", 1, 100, {" 1,"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stretches(c.text, c.min, c.max), c.expected) << c.text;
  }
}

// Runs of small tables read on other threads, at every job size: the answer is the one thread's,
// values, places of unkeyed fields, repeated keys and errors (with their line) alike.
TEST(LuasvTest, RunsOfSmallTablesReadElsewhereGiveTheOneThreadAnswer) {
  const std::vector<Case> cases = {
      {"X = { {1}, {2}, 3, {4}, {5}, 6, {7} }", "{\"X\":[[1],[2],3,[4],[5],6,[7]]}"},
      {"X = { {1}, nil, {2}, 7, {3}, nil, {4}, 'e' }",
       "{\"X\":{\"1\":[1],\"3\":[2],\"4\":7,\"5\":[3],\"7\":[4],\"8\":\"e\"}}"},
      {"X = { a = {1}, b = {2}, a = {3}, b = 4, c = {5}, a = 6 }",
       "{\"X\":{\"a\":6,\"b\":4,\"c\":[5]}}"},
      {"X = { [2] = {0}, {1}, {2}, [1] = 'x' }", "{\"X\":{\"1\":\"x\",\"2\":[2]}}"},
      {"X = { {1}, [{2}] = {3}, {4}, [{5}] = 6 }", "{\"X\":{\"1\":[1],\"2\":[4],\"null\":6}}"},
      {"X = { {1}, --[[ } ]] {2}, [[ { ]], {3} }", "{\"X\":[[1],[2],\" { \",[3]]}"},
      {"X = { {{1},{2},{3}}, {{4},{5}}, {6}, {{7}} }",
       "{\"X\":[[[1],[2],[3]],[[4],[5]],[6],[[7]]]}"},
      {"X = { k = { {1}, {2} }, { {3}, {4}, 5 }, 6 } Y = { {8}, {9} }",
       "{\"X\":{\"1\":[[3],[4],5],\"2\":6,\"k\":[[1],[2]]},\"Y\":[[8],[9]]}"},
      // Errors in the middle of a run: between its tables, and inside one of them.
      {"X = {\n{1},\n{2} = 5,\n{3},\n{4}\n}", err(3, "unexpected character '='")},
      {"X = {\n{1},\n{2 2.2.2},\n{3},\n{4}\n}", err(3, "bad number 2.2.2")},
      // The first error wins, even when a later run is read first.
      {"X = {\n{1},\n{@},\n{3},\n{4},\n{#}\n}", err(3, "unexpected character '@'")},
      {"X = {\n{1},\n{2},\n{3},\n{4},\n{5} 6 =\n}", err(6, "unexpected character '='")},
      // A run that ends at an unfinished table.
      {"X = {\n{1},\n{2},\n{3},\n{4", err(5, "unterminated table")},
      {"X = {\n{1},\n{2},\n{3},\n{'a", err(5, "unterminated string")},
  };
  for (const auto& c : cases) expect_one_thread_answer_at_every_job_size(c, false);
}

// Runs of fields that are not tables, and runs of globals, read on other threads at every job
// size (so cut at every separator and every global's closing brace there is): the answer is the
// one thread's, places of unkeyed and nil fields, repeated keys and names, and the first error in
// the text with its line, wherever the run that holds it is read.
TEST(LuasvTest, RunsOfFieldsAndOfGlobalsReadElsewhereGiveTheOneThreadAnswer) {
  const std::vector<Case> cases = {
      {"X = { 1, nil, 3, nil, nil, 6, 'a', nil }", "{\"X\":{\"1\":1,\"3\":3,\"6\":6,\"7\":\"a\"}}"},
      // Runs of nil fields only: nothing of theirs is kept, but they count places.
      {"X = { nil, nil, nil, nil, nil, nil, 7, 8 }", "{\"X\":{\"7\":7,\"8\":8}}"},
      {"X = { nil, nil, nil, 4, a = 1, nil, 7 }", "{\"X\":{\"4\":4,\"6\":7,\"a\":1}}"},
      // The last of equal keys wins across runs, whichever is read first; nil sets nothing.
      {"X = { a = 1, b = 2, a = 3, [1] = 'x', 'y', b = nil }",
       "{\"X\":{\"1\":\"y\",\"a\":3,\"b\":2}}"},
      {"X = { [1] = 'a', [2] = 'b', 'c' }", "{\"X\":{\"1\":\"c\",\"2\":\"b\"}}"},
      {"X = { [{1, 2}] = 3, [{4}] = 5, 6 }", "{\"X\":{\"1\":6,\"null\":5}}"},
      // Globals: the last of a name wins, a nil one stays.
      {"A = {1} B = 2 C = {3} B = {4} D = nil E = {5}",
       "{\"A\":[1],\"B\":[4],\"C\":[3],\"D\":null,\"E\":[5]}"},
      {"\xEF\xBB\xBF"
       "A = {1} B = { {2}, 3 } C = 'c' D = {}",
       "{\"A\":[1],\"B\":[[2],3],\"C\":\"c\",\"D\":{}}"},
      // Separators and braces in long strings, comments and quoted strings are text.
      {"X = { [[a,b}]], --[==[ },{ ]==] 'c', \"d\\\",}\", -- },\n 5 }",
       "{\"X\":[\"a,b}\",\"c\",\"d\",}\",5]}"},
      {"X = { \"a\\z   b\", '\\'', \"\\92;\", 7 }", "{\"X\":[\"ab\",\"'\",\"\\;\",7]}"},
      // Errors, and their lines, in runs read elsewhere; the first in the text wins.
      {"X = {\r\n 1,\r\n 2,\r\n @ }", err(4, "unexpected character '@'")},
      {"X = {\n1,\n2 = 3,\n4,\n@\n}", err(3, "unexpected character '='")},
      {"A = {1}\nB = {2}\nC = {3}\nD 5\nE = {6}", err(4, "expected = after D")},
      {"A = {1}\nB = {2}\n, C = {3}\nD = {@}", err(3, "unexpected character ','")},
      {"A = {1}\nB = {2,\n3 4.4.4}\nC = {5}\nD = {@}", err(3, "bad number 4.4.4")},
      // Unfinished at the end of the text.
      {"X = {\n1,\n2,\n'abc", err(4, "unterminated string")},
      {"X = {\n1,\n2, --[[ 3,\n4 }", err(4, "unterminated table")},
      {"A = {1}\nB = {2}\nC = [==[ x }", err(3, "unterminated long string")},
  };
  for (const auto& c : cases) expect_one_thread_answer_at_every_job_size(c, true);
}

}  // namespace
}  // namespace quorvane::luasv

namespace quorvane::luasv {
namespace {

// A file large enough that the consuming reader gives pages back while it reads.
std::string large_document(std::size_t min_bytes, std::string_view tail) {
  std::string text = "Big = {\n";
  for (int i = 0; text.size() < min_bytes; ++i) {
    text += "\t[\"key" + std::to_string(i) + "\"] = \"value number " + std::to_string(i) +
            "\", -- [1]\n";
  }
  text += "}\n";
  text += tail;
  return text;
}

// The text read on several threads while its pages go back, as it is and with errors put in:
// the same answer as one thread's, the first error in the text with its line.
void check_first_error_wins(const std::string& text, const ReadOptions& parallel) {
  const std::string good = render_outcome(parse_saved_variables(text, {.threads = 1}));
  ASSERT_EQ(good[0], '{');
  EXPECT_EQ(render_outcome(
                parse_saved_variables_consuming(base::FileBuffer::copy_of(text), 4096, parallel)),
            good);

  const std::vector<std::pair<std::string, std::string>> breaks = {
      {"count = 5 }, -- [6]", "count = 5 = }, -- [6]"},   // early, inside a worker's table
      {"[\"char40\"] = {", "[\"char40\"] = {{,"},         // late, after many pages
      {"\t},\n\t[\"char31\"]", "\t},,\n\t[\"char31\"]"},  // between two tables
      {"Back = { 1, 2 }", "Back = { 1, 2 } 7"},           // after the big table
  };
  for (const auto& [from, to] : breaks) {
    std::string bad = text;
    bad.replace(bad.find(from), from.size(), to);
    // Two errors: the earlier one must win even when a later table is read first.
    std::string two = bad;
    two.replace(two.rfind("count = 39 }"), 12, "count = 39 x }");
    for (const std::string& input : {bad, two}) {
      const std::string expected = render_outcome(parse_saved_variables(input, {.threads = 1}));
      ASSERT_EQ(expected.rfind("SavedVariables parse error at line ", 0), 0u) << expected;
      EXPECT_EQ(render_outcome(parse_saved_variables(input, parallel)), expected);
      EXPECT_EQ(render_outcome(parse_saved_variables_consuming(base::FileBuffer::copy_of(input),
                                                               4096, parallel)),
                expected);
    }
  }
}

// Reading on several threads leaves no more memory in the document than reading on one: a
// thread's reading room (the fields of the tables it has open) serves every table it reads rather
// than each table leaving room of its own behind in the document's chunks.
TEST(LuasvTest, ThreadsLeaveNoReadingRoomInTheDocument) {
  std::string text = "Characters = {\n";
  for (int i = 0; i < 400; ++i) {
    text += "\t[\"c" + std::to_string(i) + "\"] = { ";
    for (int j = 0; j < 60; ++j) text += "\"an item of more than sixteen bytes\", ";
    text += "},\n";
  }
  text += "}\n";
  auto bytes_in_document = [&](const ReadOptions& how) {
    // Memory an earlier read kept warm goes back meanwhile and would be counted off this one.
    base::give_back_warm_memory();
    const std::size_t before = base::ValueArena::bytes_in_chunks();
    const auto document = parse_saved_variables(text, how);
    EXPECT_TRUE(document.has_value());
    return base::ValueArena::bytes_in_chunks() - before;
  };
  const std::size_t one = bytes_in_document({.threads = 1, .arena_from = 0});
  const std::size_t many = bytes_in_document(
      {.parallel_from = 0, .chunk_min = 512, .chunk_max = 4096, .threads = 4, .arena_from = 0});
  EXPECT_GT(one, 0u);
  EXPECT_LE(many, one + one / 5);
}

// Strings with escapes are put together outside the document: where they were put together in its
// chunks, the room each left as it grew, and the text mended of bytes that are not UTF-8, stayed
// unused in the document, about twice the longest such string in every file.
TEST(LuasvTest, StringsWithEscapesLeaveNoRoomInTheDocument) {
  std::string text = "Notes = {\n";
  for (int i = 0; i < 12; ++i) {
    text += "\t\"";
    // Every third string has a byte that is not UTF-8 and comes out mended.
    const std::string line =
        i % 3 == 2 ? "a line of a profile export, \\200 mended\\n" : "a line of a profile export\\n";
    for (int n = 0; n < 1500 + 300 * i; ++n) text += line;
    text += "\",\n";
  }
  text += "}\n";
  base::give_back_warm_memory();
  const std::size_t before = base::ValueArena::bytes_in_chunks();
  const auto document = parse_saved_variables(text, {.threads = 1, .arena_from = 0});
  ASSERT_TRUE(document.has_value()) << document.error();
  const std::size_t in_document = base::ValueArena::bytes_in_chunks() - before;
  std::size_t strings = 0;
  for (const auto& note : document->find("Notes")->as_list()) strings += note.as_string().size() + 1;
  EXPECT_NE(document->find("Notes")->as_list()[2].as_string().find("\xEF\xBF\xBD"),
            std::string::npos);
  EXPECT_LE(in_document, strings + strings / 50 + 4096);
}

// A large document read on several threads while its pages go back: errors anywhere (inside a
// table a worker reads, between such tables, after many released pages) are the first error in
// the text with its line, exactly as one thread reading it reports them.
TEST(LuasvConsuming, ParallelReadingReportsTheFirstErrorWithItsLine) {
  std::string text = "Front = 1\nDB = {\n";
  for (int c = 0; c < 50; ++c) {
    text += "\t[\"char" + std::to_string(c) + "\"] = {\n";
    for (int i = 0; i < 200; ++i) {
      text += "\t\t{ link = \"|cff|Hitem:" + std::to_string(i) +
              "|h[x]|h|r\", count = " + std::to_string(i) + " }, -- [" + std::to_string(i + 1) +
              "]\n";
    }
    text += "\t},\n";
  }
  text += "}\nBack = { 1, 2 }\n";
  // Each character's table on its own, or runs of two or three of them.
  for (const ReadOptions parallel : {
           ReadOptions{.parallel_from = 0,
          .chunk_min = 512,
          .chunk_max = 32768,
          .threads = 4,
          .release_from = 0},
           ReadOptions{.parallel_from = 0,
           .chunk_min = 16384,
           .chunk_max = 32768,
           .threads = 4,
           .release_from = 0},
       }) {
    check_first_error_wins(text, parallel);
  }
}

// An account of many modest characters read with the program's own job sizes: no character is a
// job of its own, runs of them are, and an error inside the second table of a run is still the
// first error in the text with its line, whichever run a worker finishes first.
TEST(LuasvConsuming, ManyModestCharactersWithAnErrorInsideTheSecondOfARun) {
  std::string text = "DB = {\n";
  std::vector<std::size_t> opens;
  for (int c = 0; c < 12; ++c) {
    text += "\t[\"char" + std::to_string(c) + "\"] = ";
    opens.push_back(text.size());
    text += "{\n";
    for (int i = 0; text.size() - opens.back() < 12000; ++i) {
      text += "\t\t{ link = \"|Hitem:" + std::to_string(i) + "|h\", count = " + std::to_string(i) +
              " }, -- [" + std::to_string(i + 1) + "]\n";
    }
    text += "\t},\n";
  }
  text += "}\n";
  const ReadOptions parallel{.parallel_from = 0, .threads = 4, .release_from = 0};
  const std::string good = render_outcome(parse_saved_variables(text, {.threads = 1}));
  ASSERT_EQ(good[0], '{');
  EXPECT_EQ(render_outcome(parse_saved_variables(text, parallel)), good);

  // The runs at the default job size, and the characters that are the second table of one.
  detail::TableFinder finder(text, ReadOptions{}.chunk_min, ReadOptions{}.chunk_max);
  finder.run();
  std::map<std::size_t, detail::Span> runs;
  finder.take_new(runs);
  std::vector<std::size_t> seconds;
  for (const auto& [open, span] : runs) {
    // The first character whose table lies in the run.
    const auto first = static_cast<std::size_t>(std::upper_bound(opens.begin(), opens.end(), open) -
                                                opens.begin());
    ASSERT_LT(first + 1, opens.size()) << "a run opens before a character";
    ASSERT_LT(opens[first + 1], span.close) << "a run holds more than one character";
    seconds.push_back(first + 1);
  }
  std::sort(seconds.begin(), seconds.end());
  ASSERT_GE(seconds.size(), 2u);

  for (const std::size_t second : {seconds.front(), seconds.back()}) {
    std::string bad = text;
    const std::size_t at = bad.find("count = 77 }", opens[second]);
    bad.replace(at, 12, "count = 77 = }");
    const int line = 1 + static_cast<int>(std::count(
                             bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    const std::string expected = err(line, "unexpected character '='");
    EXPECT_EQ(render_outcome(parse_saved_variables(bad, {.threads = 1})), expected);
    EXPECT_EQ(render_outcome(parse_saved_variables(bad, parallel)), expected);
    EXPECT_EQ(render_outcome(
                  parse_saved_variables_consuming(base::FileBuffer::copy_of(bad), 4096, parallel)),
              expected);
  }
}

// The document owns the memory of its tables: dropping it gives every chunk back to the system,
// and a global moved out of it first (as the add-on database and the collector's tables are) stays
// whole after the document is gone, then gives its own chunks back when it goes.
TEST(LuasvConsuming, AGlobalMovedOutOfTheDocumentOutlivesIt) {
  std::string tail = "After = {\n";
  for (int i = 0; i < 4000; ++i) {
    tail += "\t{ " + std::to_string(i) + ", 'a text of more than sixteen bytes' },\n";
  }
  tail += "}\n";
  const std::string text = large_document(1u << 20, tail);
  const std::string expected = render_outcome(parse_saved_variables(text, {.threads = 1}));
  base::give_back_warm_memory();
  const std::size_t before = base::ValueArena::chunks_mapped();
  for (const ReadOptions how :
       {ReadOptions{.threads = 1, .release_from = 0},
        ReadOptions{.parallel_from = 0, .chunk_min = 4096, .threads = 4, .release_from = 0}}) {
    Value big;
    Value after;
    {
      auto document = parse_saved_variables_consuming(base::FileBuffer::copy_of(text), 4096, how);
      ASSERT_TRUE(document.has_value());
      EXPECT_GT(base::ValueArena::chunks_mapped(), before);
      big = std::move(*document->find("Big"));
      after = std::move(*document->find("After"));
    }
    base::Map whole;
    whole.append("After", std::move(after));
    whole.append("Big", std::move(big));
    EXPECT_EQ(render_outcome(std::move(whole)), expected);
    base::give_back_warm_memory();
    EXPECT_EQ(base::ValueArena::chunks_mapped(), before);
  }
}

// A text in huge pages: the pages read become room for the tree. The document is the same as the
// reader's, an error after many such pages keeps its line, and dropping the document gives every
// chunk back, the pages that were text among them.
TEST(LuasvConsuming, TextReadBecomesRoomForTheTree) {
  const std::string good = large_document(6u << 20, "After = { 1, 2, 3 }\n");
  const std::string bad = large_document(6u << 20, "After = { 1, 2,, 3 }\n");
  const auto expected = render_outcome(parse_saved_variables(good, {.threads = 1}));
  const auto expected_error = render_outcome(parse_saved_variables(bad, {.threads = 1}));
  ASSERT_EQ(expected_error.rfind("SavedVariables parse error at line ", 0), 0u);
  base::give_back_warm_memory();
  const std::size_t before = base::ValueArena::chunks_mapped();
  for (const ReadOptions how :
       {ReadOptions{.threads = 1},
        ReadOptions{.parallel_from = 0, .chunk_min = 4096, .chunk_max = 65536, .threads = 4}}) {
    SCOPED_TRACE(how.threads);
    EXPECT_EQ(render_outcome(
                  parse_saved_variables_consuming(base::FileBuffer::copy_of(good), 64 << 10, how)),
              expected);
    EXPECT_EQ(render_outcome(
                  parse_saved_variables_consuming(base::FileBuffer::copy_of(bad), 64 << 10, how)),
              expected_error);
    base::give_back_warm_memory();
    EXPECT_EQ(base::ValueArena::chunks_mapped(), before);
  }
}

TEST(LuasvConsuming, AnswersExactlyAsTheReaderDoes) {
  const std::string good = large_document(1u << 20, "After = { 1, 2, 3 }\n");
  auto expected = parse_saved_variables(good);
  auto consumed = parse_saved_variables_consuming(base::FileBuffer::copy_of(good), 64 << 10,
                                                  {.release_from = 0});
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(consumed.has_value());
  EXPECT_TRUE(*expected == *consumed);

  // Lines of the part already given back still count in the error.
  const std::string bad = large_document(1u << 20, "After = { 1, 2,, 3 }\n");
  auto expected_error = parse_saved_variables(bad);
  auto consumed_error = parse_saved_variables_consuming(base::FileBuffer::copy_of(bad), 64 << 10,
                                                        {.release_from = 0});
  ASSERT_FALSE(expected_error.has_value());
  ASSERT_FALSE(consumed_error.has_value());
  EXPECT_EQ(consumed_error.error(), expected_error.error());
}

}  // namespace
}  // namespace quorvane::luasv

namespace quorvane::luasv {
namespace {

// A field as a test writes it: its key's source text (empty for an unkeyed field) and, beside
// it, the key the table rule sees: an integer, or text.
struct TestField {
  std::string key_source;
  std::optional<std::int64_t> int_key;
  std::string text_key;
  int value = 0;  // 0 is written as nil
};

// What the table rule gives for these fields, rendered as `render` does, worked out the plain way:
// integer keys sorted stably, a list when they are 1..n, otherwise a map where a later field of the
// same key text wins.
std::string expected_table(const std::vector<TestField>& fields) {
  std::vector<std::pair<std::optional<std::int64_t>, std::pair<std::string, int>>> kept;
  std::int64_t counter = 1;
  for (const TestField& f : fields) {
    std::optional<std::int64_t> key = f.int_key;
    std::string text = f.text_key;
    if (f.key_source.empty()) {
      key = counter++;
    }
    if (key) text = std::to_string(*key);
    if (f.value != 0) kept.push_back({key, {text, f.value}});
  }
  const bool all_int = std::all_of(kept.begin(), kept.end(), [](auto& k) { return k.first; });
  if (all_int) {
    std::stable_sort(kept.begin(), kept.end(),
                     [](auto& a, auto& b) { return *a.first < *b.first; });
  }
  bool list = all_int && !kept.empty();
  for (std::size_t i = 0; list && i < kept.size(); ++i) {
    list = *kept[i].first == static_cast<std::int64_t>(i + 1);
  }
  std::string out;
  if (list) {
    out += '[';
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(kept[i].second.second);
    }
    return out + ']';
  }
  std::map<std::string, int> members;
  for (const auto& [key, member] : kept) members[member.first] = member.second;
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    out += '"' + key + "\":" + std::to_string(value);
  }
  return out + '}';
}

std::string table_text(const std::vector<TestField>& fields) {
  std::string text = "X = {\n";
  for (const TestField& f : fields) {
    if (!f.key_source.empty()) text += f.key_source + " = ";
    text += f.value == 0 ? "nil" : std::to_string(f.value);
    text += ",\n";
  }
  return text + "}\n";
}

// The stack destroys exactly the elements it drops, the last first, whether they lie in one
// block or several, and finds a run of elements side by side only within one block.
TEST(LuasvStack, TruncatesAcrossBlocksAndFindsRunsWithinOne) {
  struct Counted {
    explicit Counted(int i, std::vector<int>& gone) : id(i), log(&gone) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { log->push_back(id); }
    int id;
    std::vector<int>* log;
  };
  std::vector<int> gone;
  {
    detail::Stack<Counted> stack;
    for (int i = 0; i < 1000; ++i) stack.emplace_back(i, gone);
    // Blocks hold 256, 256, 512, ... elements.
    EXPECT_NE(stack.contiguous(0, 256), nullptr);
    EXPECT_EQ(stack.contiguous(250, 10), nullptr);
    ASSERT_NE(stack.contiguous(260, 10), nullptr);
    EXPECT_EQ(stack.contiguous(260, 10)->id, 260);
    for (const std::size_t to : {990, 600, 511, 200, 0}) {
      const std::size_t before = stack.size();
      gone.clear();
      stack.truncate(to);
      ASSERT_EQ(stack.size(), to);
      std::vector<int> expected;
      for (std::size_t i = before; i-- > to;) expected.push_back(static_cast<int>(i));
      EXPECT_EQ(gone, expected) << "down to " << to;
    }
    gone.clear();
    for (int i = 0; i < 300; ++i) stack.emplace_back(i, gone);
  }
  EXPECT_EQ(gone.size(), 300u);
}

// Small maps are built straight from the reader's stacks when their fields and keys lie in one
// block of each, and the general way otherwise: tables of two to four members, read in no order,
// at every place around the first blocks' edges of the field stack (a list of them) and of the
// key stack (a map of them), come out in key order either way, with ties on their first eight
// bytes among them.
TEST(LuasvTables, SmallMapsAtEveryPlaceOnTheStacksComeOutInOrder) {
  std::string list = "X = {";
  std::string map = "Y = {";
  std::string expected_list = "[";
  std::string expected_map = "{";
  for (int i = 0; i < 600; ++i) {
    const std::string sep = i == 0 ? "" : ",";
    std::string inner;
    std::string rendered;
    switch (i % 3) {
      case 0:
        inner = "{b = 1, [10] = 2, a = 3}";
        rendered = "{\"10\":2,\"a\":3,\"b\":1}";
        break;
      case 1:
        inner = "{['abcdefgh2'] = 1, ['abcdefgh1'] = 2}";
        rendered = "{\"abcdefgh1\":2,\"abcdefgh2\":1}";
        break;
      default:
        inner = "{[2] = 'x', [12] = 'y', ['1'] = 'z', [-3] = 'w'}";
        rendered = "{\"-3\":\"w\",\"1\":\"z\",\"12\":\"y\",\"2\":\"x\"}";
        break;
    }
    list += inner + ",\n";
    expected_list += sep + rendered;
    char key[16];
    std::snprintf(key, sizeof key, "k%04d", i);
    map += std::string(key) + " = " + inner + ",\n";
    expected_map += sep + "\"" + key + "\":" + rendered;
  }
  const std::string text = list + "}\n" + map + "}\n";
  EXPECT_EQ(render_outcome(parse_saved_variables(text, {.threads = 1})),
            "{\"X\":" + expected_list + "],\"Y\":" + expected_map + "}}");
}

// Random tables whose keys meet at the edges of the table rule: unkeyed and integer keys that
// make lists in and out of order, gaps, repeats, negative and huge integers, integral floats,
// integers and texts of the same text, texts alike in their first eight bytes or differing only
// by NUL bytes at their end, nil values. Small tables, and tables large enough that the fields
// waiting for them fill several of the reader's blocks.
TEST(LuasvTables, FinishLikeTheTableRuleAtEveryEdge) {
  const std::vector<std::pair<std::string, std::int64_t>> integers = {
      {"1", 1},
      {"2", 2},
      {"3", 3},
      {"-1", -1},
      {"-12345678", -12345678},
      {"12345678", 12345678},
      {"123456789", 123456789},
      {"123456780", 123456780},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"0x10", 16},
      {"0", 0},
  };
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"a", "a"},
      {"[\"a\"]", "a"},
      {"[\"1\"]", "1"},
      {"[\"123456789\"]", "123456789"},
      {"[\"abcdefgh\"]", "abcdefgh"},
      {"[\"abcdefghi\"]", "abcdefghi"},
      {"[\"abcdefgh\\0\"]", std::string("abcdefgh\0", 9)},
      {"[\"ab\"]", "ab"},
      {"[\"ab\\0\"]", std::string("ab\0", 3)},
      {"[\"ab\\0\\0\"]", std::string("ab\0\0", 4)},
      {"[\"\"]", ""},
      {"[2.0]", "2.0"},
      {"[1.5]", "1.5"},
      {"[true]", "true"},
  };
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 160; ++round) {
    // Mostly small tables; every eighth of a few hundred to a few thousand fields, as many maps
    // are, whose members are put in order in passes rather than by comparing; and now and then a
    // list too large for one of the reader's blocks.
    const std::size_t n = round % 40 == 39 ? 50000
                          : round % 8 == 7  ? 256 + pick(3000)
                                            : 1 + pick(40);
    const int style = round % 5;
    std::vector<TestField> fields;
    for (std::size_t i = 0; i < n; ++i) {
      TestField f;
      f.value = pick(12) == 0 ? 0 : 1 + static_cast<int>(pick(1000));
      const std::size_t kind = style == 0 ? 0 : pick(style == 1 ? 2 : 4);
      if (kind == 1 || (kind == 2 && style < 3)) {
        // An integer key: near the list's range, or one of the edge values.
        if (pick(3) == 0) {
          const auto& [source, key] = integers[pick(integers.size())];
          f.key_source = "[" + source + "]";
          f.int_key = key;
        } else {
          const auto key = static_cast<std::int64_t>(1 + pick(n + 2));
          f.key_source = "[" + std::to_string(key) + "]";
          f.int_key = key;
        }
      } else if (kind >= 2) {
        const auto& [source, text] = texts[pick(texts.size())];
        f.key_source = source;
        f.text_key = text;
        if (pick(4) == 0) {
          // Many distinct texts, alike in their first bytes.
          const std::string tail = std::to_string(pick(n));
          f.key_source = "[\"prefix_" + tail + "\"]";
          f.text_key = "prefix_" + tail;
        }
      }
      fields.push_back(std::move(f));
    }
    if (style == 4) {
      // Integer keys that are exactly 1..n, in a shuffled order, with or without one repeat.
      fields.clear();
      for (std::size_t i = 1; i <= n; ++i) {
        fields.push_back(
            {"[" + std::to_string(i) + "]", static_cast<std::int64_t>(i), "", static_cast<int>(i)});
      }
      std::shuffle(fields.begin(), fields.end(), random);
      if (round % 2 == 1) fields.push_back(fields[pick(n)]);
    }
    const std::string text = table_text(fields);
    const std::string expected = "{\"X\":" + expected_table(fields) + "}";
    if (n > 1000) {
      // Large tables: one thread, and runs of tables elsewhere would not apply (no tables).
      ASSERT_EQ(render_outcome(parse_saved_variables(text, {.threads = 1})), expected)
          << "round " << round;
    } else {
      ASSERT_EQ(outcome(text), expected) << text;
    }
  }
}

}  // namespace
}  // namespace quorvane::luasv
