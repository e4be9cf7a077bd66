/*
 * Checks stored_entries against archives built by the zip fixture's helpers. One test checks that
 * the names come back in order and at their full length, even with a NUL byte or a non-ASCII byte.
 * One checks that the end record is found behind an archive comment. A table checks when a Unicode
 * Path extra field is reported. The last checks that input with no archive, or whose records point
 * outside the bytes, is refused. Each test builds its own archive in memory, so the tests share no
 * state.
 */
#include "addons/central_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "addons/zip_fixture.h"

namespace quorvane::addons {
namespace {

using Names = std::vector<std::string>;

// Keeps only the stored names, so the comparisons below ignore the Unicode Path values.
Names names_of(const std::vector<StoredEntry>& entries) {
  Names names;
  for (const StoredEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// "a#b" and its replacement "a\0b" are both 3 bytes, so the patched name keeps its stored length.
// The expected name is built with an explicit 14-byte length because a plain literal would end at
// the NUL.
TEST(CentralDirectory, GivesTheStoredNamesInOrderAtTheirFullLength) {
  const std::string zip = test::patched(
      test::make_zip({{"Zelvik/", "", {}}, {"Zelvik/a#b.lua", "x", {}}, {"Zelvik/\x81", "y", {}}}),
      "a#b", std::string("a\0b", 3));
  auto entries = stored_entries(zip);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_EQ(names_of(*entries),
            (Names{"Zelvik/", std::string("Zelvik/a\0b.lua", 14), "Zelvik/\x81"}));
}

TEST(CentralDirectory, FindsTheEndRecordBehindAComment) {
  std::string zip = test::make_zip({{"Zelvik/a.lua", "x", {}}});
  // The archive comment's length sits in the last two bytes of the end record.
  const std::string comment = "PK\x05\x06 is not an end record here";
  // The comment is 30 bytes, so writing the low byte alone gives its full length. Because the
  // comment holds the end record's signature, the test passes only if the reader does not take
  // that copy for the end record.
  zip[zip.size() - 2] = static_cast<char>(comment.size());
  zip += comment;
  auto entries = stored_entries(zip);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_EQ(names_of(*entries), Names{"Zelvik/a.lua"});
}

// The first entry never has extra data and must always come back without a Unicode Path. Each case
// puts its bytes in the second entry's extra field. Only a version-1 field whose CRC matches the
// stored name, and which is the first field of its kind, gives a value.
TEST(CentralDirectory, GivesTheUnicodePathFieldThatBelongsToTheStoredName) {
  const std::string stored = "Zelvik/Schrift\x81.ttf";
  const std::string utf8 = "Zelvik/Schrift\xC3\xBC.ttf";
  const std::string timestamp = test::extra_field(0x5455, std::string("\x01\0\0\0\0", 5));
  struct Case {
    std::string what;
    std::string extra;
    std::optional<std::string> unicode_path;
  };
  const Case cases[] = {
      {"none", "", std::nullopt},
      {"the field alone", test::unicode_path_field(stored, utf8), utf8},
      {"after another field", timestamp + test::unicode_path_field(stored, utf8), utf8},
      {"an empty name", test::unicode_path_field(stored, ""), ""},
      {"the CRC of another name", test::unicode_path_field("Zelvik/other.ttf", utf8), std::nullopt},
      {"version 2", test::unicode_path_field(stored, utf8, 2), std::nullopt},
      {"shorter than its head", test::extra_field(0x7075, "\x01\x02"), std::nullopt},
      // Only the first field of the kind counts, as for the zip library.
      {"a second field behind a stale one",
       test::unicode_path_field("Zelvik/other.ttf", "Zelvik/x.ttf") +
           test::unicode_path_field(stored, utf8),
       std::nullopt},
      {"a field that runs past the extra data",
       timestamp + test::unicode_path_field(stored, utf8).substr(0, 12), std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's name, since all cases run in one loop.
    SCOPED_TRACE(c.what);
    const std::string zip =
        test::make_raw_zip({{"Zelvik/Zelvik.toc", "toc", ""}, {stored, "font", c.extra}});
    auto entries = stored_entries(zip);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0], (StoredEntry{"Zelvik/Zelvik.toc", std::nullopt}));
    EXPECT_EQ((*entries)[1], (StoredEntry{stored, c.unicode_path}));
  }
}

TEST(CentralDirectory, RefusesWhatIsNoArchiveOrRunsPastIt) {
  const std::string zip = test::make_zip({{"Zelvik/a.lua", "x", {}}});
  // The last 22 bytes are the fixed part of the end record, because make_zip wrote no comment.
  // Alone, they still point at a central directory these bytes do not hold.
  const std::string end_only = zip.substr(zip.size() - 22);
  const std::string cases[] = {
      "", "not an archive",
      end_only,  // claims one entry at an offset the bytes do not reach
  };
  for (const auto& bytes : cases) EXPECT_FALSE(stored_entries(bytes).has_value());
}

}  // namespace
}  // namespace quorvane::addons
