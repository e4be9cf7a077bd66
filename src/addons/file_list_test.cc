/*
 * Checks `parse_listing` on both record forms, on the edge of the size range and on documents it
 * must refuse.
 */
#include "addons/file_list.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::addons {
namespace {

const std::string DIGEST(64, 'a');

TEST(FileList, ReadsObjectAndArrayForms) {
  // The object form lists keys out of order and adds members that are not listed ("extra",
  // "note"). The array form adds whitespace inside and around the document. Both must give the
  // same listing.
  const Listing expected{{{"Zelvik/Zelvik.toc", DIGEST, 12}, {"Zelvik/a.lua", DIGEST, 0}}};
  const std::string texts[] = {
      R"({"files":[{"path":"Zelvik/Zelvik.toc","sha256":")" + DIGEST +
          R"(","size":12},{"size":0,"sha256":")" + DIGEST +
          R"(","path":"Zelvik/a.lua","extra":[1]}],"note":null})",
      R"( [[["Zelvik/Zelvik.toc",")" + DIGEST + R"(",12],[ "Zelvik/a.lua",")" + DIGEST +
          R"(",0]]] )",
  };
  for (const auto& text : texts) {
    auto listing = parse_listing(text);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    EXPECT_EQ(*listing, expected);
  }
}

TEST(FileList, KeepsTheFullUnsignedRange) {
  // The size is 2^64 − 1, the largest value a `std::uint64_t` holds. The malformed list shows that
  // one more is refused.
  auto listing = parse_listing(R"({"files":[["a/b","x",18446744073709551615]]})");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(listing->files.at(0).size, 18446744073709551615u);
}

TEST(FileList, RefusesMalformedDocuments) {
  // In order, these refuse a missing key, a repeated key, the wrong container types for "files", a
  // record that is short or has extra values, wrong scalar types, sizes out of range, a bare
  // string record, text after the document, and a top level that is not a record.
  const std::string texts[] = {
      R"({})",
      R"({"files":[],"files":[]})",
      R"({"files":{}})",
      R"({"files":null})",
      R"([[], 1])",
      R"({"files":[["a/b","x"]]})",
      R"({"files":[["a/b","x",1,2]]})",
      R"({"files":[{"path":"a/b","sha256":"x"}]})",
      R"({"files":[{"path":"a/b","path":"a/c","sha256":"x","size":1}]})",
      R"({"files":[["a/b","x",-1]]})",
      R"({"files":[["a/b","x",1.0]]})",
      R"({"files":[["a/b","x",18446744073709551616]]})",
      R"({"files":[["a/b","x","1"]]})",
      R"({"files":[[1,"x",1]]})",
      R"({"files":[["a/b",null,1]]})",
      R"({"files":["a/b"]})",
      R"({"files":[]} x)",
      R"("files")",
  };
  for (const auto& text : texts) EXPECT_FALSE(parse_listing(text).has_value()) << text;
}

}  // namespace
}  // namespace quorvane::addons
