/*
 * Exercises the upload pipeline's pieces on small inputs. The tests cover which part names pass,
 * how a database is cut and scrubbed, the exact canonical text and digest, and form encoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "uploads/canonical.h"
#include "uploads/form_query.h"
#include "uploads/parts.h"
#include "uploads/scrub.h"

namespace quorvane::uploads {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// On a parse failure the test is marked failed but continues with an empty Value.
base::Value json(std::string_view text) {
  auto value = base::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : base::Value();
}

TEST(PartName, TheSiteAcceptsTheseAndNoOthers) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // The "café" case fails because "é" is not ASCII. "markets/Realm Horde" passes because spaces
  // are allowed after the slash.
  const Case cases[] = {
      {"settings", true},
      {"Settings_2", true},
      {repeat("x", 64), true},
      {repeat("x", 65), false},
      {"", false},
      {"has space", false},
      {"dash-ed", false},
      {"caf\xc3\xa9", false},
      {"characters/Name-Realm", true},
      {"markets/Realm Horde", true},
      {"guildBanks/G", true},
      {"characters/" + repeat("x", 128), true},
      {"characters/" + repeat("x", 129), false},
      // Characters, not bytes: 128 two-byte and 128 three-byte characters pass.
      {"characters/" + repeat("\xc3\xa9", 128), true},
      {"characters/" + repeat("\xe2\x82\xac", 128), true},
      {"characters/" + repeat("\xc3\xa9", 129), false},
      {"characters/", false},
      {"characters/a/b", false},
      {"characters/a\tb", false},
      {"characters/a\x7f", false},
      {"characters/a\xc2\x85", false},  // U+0085, a C1 control
      {"characters/a\xc2\xa0", true},   // U+00A0 is no control
      {"quests/x", false},
      {"Characters/x", false},
      {"/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(part_name_accepted(c.name), c.accepted) << c.name;
  }
}

TEST(CutParts, GroupsGiveOnePartPerEntryEverythingElseOnePart) {
  // The input keys are out of order. "guildBanks2" is not a group key, and "guildBanks" is an
  // empty object.
  auto db = json(R"({"settings":{"b":1},"characters":{"Zed-Realm":{"l":2},"Ann-Realm":{"l":1}},)"
                 R"("markets":[1,2],"guildBanks":{},"aFlag":true,"guildBanks2":{"x":1}})");
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& part : cut_parts(std::move(db))) got.emplace_back(part.name, base::to_json(part.value));
  // Expected in byte order of the top-level key, then the entry key. guildBanks yields nothing
  // because its object is empty.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"aFlag", "true"},
      {"characters/Ann-Realm", R"({"l":1})"},
      {"characters/Zed-Realm", R"({"l":2})"},
      {"guildBanks2", R"({"x":1})"},
      {"markets", "[1,2]"},  // a group key whose value is no object is one part
      {"settings", R"({"b":1})"},
  };
  EXPECT_EQ(got, expected);
  // A non-object database gives no parts, whether an array or a default Value.
  EXPECT_TRUE(cut_parts(json("[1]")).empty());
  EXPECT_TRUE(cut_parts(base::Value()).empty());
}

TEST(Scrub, WhispersAndBattleTagsNeverLeave) {
  // The input holds traps: whisperHistoryEnabled under settings, a non-object character, an
  // identity that is a string, and a battleTag outside any identity.
  auto db = json(
      R"({"whisperHistory":{"x":["hi"]},)"
      R"("characters":{"A-R":{"whisperHistoryEnabled":true,"identity":{"battleTag":"P#1","name":"A"}},"B-R":5},)"
      R"("settings":{"whisperHistoryEnabled":true,"list":[{"deep":{"identity":{"battleTag":"Q#2"}}}],)"
      R"("identity":"not an object","other":{"battleTag":"kept"}}})");
  scrub_database(db);
  // Only the characters' flag is removed, and settings keeps its flag. The battleTag nested in a
  // list inside settings is stripped, while "other.battleTag" stays because its parent is not
  // "identity".
  EXPECT_EQ(base::to_json(db),
            R"({"characters":{"A-R":{"identity":{"name":"A"}},"B-R":5},)"
            R"("settings":{"whisperHistoryEnabled":true,"list":[{"deep":{"identity":{}}}],)"
            R"("identity":"not an object","other":{"battleTag":"kept"}}})");
}

TEST(Canonical, TheDigestIsOverSortedCompactText) {
  const auto value = json(R"({"b":[1,2.5,"\u00e9/\n"],"a":{"z":null,"A":false},"c":1e21})");
  std::string text = "prefix:";
  write_canonical_json(value, text);
  // The existing prefix is kept, showing the writer appends. "A" sorts before "z" by byte, "é" is
  // written raw while the newline is escaped, and 1e21 keeps its exponent form.
  EXPECT_EQ(text, "prefix:{\"a\":{\"A\":false,\"z\":null},\"b\":[1,2.5,\"\xc3\xa9/\\n\"],\"c\":1e21}");
  // The digest is 64 lower-case hex digits of the text "{}".
  EXPECT_EQ(part_digest("{}"), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

TEST(FormEncode, LettersDigitsAndFourMarksStayEverythingElseIsEscaped) {
  // '/' is escaped, so a part name fits in one query value.
  EXPECT_EQ(form_encode("characters/Name-Realm"), "characters%2FName-Realm");
  // '~', '+', '&', '=' and '%' are all escaped; only the space becomes '+'.
  EXPECT_EQ(form_encode("aZ09*-._ ~+&=%\xc3\xa9"), "aZ09*-._+%7E%2B%26%3D%25%C3%A9");
  EXPECT_EQ(form_query({{"day", "2025-03-10"}, {"part", "a b"}}), "day=2025-03-10&part=a+b");
}

}  // namespace
}  // namespace quorvane::uploads
