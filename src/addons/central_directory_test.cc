#include "addons/central_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addons/zip_fixture.h"

namespace quorvane::addons {
namespace {

using Names = std::vector<std::string>;

TEST(CentralDirectory, GivesTheStoredNamesInOrderAtTheirFullLength) {
  const std::string zip = test::patched(
      test::make_zip({{"Zelvik/", "", {}}, {"Zelvik/a#b.lua", "x", {}}, {"Zelvik/\x81", "y", {}}}),
      "a#b", std::string("a\0b", 3));
  auto names = stored_entry_names(zip);
  ASSERT_TRUE(names.has_value()) << names.error();
  EXPECT_EQ(*names, (Names{"Zelvik/", std::string("Zelvik/a\0b.lua", 14), "Zelvik/\x81"}));
}

TEST(CentralDirectory, FindsTheEndRecordBehindAComment) {
  std::string zip = test::make_zip({{"Zelvik/a.lua", "x", {}}});
  // The archive comment's length sits in the last two bytes of the end record.
  const std::string comment = "PK\x05\x06 is not an end record here";
  zip[zip.size() - 2] = static_cast<char>(comment.size());
  zip += comment;
  auto names = stored_entry_names(zip);
  ASSERT_TRUE(names.has_value()) << names.error();
  EXPECT_EQ(*names, Names{"Zelvik/a.lua"});
}

TEST(CentralDirectory, RefusesWhatIsNoArchiveOrRunsPastIt) {
  const std::string zip = test::make_zip({{"Zelvik/a.lua", "x", {}}});
  const std::string end_only = zip.substr(zip.size() - 22);
  const std::string cases[] = {
      "", "not an archive",
      end_only,  // claims one entry at an offset the bytes do not reach
  };
  for (const auto& bytes : cases) EXPECT_FALSE(stored_entry_names(bytes).has_value());
}

}  // namespace
}  // namespace quorvane::addons
