/*
 * Checks read_manifest against whole JSON documents laid out as tables. Each accepted case
 * compares the full Manifest that was read, while each refused case only needs its expected text
 * to appear somewhere in the error, so messages may carry more than the fragment. Helpers build
 * one entry both as JSON and as the record it should read to, so a case changes just the size or
 * appends members. The last test checks that find_manifest_entry returns the first exact match of
 * an id.
 */
#include "addons/manifest_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::addons {
namespace {

// The largest unsigned 64-bit value, 2^64 - 1, the upper end of what a size may hold.
constexpr std::uint64_t MAX_U64 = 18446744073709551615u;

// One entry in object form with the given size text and extra members.
std::string entry_json(std::string_view size = "10", std::string_view extra = "") {
  return R"({"id":"zelvik","version":"1.2.3","url":"https://downloads.quorvane.app/z.zip",)"
         R"("sha256":"ab","size":)" +
         std::string(size) + R"(,"folders":["Zelvik"])" + std::string(extra) + "}";
}

// The record that entry_json reads to when extra adds nothing or only unknown keys, with the given
// size and file list.
ManifestEntry entry_record(std::uint64_t size = 10, std::optional<FileListRef> files = {}) {
  return ManifestEntry{
      "zelvik",   "1.2.3",         "https://downloads.quorvane.app/z.zip", "ab", size,
      {"Zelvik"}, std::move(files)};
}

// Features default to all off, which is also what a document without features, or with an empty
// features record, reads to.
Manifest with(std::vector<ManifestEntry> entries, ManifestFeatures features = {}) {
  return Manifest{std::move(entries), features};
}

TEST(ReadManifest, AcceptedDocuments) {
  const FileListRef list{"https://downloads.quorvane.app/l.json", "cd", 7};
  struct Case {
    std::string json;
    Manifest expected;
  };
  // Covers white space around the document, both record forms and short arrays: [true] sets only
  // archiveUploads, and [[]] leaves features absent; 9223372036854775808 is 2^63, one above the
  // largest signed 64-bit value.
  const std::vector<Case> cases = {
      {R"({"addons":[]})", with({})},
      {" \n\t{\"addons\":[]} \r\n", with({})},
      {R"({"addons":[],"features":{"guildRoster":true}})", with({}, {false, true})},
      {R"({"features":{"archiveUploads":true,"guildRoster":false},"addons":[]})",
       with({}, {true, false})},
      {R"({"addons":[],"features":{}})", with({})},
      {R"({"addons":[],"features":[]})", with({})},
      {R"({"addons":[],"features":[true]})", with({}, {true, false})},
      {R"([[],[false,true]])", with({}, {false, true})},
      {R"([[]])", with({})},
      // Keys not listed are ignored wherever they stand, whatever they hold.
      {R"({"v":2,"addons":[)" + entry_json("10", R"(,"x":{"y":[null]})") +
           R"(],"features":{"other":1}})",
       with({entry_record()})},
      {R"({"addons":[)" +
           entry_json(
               "10",
               R"(,"files":{"url":"https://downloads.quorvane.app/l.json","sha256":"cd","size":7,"note":"x"})") +
           "]}",
       with({entry_record(10, list)})},
      {R"({"addons":[)" + entry_json("10", R"(,"files":null)") + "]}", with({entry_record()})},
      {R"({"addons":[)" +
           entry_json("10", R"(,"files":["https://downloads.quorvane.app/l.json","cd",7])") + "]}",
       with({entry_record(10, list)})},
      // Array forms of an entry: six values have no file list, a seventh null has none either.
      {R"({"addons":[["zelvik","1.2.3","https://downloads.quorvane.app/z.zip","ab",10,["Zelvik"]]]})",
       with({entry_record()})},
      {R"({"addons":[["zelvik","1.2.3","https://downloads.quorvane.app/z.zip","ab",10,["Zelvik"],null]]})",
       with({entry_record()})},
      {R"({"addons":[["zelvik","1.2.3","https://downloads.quorvane.app/z.zip","ab",10,["Zelvik"],["https://downloads.quorvane.app/l.json","cd",7]]]})",
       with({entry_record(10, list)})},
      // Sizes are exact to the last unsigned 64-bit value.
      {R"({"addons":[)" + entry_json("0") + "]}", with({entry_record(0)})},
      {R"({"addons":[)" + entry_json("9223372036854775808") + "]}",
       with({entry_record(9223372036854775808u)})},
      {R"({"addons":[)" + entry_json("18446744073709551615") + "]}", with({entry_record(MAX_U64)})},
  };
  for (const Case& c : cases) {
    // Attaches the JSON text to any failure, so the failing case can be found in a long table.
    SCOPED_TRACE(c.json);
    const auto read = read_manifest(c.json);
    // Stops this case before *read would be used on an error, and prints the reader's message.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(ReadManifest, RefusedDocuments) {
  struct Case {
    std::string json;
    std::string error;  // a part of the description
  };
  // Duplicate keys are refused even for keys the reader ignores, as x shows; a second object after
  // the first counts as trailing characters; 2^64, one above MAX_U64, is refused as a float; 10.0
  // and 1e3 are refused although they hold whole numbers; and the last case makes the JSON itself
  // invalid with a size of x, so its error comes from parsing.
  const std::vector<Case> cases = {
      {R"({})", "missing field `addons`"},
      {R"({"features":{}})", "missing field `addons`"},
      {R"({"addons":[],"addons":[]})", "duplicate field `addons`"},
      {R"({"addons":[],"x":1,"x":2})", "duplicate field `x`"},
      {R"({"addons":[],"features":{"guildRoster":true,"guildRoster":true}})",
       "duplicate field `guildRoster`"},
      {R"({"addons":[]} x)", "trailing characters"},
      {R"({"addons":[]}{})", "trailing characters"},
      {R"([])", "missing field `addons`"},
      {R"([[],{},1])", "at most 2"},
      {R"("addons")", "expected an object or an array, found a string"},
      {R"({"addons":{}})", "addons: expected an array of entries, found an object"},
      {R"({"addons":null})", "addons: expected an array of entries, found null"},
      {R"({"addons":[],"features":null})", "features: expected an object or an array, found null"},
      {R"([[],null])", "features: expected an object or an array, found null"},
      {R"({"addons":[],"features":[true,false,true]})", "features: an array of 3 values"},
      {R"({"addons":[],"features":{"archiveUploads":null}})",
       "features.archiveUploads: expected a boolean, found null"},
      {R"({"addons":[],"features":{"guildRoster":1}})",
       "features.guildRoster: expected a boolean, found an integer"},
      {R"({"addons":[)" + entry_json("-1") + "]}",
       "addons[0].size: expected an unsigned 64-bit integer, found a negative integer"},
      {R"({"addons":[)" + entry_json("10.0") + "]}", "addons[0].size: expected an unsigned"},
      {R"({"addons":[)" + entry_json("1e3") + "]}", "addons[0].size: expected an unsigned"},
      {R"({"addons":[)" + entry_json("\"10\"") + "]}", "addons[0].size: expected an unsigned"},
      {R"({"addons":[)" + entry_json("18446744073709551616") + "]}",
       "addons[0].size: expected an unsigned 64-bit integer, found a float"},
      {R"({"addons":[)" + entry_json("10", R"(,"files":{"url":"u","sha256":"s"})") + "]}",
       "addons[0].files: missing field `size`"},
      {R"({"addons":[)" + entry_json("10", R"(,"files":{"url":"u","sha256":"s","size":-2})") + "]}",
       "addons[0].files.size: expected an unsigned"},
      {R"({"addons":[)" + entry_json("10", R"(,"files":"u")") + "]}",
       "addons[0].files: expected an object or an array, found a string"},
      {R"({"addons":[)" + entry_json("10", R"(,"id":"again")") + "]}", "duplicate field `id`"},
      {R"({"addons":[{"id":"zelvik","version":"1","url":"u","sha256":"s","size":1}]})",
       "addons[0]: missing field `folders`"},
      {R"({"addons":[{"id":"zelvik","version":"1","url":"u","sha256":"s","size":1,"folders":[1]}]})",
       "addons[0].folders[0]: expected a string, found an integer"},
      {R"({"addons":[{"id":7,"version":"1","url":"u","sha256":"s","size":1,"folders":[]}]})",
       "addons[0].id: expected a string, found an integer"},
      {R"({"addons":[["zelvik","1","u","s",1]]})", "addons[0]: missing field `folders`"},
      {R"({"addons":[["zelvik","1","u","s",1,[],null,null]]})",
       "addons[0]: an array of 8 values, an entry has at most 7"},
      {R"({"addons":[["zelvik","1","u","s",1,[],["u","s",1,2]]]})",
       "addons[0].files: an array of 4 values"},
      {R"({"addons":[)" + entry_json() + "," + entry_json("x") + "]}", "expected value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_manifest(c.json);
    ASSERT_FALSE(read.has_value());
    // Only a substring is required, so a case may give just the start of a message.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

TEST(FindManifestEntry, FirstOfTheIdByteForByte) {
  // Two entries share an id with sizes 1 and 2, and a third gets another id, so the size shows
  // which entry came back.
  Manifest manifest = with({entry_record(1), entry_record(2)});
  manifest.addons.push_back(entry_record(3));
  manifest.addons.back().id = "quorvane";
  ASSERT_NE(find_manifest_entry(manifest, "zelvik"), nullptr);
  EXPECT_EQ(find_manifest_entry(manifest, "zelvik")->size, 1u);
  EXPECT_EQ(find_manifest_entry(manifest, "quorvane")->size, 3u);
  // A different letter case or a trailing space does not match, since ids compare byte for byte.
  EXPECT_EQ(find_manifest_entry(manifest, "Zelvik"), nullptr);
  EXPECT_EQ(find_manifest_entry(manifest, "zelvik "), nullptr);
  // An empty manifest has nothing to find.
  EXPECT_EQ(find_manifest_entry(Manifest{}, "zelvik"), nullptr);
}

}  // namespace
}  // namespace quorvane::addons
