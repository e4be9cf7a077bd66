/*
 * Checks lua_quote against fixed literals and by reading its output back through the luasv reader
 * for every byte and code point below 256. It also checks imports_lua_text for layout, ordering,
 * filtering of installation ids and the per-list cap.
 */
#include "sightings/lua_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "luasv/luasv.h"
#include "sightings/discoveries/kill_test_support.h"

namespace quorvane::sightings {
namespace {

using testing::counters;

TEST(LuaQuote, EscapesWhatLuaWouldReadOtherwise) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // The cases cover each escape width. "\x1f" before "x" stays "\31", before "9" becomes "\0319",
  // and in "\x1f\x1f9" only the second one is followed by a digit.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"Hogger", R"("Hogger")"},
      {"say \"hi\"\tnow", R"("say \"hi\"\9now")"},
      {"a\\b", R"("a\\b")"},
      {"line\nfeed\rreturn", R"("line\nfeed\rreturn")"},
      {"\n1\r2", R"("\n1\r2")"},
      {"\t", R"("\9")"},
      {"\tx", R"("\9x")"},
      {"\t1", R"("\0091")"},
      {std::string("\0", 1), R"("\0")"},
      {std::string("\0"
                   "5",
                   2),
       R"("\0005")"},
      {"\x1a"
       "0",
       R"("\0260")"},
      {"\x1f"
       "x",
       R"("\31x")"},
      {"\x1f"
       "9",
       R"("\0319")"},
      {"\x1f\x1f"
       "9",
       R"("\31\0319")"},
      {"\x7f", "\"\x7f\""},
      {"Gro\xC3\x9F"
       "e",
       "\"Gro\xC3\x9F"
       "e\""},
  };
  // The expected literal is streamed so that a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(lua_quote(c.text), c.literal) << c.literal;
}

// What the game's loader would read back, as our reader reads it.
std::string read_back(const std::string& literal) {
  // The "X = " prefix turns the literal into a saved-variables assignment whose value is then
  // looked up as X.
  auto document = luasv::parse_saved_variables("X = " + literal);
  // Problems come back as text, so EXPECT_EQ reports them as a mismatch instead of stopping the
  // test.
  if (!document) return "parse error: " + document.error();
  const base::Value* value = document->find("X");
  if (!value || !value->is_string()) return "not a string";
  return std::string(value->as_string());
}

TEST(LuaQuote, ReadsBackAsWrittenBeforeADigitAndBeforeALetter) {
  // Code points 128 to 255 become two-byte UTF-8 and are copied raw. Following each with '0', '1',
  // '9' and a letter exercises both the short and the three-digit escapes.
  for (char32_t cp = 0; cp < 256; ++cp) {
    for (const char* after : {"1", "0", "9", "a"}) {
      std::string text;
      base::append_utf8(text, cp);
      text += after;
      EXPECT_EQ(read_back(lua_quote(text)), text) << "code point " << static_cast<int>(cp);
    }
  }
}

// Single bytes above 127 are no UTF-8 on their own; they come back as the reader reads them
// anywhere, which is what every other byte does unchanged.
TEST(LuaQuote, SingleBytesReadBackAsTheReaderReadsThem) {
  for (int byte = 0; byte < 256; ++byte) {
    for (const char* after : {"1", "a"}) {
      const std::string text = std::string(1, static_cast<char>(byte)) + after;
      // A lone byte from 128 to 255 is not UTF-8, so the expected text is what decode_utf8_lossy
      // makes of the input.
      EXPECT_EQ(read_back(lua_quote(text)), base::decode_utf8_lossy(text)) << "byte " << byte;
    }
  }
}

TEST(ImportsLuaText, WritesEachInstallationsIdsAndNames) {
  // The expected output lists "0123456789abcdef" first, ids as 299, 448, 1000 and "Bandit" before
  // "Defias Thug". An installation without ids still writes "ids = {  }".
  const KillImports imports = {
      {"fedcba9876543210", counters({}, {{"Kobold", 1}})},
      {"0123456789abcdef",
       counters({{1000, 2}, {448, 12, "Hogger"}, {299, 3}}, {{"Defias Thug", 4}, {"Bandit", 2}})},
  };
  EXPECT_EQ(imports_lua_text(imports),
            "{ [\"0123456789abcdef\"] = { ids = { [299] = { 3 }, [448] = { 12, \"Hogger\" }, "
            "[1000] = { 2 } }, names = { [\"Bandit\"] = 2, [\"Defias Thug\"] = 4 } }, "
            "[\"fedcba9876543210\"] = { ids = {  }, names = { [\"Kobold\"] = 1 } } }");
}

TEST(ImportsLuaText, WritesOnlyWellFormedIdsWithCounters) {
  const KillCounters some = counters({{448, 1}});
  // Each id fails the id rule for the reason noted, and the last one is well formed but has empty
  // counters, so nothing is written.
  const KillImports imports = {
      {"0123456789abcde", some},               // 15 characters
      {"0123456789ABCDEF", some},              // upper case
      {"0123456789abcdeg", some},              // not hexadecimal
      {std::string(65, 'a'), some},            // 65 characters
      {std::string(16, 'b'), KillCounters{}},  // nothing to hand over
  };
  EXPECT_EQ(imports_lua_text(imports), "{  }");
  EXPECT_EQ(imports_lua_text({}), "{  }");
  // 64 characters is the longest id that is accepted.
  EXPECT_EQ(imports_lua_text({{std::string(64, 'a'), some}}),
            "{ [\"" + std::string(64, 'a') + "\"] = { ids = { [448] = { 1 } }, names = {  } } }");
}

TEST(ImportsLuaText, StopsEachListAfter20000Entries) {
  KillCounters many;
  // The names "n100001" to "n120001" all have the same length, so byte order matches numeric
  // order: "n120000" is entry 20000 and "n120001" is dropped.
  for (std::uint32_t id = 1; id <= 20001; ++id) {
    many.ids[id] = {1, std::nullopt};
    many.names["n" + std::to_string(100000 + id)] = 1;
  }
  const std::string text = imports_lua_text({{"0123456789abcdef", many}});
  EXPECT_NE(text.find("[20000] = { 1 }"), std::string::npos);
  EXPECT_EQ(text.find("[20001] = { 1 }"), std::string::npos);
  EXPECT_NE(text.find("[\"n120000\"] = 1"), std::string::npos);
  EXPECT_EQ(text.find("[\"n120001\"] = 1"), std::string::npos);
  // Each list's entries are separated by ", ": 19999 separators in each.
  std::size_t separators = 0;
  // Searching again from at + 1 counts every ", ", and no entry here contains one.
  for (std::size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", at + 1)) {
    ++separators;
  }
  // 19999 separators in each list plus one gives 39999.
  EXPECT_EQ(separators, 2 * 19999 + 1);  // and the one between ids and names
}

}  // namespace
}  // namespace quorvane::sightings
