/*
 * Tests the cache's age window and account filter, round trips through the three writers and
 * readers, refused links and malformed files, path naming, and the stderr line of a failed write.
 * Every test uses a fresh temporary folder.
 */
#include "forever/cache_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "forever/record_writer.h"
#include "tests/support/test_files.h"

namespace quorvane::forever {
namespace {

namespace fs = std::filesystem;

class CacheFilesTest : public ::testing::Test {
 protected:
  // Writes raw list text, so a case can leave out the stamps or the account.
  void put_list(std::string_view text) { test::write_text(dir_ / "account-characters.json", text); }

  test::TempDir tmp_;
  const fs::path dir_ = tmp_.path() / "forever";
};

TEST_F(CacheFilesTest, AccountListValidityWindow) {
  struct Case {
    std::string name;
    std::string stamps;
    std::uint64_t now;
    bool valid;
  };
  // Each case puts now 2,505,599 seconds after the deciding stamp (valid) or 2,505,600 seconds
  // after it (stale). fetchedAt decides over a later savedAt, and a list with neither stamp ages
  // from 0. A stamp after now counts as age 0, and a null fetchedAt falls back to savedAt.
  const std::vector<Case> cases = {
      {"aged from fetchedAt, not savedAt", R"("fetchedAt":1000,"savedAt":2000000,)",
       1000 + 2'505'600, false},
      {"fetchedAt within the window", R"("fetchedAt":1000,"savedAt":2000000,)", 1000 + 2'505'599,
       true},
      {"savedAt alone", R"("savedAt":2000000,)", 2'000'000 + 2'505'599, true},
      {"neither stamp, early", "", 2'505'599, true},
      {"neither stamp, late", "", 2'505'600, false},
      {"stamp in the future", R"("fetchedAt":5000,)", 10, true},
      {"null fetchedAt falls back to savedAt", R"("fetchedAt":null,"savedAt":100,)",
       100 + 2'505'600, false},
  };
  for (const Case& c : cases) {
    // The same file is rewritten for each case.
    put_list("{" + c.stamps + R"("account":"k","characters":[]})");
    EXPECT_EQ(read_account_characters(dir_, c.now).has_value(), c.valid) << c.name;
  }
}

TEST_F(CacheFilesTest, AccountListBelongsToOneAccountByteForByte) {
  put_list(R"({"savedAt":10,"account":"abc","characters":[{"slug":"x"}]})");
  EXPECT_TRUE(account_characters_for(dir_, 20, "abc").has_value());
  EXPECT_FALSE(account_characters_for(dir_, 20, "ABC").has_value());
  // A list without an account matches no key, not even "abc".
  put_list(R"({"savedAt":10,"characters":[]})");
  EXPECT_FALSE(account_characters_for(dir_, 20, "abc").has_value());
}

// Each written value reads back equal, and the list file is also byte-equal to its serialization.
TEST_F(CacheFilesTest, WritersRoundTripAndReadersRefuseLinksAndJunk) {
  AccountCharacters list;
  list.saved_at = 5;
  list.account = "k";
  list.characters = {base::Value(base::Map{{"slug", "a"}})};
  write_account_characters(dir_, list);
  EXPECT_EQ(test::read_text(dir_ / "account-characters.json"), serialize_account_characters(list));
  EXPECT_EQ(read_account_characters_file(dir_ / "account-characters.json"), list);

  MemberResponse member;
  member.fetched_at = 3;
  member.character.slug = "ana";
  member.character.name = "Ana";
  const fs::path character = character_file_path(dir_, "eu", "ana");
  write_character_file(character, member);
  EXPECT_EQ(read_character_file(character), member);

  GuildFile guild;
  guild.guild.slug = "g";
  const fs::path guild_path = guild_file_path(dir_, "us", "g");
  write_guild_file(guild_path, guild);
  EXPECT_EQ(read_guild_file(guild_path), guild);

  // A link in a file's place is not read, even to a good file.
  fs::create_symlink(character, dir_ / "eu" / "character-link.json");
  EXPECT_FALSE(read_character_file(dir_ / "eu" / "character-link.json").has_value());
  test::write_text(dir_ / "eu" / "character-junk.json", "{");
  EXPECT_FALSE(read_character_file(dir_ / "eu" / "character-junk.json").has_value());
  // A file that does not exist reads as none.
  EXPECT_FALSE(read_guild_file(dir_ / "us" / "guild-none.json").has_value());
}

TEST_F(CacheFilesTest, PathsUseTheSafeSlugName) {
  // Both slugs are sanitized into plain file names inside their region folder.
  EXPECT_EQ(character_file_path(dir_, "eu", "../Ana b"), dir_ / "eu" / "character-_Ana b.json");
  EXPECT_EQ(guild_file_path(dir_, "us", "a/b"), dir_ / "us" / "guild-a_b.json");
}

TEST_F(CacheFilesTest, FailedWriteLogsOneLineAndKeepsGoing) {
  // A file where the region folder should be makes the write fail.
  test::write_text(dir_ / "eu", "x");
  MemberResponse member;
  ::testing::internal::CaptureStderr();
  // The eu folder cannot be created over the file, so the write fails and logs.
  write_character_file(dir_ / "eu" / "character-a.json", member);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string prefix = "forever " + (dir_ / "eu" / "character-a.json").string() + ": ";
  EXPECT_EQ(err.substr(0, prefix.size()), prefix);
  // The captured text ends in its only newline, so exactly one line was written.
  EXPECT_EQ(err.find('\n'), err.size() - 1);
}

}  // namespace
}  // namespace quorvane::forever
