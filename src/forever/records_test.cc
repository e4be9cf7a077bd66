/*
 * Tests the record reader and writer against JSON text. Table-driven cases check which character
 * files read and which are refused, and the exact error line for several refusals. Other tests
 * check that a value parsed with record_json_options is refused the same way, that any-JSON-value
 * fields come back key-sorted with the later duplicate kept, and the required keys and defaults of
 * guild and account files. The writer tests compare exact output strings, then read the written
 * files back and compare records for equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "forever/record_reader.h"
#include "forever/record_writer.h"

namespace quorvane::forever {
namespace {

// A character file around the given `character` members and top-level extras.
std::string member_text(std::string_view character, std::string_view extra = "") {
  // Wraps the given keys in a character object that already has slug and name, and appends extra
  // keys after equipment at the top; member_text(R"("level":1)") is a minimal readable file, as
  // the "plain" case shows.
  return std::string(R"({"fetchedAt":1700000000,"character":{"slug":"ana","name":"Ana",)") +
         std::string(character) + R"(},"professions":[],"equipment":[])" + std::string(extra) + "}";
}

// depth opening brackets, then depth closing ones: nested_lists(2) is [[]]. Placed as a top-level
// value, the record's object is one more level, so 127 lists reach the 128 limit and 128 pass it.
std::string nested_lists(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Each case states only whether parse_member_response succeeds; the case name is printed when it
// does not match.
TEST(RecordReaderTest, CharacterFileCases) {
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  // 9223372036854775808 is one past the int64 maximum and 18446744073709551615 is the uint64
  // maximum, so one more fails. Repeated unknown keys are skipped, while a repeated record key
  // fails even at the top level, where member_text has already written equipment.
  const std::vector<Case> cases = {
      {"plain", member_text(R"("level":60)"), true},
      {"level as fraction", member_text(R"("level":10.5)"), false},
      {"level as text", member_text(R"("level":"10")"), false},
      {"level with zero fraction", member_text(R"("level":10.0)"), false},
      {"level with exponent", member_text(R"("level":1e1)"), false},
      {"level beyond signed range", member_text(R"("level":9223372036854775808)"), false},
      {"level at signed minimum", member_text(R"("level":-9223372036854775808)"), true},
      {"last login at unsigned maximum",
       member_text(R"("level":1,"lastLogin":18446744073709551615)"), true},
      {"last login beyond unsigned range",
       member_text(R"("level":1,"lastLogin":18446744073709551616)"), false},
      {"negative last login", member_text(R"("level":1,"lastLogin":-1)"), false},
      {"whole item level", member_text(R"("level":1,"averageItemLevel":415)"), true},
      {"null optionals", member_text(R"("level":1,"surname":null,"guild":null)"), true},
      {"unknown keys, even repeated",
       member_text(R"("level":1,"x":{"y":[1,{"z":2}]},"x":3)", R"(,"extra":true)"), true},
      {"record key twice", member_text(R"("level":1,"level":2)"), false},
      {"record key twice at the top", member_text(R"("level":1)", R"(,"equipment":[])"), false},
      {"missing required key",
       R"({"fetchedAt":1,"character":{"slug":"a","name":"A","level":1},)"
       R"("professions":[]})",
       false},
      {"guild without slug", member_text(R"("level":1,"guild":{"id":1,"name":"G"})"), false},
      {"recipe id as fraction",
       R"({"fetchedAt":1,"character":{"slug":"a","name":"A","level":1},"professions":[{"id":1,)"
       R"("name":"Mining","kind":"primary","tiers":[{"skill":1,"maxSkill":2,"recipes":)"
       R"([{"id":1.5,"name":"r"}]}]}],"equipment":[]})",
       false},
      {"white space after the record", member_text(R"("level":1)") + " \t\r\n", true},
      {"text after the record", member_text(R"("level":1)") + " x", false},
      {"an array instead", "[" + member_text(R"("level":1)") + "]", false},
      {"deep any value within the limit",
       member_text(R"("level":1)", ",\"specializations\":" + nested_lists(127)), true},
      {"any value nested past the limit",
       member_text(R"("level":1)", ",\"specializations\":" + nested_lists(128)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_member_response(c.text).has_value(), c.reads) << c.name;
  }
}

// Each refusal must give this exact line; for {"fetchedAt":1.0} the error is the type of
// fetchedAt, though the other required keys are absent too.
TEST(RecordReaderTest, ErrorsNameTheField) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {member_text(R"("level":10.5)"), "invalid type for `level`, expected a signed integer"},
      {member_text(R"("level":1,"level":2)"), "duplicate field `level`"},
      {R"({"fetchedAt":1,"character":{"slug":"a","name":"A"},"professions":[],"equipment":[]})",
       "missing field `level`"},
      {R"({"fetchedAt":1.0})", "invalid type for `fetchedAt`, expected an unsigned integer"},
      {"[]", "invalid type: expected an object"},
  };
  for (const Case& c : cases) {
    auto read = parse_member_response(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(RecordReaderTest, ValueReaderRefusesWhatTheTextReaderRefuses) {
  // The refresh parses an answer once and reads it from the value; a repeated record key must
  // still fail there.
  auto doc = base::parse_json(member_text(R"("level":1,"name":"B")"), record_json_options());
  ASSERT_TRUE(doc.has_value());
  auto read = read_member_response(*doc);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "duplicate field `name`");
}

TEST(RecordReaderTest, AnyValueKeepsSortedKeysAndTheLaterDuplicate) {
  // Keys b then a come back as a then b, and the inner y given twice keeps 3, the later value.
  auto read = parse_member_response(member_text(R"("level":1)", R"(,"specializations":{"b":1,"a":)"
                                                                R"({"y":1,"x":2,"y":3},"b":4})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->specializations.has_value());
  EXPECT_EQ(base::to_json(*read->specializations), R"({"a":{"x":2,"y":3},"b":4})");
}

TEST(RecordReaderTest, GuildFileDetailsAndDefaults) {
  const std::string guild =
      R"("guild":{"id":7,"name":"G","slug":"g","memberCount":0},"members":[])";
  // A guild file without `details` is refused, so that key is required.
  EXPECT_FALSE(parse_guild_file(R"({"fetchedAt":5,)" + guild + "}").has_value());

  // A slug given twice in `details` keeps the later entry instead of failing.
  const std::string first = member_text(R"("level":1)");
  const std::string second = member_text(R"("level":2)");
  auto read = parse_guild_file(R"({"fetchedAt":5,)" + guild + R"(,"details":{"ana":)" + first +
                               R"(,"ana":)" + second + "}}");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->details.size(), 1u);
  EXPECT_EQ(read->details.at("ana").character.level, 2);

  // The account list's `savedAt` alone has a default.
  auto list = parse_account_characters(R"({"characters":[]})");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->saved_at, 0u);
  EXPECT_FALSE(list->fetched_at.has_value());
  // An account list without `characters` is refused.
  EXPECT_FALSE(parse_account_characters(R"({"savedAt":1})").has_value());
}

// A record that sets nearly every field: escapes in strings, a surname given as raw bytes, a whole
// decimal, a none tier id, an infinite item level and an unsorted any-value map.
MemberResponse full_member() {
  MemberResponse m;
  m.fetched_at = 1'700'000'000;
  m.character = {.slug = "anna-maria",
                 .name = "Anna \"M\"",
                 .surname = "Zo\xC3\xAB",
                 .level = 60,
                 .class_id = 8,
                 .race_id = 7,
                 .average_item_level = 415,
                 .equipped_item_level = 412.5,
                 .last_login = 1'699'999'000,
                 .guild = GuildRef{3, "Night\nWatch", "night-watch"}};
  m.professions = {{.id = 186,
                    .name = "Mining",
                    .kind = "primary",
                    .tiers = {{.id = std::nullopt,
                               .name = "Classic",
                               .skill = 300,
                               .max_skill = 300,
                               .recipes = {{1, "Smelt"}}}}}};
  m.equipment = {{.slot = "HEAD",
                  .item_id = 123,
                  .name = "Cap",
                  .item_level = std::numeric_limits<double>::infinity(),
                  .quality = "EPIC"}};
  // Built with b before a, so the writer's key sorting shows in the golden text.
  m.specializations = base::Value(base::Map{{"b", 1}, {"a", base::List{0.5}}});
  return m;
}

// The whole text is compared; averageItemLevel 415 must come out as 415.0 and the infinite
// itemLevel as null.
TEST(RecordWriterTest, CharacterFileGolden) {
  EXPECT_EQ(
      serialize_character_file(full_member()),
      R"({"fetchedAt":1700000000,"character":{"slug":"anna-maria","name":"Anna \"M\"",)"
      "\"surname\":\"Zo\xC3\xAB\","
      R"("level":60,"classId":8,"raceId":7,"averageItemLevel":415.0,"equippedItemLevel":412.5,)"
      R"("lastLogin":1699999000,"guild":{"id":3,"name":"Night\nWatch","slug":"night-watch"}},)"
      R"("professions":[{"id":186,"name":"Mining","kind":"primary","tiers":[{"id":null,)"
      R"("name":"Classic","skill":300,"maxSkill":300,"recipes":[{"id":1,"name":"Smelt"}]}]}],)"
      R"("equipment":[{"slot":"HEAD","itemId":123,"name":"Cap","itemLevel":null,)"
      R"("quality":"EPIC"}],"specializations":{"a":[0.5],"b":1}})");

  // With only required values set, every optional key is written as null and each list as [].
  MemberResponse bare;
  bare.character.slug = "a";
  bare.character.name = "A";
  bare.character.level = 1;
  EXPECT_EQ(serialize_character_file(bare),
            R"({"fetchedAt":0,"character":{"slug":"a","name":"A","surname":null,"level":1,)"
            R"("classId":null,"raceId":null,"averageItemLevel":null,"equippedItemLevel":null,)"
            R"("lastLogin":null,"guild":null},"professions":[],"equipment":[],)"
            R"("specializations":null})");
}

TEST(RecordWriterTest, WrittenFilesReadBackUnchangedAndUnknownKeysAreDropped) {
  const MemberResponse member = full_member();
  auto read = parse_member_response(serialize_character_file(member));
  ASSERT_TRUE(read.has_value()) << read.error();
  // The infinite item level went out as null and comes back as none.
  MemberResponse expected = member;
  expected.equipment[0].item_level.reset();
  // The value read back has its keys sorted, so the expected copy is sorted the same way before
  // comparing.
  expected.specializations->as_map().sort_by_key();
  EXPECT_EQ(*read, expected);

  // Unknown keys are kept nowhere in the record, so writing it back drops both x and more.
  auto extra = parse_member_response(member_text(R"("level":1,"x":1)", R"(,"more":[1])"));
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(serialize_character_file(*extra).find("more"), std::string::npos);
  EXPECT_EQ(serialize_character_file(*extra).find("\"x\""), std::string::npos);
}

TEST(RecordWriterTest, GuildFileGolden) {
  GuildFile guild;
  guild.fetched_at = 9;
  guild.guild = {1, "G", "g", std::nullopt, 2, std::nullopt};
  // Members are written in the order given, B before A, unlike `details`.
  guild.members = {{"B", std::nullopt, "b-x", 60, std::nullopt, std::nullopt, 0},
                   {"A", "S", "a-y", 1, 1, 2, 3}};
  EXPECT_EQ(serialize_guild_file(guild),
            R"({"fetchedAt":9,"guild":{"id":1,"name":"G","slug":"g","faction":null,)"
            R"("memberCount":2,"createdAt":null},"members":[{"name":"B","surname":null,)"
            R"("slug":"b-x","level":60,"classId":null,"raceId":null,"rank":0},{"name":"A",)"
            R"("surname":"S","slug":"a-y","level":1,"classId":1,"raceId":2,"rank":3}],)"
            R"("details":{}})");

  MemberResponse b;
  b.fetched_at = 2;
  b.character.slug = "b-x";
  b.character.name = "B";
  b.character.level = 60;
  MemberResponse a = b;
  a.character.slug = "a-y";
  guild.details = {{"b-x", b}, {"a-y", a}};
  const std::string text = serialize_guild_file(guild);
  // `details` is a std::map, so a-y is written before b-x though it was listed second.
  const std::string details = R"("details":{"a-y":)" + serialize_character_file(a) + R"(,"b-x":)" +
                              serialize_character_file(b) + "}}";
  // `details` is the last key, so the tail of the text is compared with it.
  ASSERT_GE(text.size(), details.size());
  EXPECT_EQ(text.substr(text.size() - details.size()), details);
  auto read = parse_guild_file(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The written guild file reads back equal to the record, `details` included.
  EXPECT_EQ(*read, guild);
}

TEST(RecordWriterTest, AccountCharactersGolden) {
  AccountCharacters list;
  list.saved_at = 20;
  // The character object's keys come out sorted and 60.0 keeps its fraction; the unset fetched_at
  // and account are written as null.
  list.characters = {base::Value(base::Map{{"slug", "b"}, {"region", "eu"}, {"level", 60.0}})};
  EXPECT_EQ(serialize_account_characters(list),
            R"({"fetchedAt":null,"savedAt":20,"account":null,)"
            R"("characters":[{"level":60.0,"region":"eu","slug":"b"}]})");
  // Once set, the optionals are written in place of null.
  list.fetched_at = 10;
  list.account = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(serialize_account_characters(list),
            R"({"fetchedAt":10,"savedAt":20,"account":"0123456789abcdef0123456789abcdef",)"
            R"("characters":[{"level":60.0,"region":"eu","slug":"b"}]})");
}

}  // namespace
}  // namespace quorvane::forever
